#!/usr/bin/env bash
# One chunk at a time against chunks side by side, run by hand (not in CI): the whole program
# on the same recording with SORAFUMI_WORKERS=1 and with SORAFUMI_WORKERS=2 (or the default
# plan, with BENCH_SECOND=default), whole processes, alternating which goes first; wall time and
# peak memory of each run (GNU time).
#
#   bench/workers-bench.sh [BUILD_DIR] [SECONDS]
#
# SECONDS: the length of the recording (default 1800: three chunks). Environment:
#   BENCH_MODEL   the model (default: a generated model of large-v3-turbo's shape whose decoder
#                 ends every window at once; its encoder costs what the real one does, so a run
#                 takes about as long as the recording on two cores; "speaking": one that also
#                 decodes as fast speech does, bench/lib.sh);
#   BENCH_ROUNDS  pairs of runs (default 2);
#   BENCH_WORK    folder for the generated files (default: BUILD_DIR/bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${1:-$source_dir/build}
seconds=${2:-1800}
work=${BENCH_WORK:-$build/bench}
rounds=${BENCH_ROUNDS:-2}
mkdir -p "$work"
# Absolute: relative XDG folders would be ignored.
work=$(cd "$work" && pwd)
cmake --build "$build" --target sorafumi make_test_model -- -j"$(nproc)" >/dev/null

source "$here/lib.sh"
model=${BENCH_MODEL:-$(generated_model "$build" "$work" --turbo --fast --type q8_0)}
if [[ $model == speaking ]]; then
  model=$(generated_model "$build" "$work" --turbo --type q8_0 --script "$(speaking_script "$work")")
fi
second=${BENCH_SECOND:-2}
wav=$(speech_wav "$work" "$seconds")

run() {  # WORKERS (empty: the default plan) -> "wall_seconds peak_kb"
  local name=${1:-default}
  local workers=()
  [[ -n $1 ]] && workers=(SORAFUMI_WORKERS="$1")
  rm -rf "$work/state-$name"
  /usr/bin/time -f "%e %M" -o "$work/time-$name.txt" env -i PATH=/usr/bin:/bin \
    HOME="$work/home" XDG_STATE_HOME="$work/state-$name" SORAFUMI_MODEL="$model" \
    SORAFUMI_VAD_MODEL=none "${workers[@]}" "$build/sorafumi" --out "$work/out-$name" "$wav" \
    >/dev/null
  cat "$work/time-$name.txt"
}

cat "$model" >/dev/null
echo "recording: $seconds s, model: $(basename "$model"), processors: $(nproc), rounds: $rounds"
for ((round = 1; round <= rounds; round++)); do
  other=$second
  [[ $other == default ]] && other=""
  if ((round % 2)); then one=$(run 1); plan=$(run "$other"); else plan=$(run "$other"); one=$(run 1); fi
  read -r one_s one_kb <<<"$one"
  read -r plan_s plan_kb <<<"$plan"
  awk -v a="$one_s" -v b="$plan_s" -v m="$one_kb" -v n="$plan_kb" -v r="$round" \
    -v w="${other:-default}" 'BEGIN {
    printf "round %d: workers=1 %.1f s %.0f MB | workers=%s %.1f s %.0f MB | wall ratio %.3f\n",
           r, a, m / 1024, w, b, n / 1024, b / a }'
done
cmp "$work/out-1/speech-${seconds}_文字起こし.md" "$work/out-${other:-default}/speech-${seconds}_文字起こし.md" &&
  echo "documents: identical"
