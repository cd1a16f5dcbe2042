#!/usr/bin/env bash
# How right the transcript is, and at what cost: the program beside whisper.cpp's own
# whisper-cli and faster-whisper, on Japanese recordings whose words and times are known
# (tests/tools/make_japanese_fixtures.py), with real Whisper models (tests/tools/fetch_model.py).
# Run by hand, not in CI:
#
#   taskset -c 4-14 bench/quality-bench.sh [BUILD_DIR]
#
# Prints one table row per recording x model x tool: the character error rate on the written
# form and on the reading (tests/tools/score_transcript.py), the shares of spoken sentence marks
# and commas written and of lines holding the starts of several sentences, each sentence's
# start-time error
# (median and worst, seconds; "lost" counts sentences of which nothing came), the lines written
# inside a long silence, what the program's repair rules changed (its own console line; "-" for
# the other tools, which have none), and wall time, CPU time (user + system) and peak memory
# (/usr/bin/time).
# Environment:
#   BENCH_MODELS      models by fetch_model.py's names (default: "tiny base")
#   BENCH_RECORDINGS  recordings (default: "clean noise phone fast silence boundary long
#                     meeting voices-meeting voices-dense voices-interview voices-lecture"; the
#                     voices-* ones need the neural voices, scripts/test-python.sh voices)
#   BENCH_TOOLS       of: sorafumi cli-default cli-program faster-whisper faster-whisper-vad
#                     (default: all)
#   BENCH_VAD_MODEL   the voice-activity model for the program and whisper-cli with the
#                     program's settings (default: the program's own, ggml-silero-v6.2.0.bin,
#                     made by fetch_model.py from the silero-vad wheel and checked against the
#                     program's pinned SHA-256)
#   BENCH_WORK        work folder (default: ~/.cache/sorafumi/quality-bench)
# The tools run one after another in an order that turns by one for each recording, so that a
# machine whose load changes favours none of them.
#
# The tools: sorafumi as a user runs it (its defaults; SORAFUMI_MODEL names the model);
# whisper-cli built from the same engine source with the program's build options, once with its
# own defaults (-l ja only) and once with the program's settings (src/speech/decoding_settings.cpp:
# beam 5, best of 5, no text context, detection with spans of at most 20 s; the flags are checked
# against those settings by tests/speech/decoding_settings_test.cpp); faster-whisper
# (CTranslate2, int8 on the CPU, beam 5, language ja) with and without its VAD filter, on the
# same model in CTranslate2's format, in $BENCH_WORK/models/ct2-NAME (left out where missing:
# CTranslate2's converter needs transformers and torch, see README "Quality").
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${1:-$source_dir/build}
work=${BENCH_WORK:-$HOME/.cache/sorafumi/quality-bench}
mkdir -p "$work/runs"
threads=$(nproc)

cmake --build "$build" --target sorafumi >/dev/null
python=$("$source_dir/scripts/test-python.sh")
"$python" -c 'import faster_whisper' 2>/dev/null ||
  "$python" -m pip install --quiet --disable-pip-version-check faster-whisper==1.2.1 >&2

