#!/usr/bin/env bash
# What resuming saves and what the journal costs, run by hand (not in CI):
#   1. a three-chunk job (25 minutes of speech) run whole, against the same job killed with
#      SIGKILL after its second chunk and run again (the resumed run alone is timed), whole
#      processes, alternating which goes first;
#   2. what resuming costs a chunk: the time to record its lines durably, and to take the
#      identity of its audio (in memory when it is cut, and read back when it is reused).
#
#   bench/resume-bench.sh [BUILD_DIR]
#
# Environment: BENCH_MODEL (default: the small generated model that decodes fast),
# BENCH_ROUNDS (default 2), BENCH_WORK (default: BUILD_DIR/bench). Needs GNU time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${1:-$source_dir/build}
source "$here/lib.sh"
work=$(bench_work "$build")
rounds=${BENCH_ROUNDS:-2}
# Absolute: relative XDG folders would be ignored.
work=$(cd "$work" && pwd)
cmake --build "$build" --target sorafumi sorafumi_core make_test_model -- -j"$(nproc)" >/dev/null

model=${BENCH_MODEL:-$(generated_model "$build" "$work" --fast --type q8_0)}
wav=$(speech_wav "$work" 1500)

command_in() {  # STATE_DIR OUT_DIR -> the whole command line, in the array `command`
  command=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_STATE_HOME="$1" SORAFUMI_MODEL="$model"
    SORAFUMI_VAD_MODEL=none SORAFUMI_WORKERS=1 "$build/sorafumi" --out "$2" "$wav")
}
timed() {  # prints wall seconds of the command
  /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null
  cat "$work/time.txt"
}
full() {
  rm -rf "$work/state-full"
  command_in "$work/state-full" "$work/out-full"
  timed "${command[@]}"
}
resumed() {
  rm -rf "$work/state-resume"
  command_in "$work/state-resume" "$work/out-resume"
  "${command[@]}" >"$work/killed.txt" &
  local pid=$!
  until grep -q '2/3 済み' "$work/killed.txt" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { echo "the run ended before its second chunk" >&2; exit 1; }
    sleep 0.05
  done
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  timed "${command[@]}"
}

echo "three chunks (25 min of speech), model $(basename "$model"), one worker, $rounds rounds"
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then f=$(full); r=$(resumed); else r=$(resumed); f=$(full); fi
  echo "round $round: full $f s, resumed after two chunks $r s, ratio $(awk -v r="$r" -v f="$f" 'BEGIN { printf "%.3f", r / f }')"
done
cmp "$work/out-full/speech-1500_文字起こし.md" "$work/out-resume/speech-1500_文字起こし.md" &&
  echo "documents: identical"

whisper=$(sed -n 's/^SORAFUMI_ENGINE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")/whisper
c++ -std=c++20 -O2 -DNDEBUG -I"$source_dir/src" "$here/journal_bench.cpp" \
  "$build/libsorafumi_core.a" "$whisper/lib/libwhisper.a" "$whisper/lib/libggml.a" \
  "$whisper/lib/libggml-cpu.a" "$whisper/lib/libggml-base.a" -lsndfile -lcurl -lcrypto \
  -lpthread -ldl -lm -o "$work/journal_bench"
"$work/journal_bench" "$work/journal" 20
