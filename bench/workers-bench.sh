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
source "$here/lib.sh"
work=$(bench_work "$build")
rounds=${BENCH_ROUNDS:-2}
# Absolute: relative XDG folders would be ignored.
work=$(cd "$work" && pwd)
cmake --build "$build" --target sorafumi make_test_model -- -j"$(nproc)" >/dev/null

model=${BENCH_MODEL:-$(generated_model "$build" "$work" --turbo --fast --type q8_0)}
if [[ $model == speaking ]]; then
  model=$(speaking_model "$build" "$work")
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
document=$work/out-1/speech-${seconds}_文字起こし.md
cmp "$document" "$work/out-${other:-default}/speech-${seconds}_文字起こし.md" &&
  echo "documents: identical"
# A model that speaks its script says the same lines in every window of every chunk, each at
# the window's start plus the scripted time: the chunks' offsets hold with real text.
if [[ ${BENCH_MODEL:-} == speaking ]]; then
  script=$(speaking_script "$work")
  awk -v seconds="$seconds" '
    function hms(t) { return sprintf("%d:%02d:%02d", int(t / 3600), int(t % 3600 / 60), t % 60) }
    /^@/ { at = substr($0, 2) + 0; if (text != "") { starts[n] = start; texts[n++] = text };
           text = ""; start = at; next }
    { text = text $0 }
    END { for (w = 0; w * 30 < seconds; w++)
            for (i = 0; i < n; i++) print "[" hms(w * 30 + starts[i]) "] " texts[i] }
  ' "$script" >"$work/expected-lines.txt"
  grep '^\[' "$document" >"$work/document-lines.txt" || true
  if cmp -s "$work/expected-lines.txt" "$work/document-lines.txt"; then
    echo "lines: every window's $(($(wc -l <"$work/expected-lines.txt") / ((seconds + 29) / 30))) scripted lines at their times, $(wc -l <"$work/document-lines.txt") in all"
  else
    echo "lines: NOT the script's:"
    diff "$work/expected-lines.txt" "$work/document-lines.txt" | head -10
  fi
fi