# whisper-cli from the very source the program's engine was built from, with its options.
deps=$(sed -n 's/^SORAFUMI_ENGINE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
cli=$work/whisper-cli-build/bin/whisper-cli
if [[ ! -x $cli ]]; then
  options=$(cut -d';' -f2- "$deps/whisper/built.stamp" | tr ';' '\n' | grep '^-D' |
    sed 's/-DWHISPER_BUILD_EXAMPLES=OFF/-DWHISPER_BUILD_EXAMPLES=ON/' | tr '\n' ' ')
  # shellcheck disable=SC2086
  cmake -S "$deps/whisper-src" -B "$work/whisper-cli-build" -G Ninja $options >/dev/null
  cmake --build "$work/whisper-cli-build" --target whisper-cli whisper-quantize >/dev/null
fi

vad=${BENCH_VAD_MODEL:-$("$python" "$source_dir/tests/tools/fetch_model.py" silero-v6.2.0)}

recordings=(${BENCH_RECORDINGS:-clean noise phone fast silence boundary long meeting voices-meeting voices-dense voices-interview voices-lecture})
models=(${BENCH_MODELS:-tiny base})
tools=(${BENCH_TOOLS:-sorafumi cli-default cli-program faster-whisper faster-whisper-vad})
voiced=() spoken=()
for name in "${recordings[@]}"; do
  if [[ $name == voices-* ]]; then voiced+=("$name"); else spoken+=("$name"); fi
done
"$python" "$source_dir/tests/tools/make_japanese_fixtures.py" "$work/fixtures" "${spoken[@]}" >/dev/null
((${#voiced[@]} == 0)) || "$("$source_dir/scripts/test-python.sh" voices)" \
  "$source_dir/tests/tools/make_japanese_fixtures.py" "$work/fixtures" "${voiced[@]}" >/dev/null

# The other tools read 16 kHz PCM; the program converts whatever it is given itself.
pcm() {
  local out=$work/fixtures/$1.pcm16k.wav
  [[ -f $out && $out -nt $work/fixtures/$1.wav ]] ||
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/fixtures/$1.wav" -ar 16000 -ac 1 \
      -c:a pcm_s16le "$out"
  echo "$out"
}

clean=(env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_STATE_HOME="$work/state")
# run TOOL MODEL RECORDING TRANSCRIPT TIMES -> runs the tool, its transcript to TRANSCRIPT,
# its wall time, user and system time and peak memory to TIMES.
run() {
  local tool=$1 model=$2 name=$3 transcript=$4
  local timed=(/usr/bin/time -f '%e %U %S %M' -o "$5")
  local ggml=$work/models/ggml-$model.bin input
  input=$(pcm "$name")
  case $tool in
    sorafumi)
      # No journal of an earlier round: each round recognises anew.
      rm -rf "$work/out" "$work/state" && mkdir -p "$work/out"
      "${timed[@]}" "${clean[@]}" SORAFUMI_MODEL="$ggml" SORAFUMI_VAD_MODEL="$vad" "$build/sorafumi" \
        "$work/fixtures/$name.wav" --out "$work/out" >"${transcript%.txt}.console"
      cp "$work/out/${name}_文字起こし.md" "$transcript" ;;
    cli-default)
      "${timed[@]}" "${clean[@]}" "$cli" -m "$ggml" -f "$input" -l ja -t "$threads" 2>/dev/null >"$transcript" ;;
    cli-program)
      "${timed[@]}" "${clean[@]}" "$cli" -m "$ggml" -f "$input" -l ja -bs 5 -bo 5 -mc 0 -t "$threads" \
        --vad -vm "$vad" -vmsd 20 2>/dev/null >"$transcript" ;;
    faster-whisper | faster-whisper-vad)
      "${timed[@]}" "${clean[@]}" "$python" "$here/faster_whisper_run.py" "$work/models/ct2-$model" "$input" \
        "$([[ $tool == faster-whisper-vad ]] && echo vad || echo novad)" "$threads" >"$transcript" ;;
  esac
}

for model in "${models[@]}"; do
  mkdir -p "$work/models"
  # A q8_0 model is made here with the engine's quantize tool where it is not served.
  made=$("$python" "$source_dir/tests/tools/fetch_model.py" "$model" \
    --quantize "$work/whisper-cli-build/bin/whisper-quantize")
  ln -sfn "$made" "$work/models/ggml-$model.bin"
  cat "$work/models/ggml-$model.bin" >/dev/null
done

printf '| recording | model | tool | CER written | CER reading | marks | commas | joined lines | start error median / worst (s) | lost | lines in silence | repaired | wall (s) | CPU (s) | peak MB |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
turn=0
for name in "${recordings[@]}"; do
  for model in "${models[@]}"; do
    n=${#tools[@]}
    for ((k = 0; k < n; k++)); do
      tool=${tools[$(((k + turn) % n))]}
      [[ $tool != faster-whisper* || -d $work/models/ct2-$model ]] || continue
      base=$work/runs/$name-$model-$tool
      run "$tool" "$model" "$name" "$base.txt" "$base.time" ||
        { echo "| $name | $model | $tool | failed (see $base.time) |"; continue; }
      "$python" "$source_dir/tests/tools/score_transcript.py" "$work/fixtures/$name.json" \
        "$base.txt" >"$base.score.json"
      "$python" "$here/quality_row.py" "$base.score.json" "$base.time" "$name" "$model" "$tool" \
        "$base.console"
    done
  done
  turn=$((turn + 1))
done
