#!/usr/bin/env bash
# Runs each fuzz target for SECONDS (default 20) from a small seed corpus made afresh in a
# temporary folder: the text seeds of seeds/<target>/, and journals as a run writes them. Fails
# on the first target that finds a fault (a crash, a sanitizer's report, a broken promise, a
# leak, an input that takes over 10 s), leaving the input that shows it in the folder named at
# the end. The targets are built by the main build configured with -DSORAFUMI_FUZZ=ON, in
# BUILD/fuzz (BUILD defaults to build).
#   tests/fuzz/run.sh 20               # each target for 20 s
#   tests/fuzz/run.sh 3600 build       # each for an hour
#   FUZZ_TARGETS=journal tests/fuzz/run.sh 600   # one of them
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-20}
build=$(cd "${2:-$here/../../build}" && pwd)
targets=${FUZZ_TARGETS:-journal ytdlp_output checksum_list media_streams transcript_repair model_files}

if [[ ! -x $build/fuzz/journal_seeds ]]; then
  echo "no fuzz targets in $build/fuzz: configure with -DSORAFUMI_FUZZ=ON and build" >&2
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/sorafumi-fuzz.XXXXXX")
keep=false
trap '$keep || rm -rf "$work"' EXIT

for target in $targets; do
  corpus=$work/$target/corpus
  mkdir -p "$corpus" "$work/$target/found"
  if [[ -d $here/seeds/$target ]]; then cp "$here/seeds/$target"/* "$corpus"/; fi
  if [[ $target == journal ]]; then "$build/fuzz/journal_seeds" "$corpus"; fi
  echo "fuzz_$target: ${seconds} s"
  if ! (cd "$work/$target/found" &&
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
          "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 "$corpus" >"$work/$target/log" 2>&1); then
    tail -n 60 "$work/$target/log" >&2
    keep=true
    echo "fuzz_$target found a fault; its input and log are in $work/$target" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$work/$target/log" | sed "s/^/  /" || true
done
echo "fuzz targets: each of the $(wc -w <<<"$targets") ran ${seconds} s without a fault"
