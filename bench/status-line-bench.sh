#!/usr/bin/env bash
# Measures what the live status line costs: the whole program on the same recording, once with
# standard output on a pseudo-terminal (the line is drawn about four times a second and the
# engine's progress callback is live) and once into a file (the line is off), alternating which
# goes first. Run by hand, not in CI:
#
#   bench/status-line-bench.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR is a built tree of this repository (default: build); SECONDS the length of the test
# speech (default 600, one full chunk). Environment:
#   BENCH_MODEL  the model to run (default: a generated model of large-v3-turbo's shape whose
#                decoder ends every window at once, as in transcribe-bench.sh);
#   BENCH_ROUNDS rounds per side (default 3);
#   BENCH_WORK   folder for the generated files (default: BUILD_DIR/bench).
# The pseudo-terminal comes from util-linux's script(1).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${1:-$source_dir/build}
seconds=${2:-600}
source "$here/lib.sh"
work=$(bench_work "$build")
rounds=${BENCH_ROUNDS:-3}
# Absolute: relative XDG folders would be ignored.
work=$(cd "$work" && pwd)
cmake --build "$build" --target sorafumi make_test_model -- -j"$(nproc)" >/dev/null

model=${BENCH_MODEL:-$(generated_model "$build" "$work" --turbo --fast --type q8_0)}

wav=$(speech_wav "$work" "$seconds")

run_env=(env -i PATH=/usr/bin:/bin HOME="$work/home" SORAFUMI_MODEL="$model" SORAFUMI_VAD_MODEL=none)
command=("${run_env[@]}" "$build/sorafumi" --out "$work/out" "$wav")
printf -v quoted '%q ' "${command[@]}"

now() { date +%s.%N; }
terminal() { script -qefc "$quoted" "$work/terminal.log" >/dev/null; }
piped() { "${command[@]}" >"$work/piped.log"; }
timed() {
  local start
  start=$(now)
  "$1"
  awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'
}

cat "$model" >/dev/null
echo "speech: $seconds s, model: $(basename "$model"), rounds: $rounds"
total_t=0
total_p=0
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then
    t=$(timed terminal)
    p=$(timed piped)
  else
    p=$(timed piped)
    t=$(timed terminal)
  fi
  echo "round $round: terminal $t s, piped $p s"
  total_t=$(awk -v s="$total_t" -v x="$t" 'BEGIN { print s + x }')
  total_p=$(awk -v s="$total_p" -v x="$p" 'BEGIN { print s + x }')
done
redraws=$(grep -o $'\r\e\\[K' "$work/terminal.log" | wc -l)
awk -v t="$total_t" -v p="$total_p" -v r="$redraws" -v n="$rounds" 'BEGIN {
  printf "terminal: %8.2f s\npiped:    %8.2f s\nratio:    %8.4f (terminal / piped)\nredraws in the last terminal run: %d\n",
         t, p, t / p, r
}'
