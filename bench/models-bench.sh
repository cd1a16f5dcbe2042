#!/usr/bin/env bash
# Which model to pick: the program with each model by name, as a user names it with --model, on
# the Japanese recordings of the quality benchmark (tests/tools/make_japanese_fixtures.py), one
# run each. Prints a row per model and recording: the character error rate on the reading and
# on the written form (tests/tools/score_transcript.py), the share of spoken sentence marks
# written, the worst start-time error, sentences lost, lines in silence, wall time, CPU time and
# peak memory (/usr/bin/time). Run by hand, not in CI, pinned to the processors to compare on:
#
#   taskset -c 0-7 bench/models-bench.sh [BUILD_DIR]
#
# Environment:
#   BENCH_MODELS      names as --model takes them (default: "tiny base small medium medium-q8_0
#                     large-v3-turbo large-v3-turbo-q5_0 large-v3-turbo-q8_0")
#   BENCH_RECORDINGS  recordings (default: "short noise voices-meeting voices-lecture"; the
#                     voices-* ones need the neural voices, scripts/test-python.sh voices)
#   BENCH_WORK        work folder (default: BUILD_DIR/bench): the models are fetched and converted
#                     once into its home, before anything is timed
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${1:-$source_dir/build}
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
work=$(bench_work "$build")/models
models=${BENCH_MODELS:-tiny base small medium medium-q8_0 large-v3-turbo large-v3-turbo-q5_0 large-v3-turbo-q8_0}
recordings=${BENCH_RECORDINGS:-short noise voices-meeting voices-lecture}
python=$("$source_dir/scripts/test-python.sh")
vad=$("$python" "$source_dir/tests/tools/fetch_model.py" silero-v6.2.0)
mkdir -p "$work/fixtures" "$work/home"
voiced=() spoken=()
for name in $recordings; do
  if [[ $name == voices-* ]]; then voiced+=("$name"); else spoken+=("$name"); fi
done
((${#spoken[@]} == 0)) ||
  "$python" "$source_dir/tests/tools/make_japanese_fixtures.py" "$work/fixtures" "${spoken[@]}" >/dev/null
((${#voiced[@]} == 0)) || "$("$source_dir/scripts/test-python.sh" voices)" \
  "$source_dir/tests/tools/make_japanese_fixtures.py" "$work/fixtures" "${voiced[@]}" >/dev/null

run() {  # run MODEL WAV OUT TIME_FILE
  HOME=$work/home XDG_STATE_HOME=$3/state SORAFUMI_VAD_MODEL=$vad \
    /usr/bin/time -f '%e %U %S %M' -o "$4" "$build/sorafumi" --model "$1" "$2" --out "$3" >"$3.console" 2>&1
}

# Each model fetched and converted first, on a second of silence, so that no row times it.
ffmpeg -nostdin -loglevel error -y -f lavfi -i anullsrc=r=16000:cl=mono -t 1 "$work/warm.wav"
for model in $models; do
  rm -rf "$work/warm"
  mkdir -p "$work/warm"
  run "$model" "$work/warm.wav" "$work/warm" "$work/warm.time" || {
    echo "models-bench.sh: $model could not be readied:" >&2
    tail -1 "$work/warm.console" >&2
    exit 1
  }
done

printf '%-22s %-16s %6s %7s %5s %6s %4s %7s %6s %5s %7s\n' model recording cer written marks \
  worst lost silence wall cpu peak
for model in $models; do
  for recording in $recordings; do
    out=$work/runs/$model/$recording
    rm -rf "$out"
    mkdir -p "$out"
    run "$model" "$work/fixtures/$recording.wav" "$out" "$out.time"
    "$python" "$source_dir/tests/tools/score_transcript.py" "$work/fixtures/$recording.json" \
      "$out/${recording}_文字起こし.md" >"$out.score"
    "$python" - "$model" "$recording" "$out.score" "$(cat "$out.time")" <<'PY'
import json, sys
model, recording, score, times = sys.argv[1:]
s = json.load(open(score, encoding="utf8"))
wall, user, system, peak = times.split()
errors = [abs(e) for e in s["start_errors"] if e is not None]
print(f"{model:22} {recording:16} {s['cer_reading']:6.3f} {s['cer_written']:7.3f} "
      f"{s['marks']:5.2f} {max(errors, default=0):6.2f} {s['start_errors'].count(None):4} "
      f"{len(s['silence_lines']):7} {float(wall):6.1f} {float(user) + float(system):5.0f} "
      f"{int(peak) // 1024:5}MB")
PY
  done
done
