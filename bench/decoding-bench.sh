#!/usr/bin/env bash
# What decoding costs against encoding, and how the search strategy changes it: whisper.cpp's
# own whisper-cli (built from the same source and options as the program's engine, by
# transcribe-bench.sh) on one 600-second chunk with a model of large-v3-turbo's shape that
# speaks as fast Japanese speech does (about 100 text tokens a window, bench/lib.sh), once per
# strategy: beam search of 5 (the program's), greedy decoding keeping the best of 5 samples,
# and beam search of 2. Prints the wall time and the engine's own split of it. Run by hand:
#
#   bench/decoding-bench.sh [BUILD_DIR] [SECONDS]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
seconds=${2:-600}
source "$here/lib.sh"
work=$(bench_work "$build")
# The tool and the model as the transcribe benchmark makes them, for one round of nothing: the
# benchmark of the program against the tool is run by itself.
BENCH_DECODE=speaking BENCH_ROUNDS=0 "$here/transcribe-bench.sh" "$build" "$seconds" >/dev/null
cli=$work/whisper-cli-build/bin/whisper-cli
model=$(speaking_model "$build" "$work")
wav=$(speech_wav "$work" "$seconds")
cat "$model" >/dev/null

echo "speech: $seconds s, model: $(basename "$model"), threads: $(nproc)"
for strategy in "beam 5:-bs 5 -bo 5" "greedy, best of 5:-bs 1 -bo 5" "beam 2:-bs 2 -bo 5"; do
  name=${strategy%%:*}
  # shellcheck disable=SC2206
  flags=(${strategy#*:})
  start=$(date +%s.%N)
  # Not -nt: that would decode without timestamps, not merely print none.
  "$cli" -m "$model" -f "$wav" -l ja "${flags[@]}" -mc 0 -t "$(nproc)" \
    >"$work/decoding.out" 2>"$work/decoding.err"
  wall=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  timing() { sed -n "s/.*$1 time = *\([0-9.]*\) ms.*/\1/p" "$work/decoding.err" | head -1; }
  encode=$(timing encode) decode=$(timing decode) batchd=$(timing batchd) sample=$(timing sample)
  prompt=$(timing prompt) total=$(timing total)
  lines=$(grep -c '^\[' "$work/decoding.out" || true)
  awk -v n="$name" -v w="$wall" -v e="$encode" -v d="$decode" -v b="$batchd" -v s="$sample" \
    -v p="$prompt" -v t="$total" -v l="$lines" 'BEGIN {
      dec = d + b + s + p
      printf "%-18s wall %7.1f s | encode %7.1f s | decoding %6.1f s (%4.1f%% of %7.1f s) | %d lines\n",
             n, w, e / 1000, dec / 1000, 100 * dec / t, t / 1000, l }'
done
