#!/usr/bin/env bash
# Compares the wall time of the program's recogniser (transcribe) with whisper.cpp's own
# whisper-cli, built from the same source with the same options, on the same WAV with the same
# decoding settings and a generated model of large-v3-turbo's shape. Run by hand, not in CI:
#
#   bench/transcribe-bench.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR is a configured build tree of this repository (default: build-bench, configured
# here in Release if missing); SECONDS the length of the test speech (default 600, one full
# chunk). Environment:
#   BENCH_DECODE "speaking" to decode as fast Japanese speech does (a model that speaks a
#                script of about 100 text tokens a window, bench/lib.sh); default: none;
#   WHISPER_CLI  a whisper-cli to use instead of building one from the fetched source;
#   BENCH_VAD    "1" to run voice-activity detection on both sides (default off, see below);
#   BENCH_WORK   folder for the generated model, speech and tools (default: BUILD_DIR/bench);
#   BENCH_ROUNDS how many times to run each side (default 1). Rounds alternate which side goes
#                first, so that a machine whose load changes over time favours neither.
#
# The model is written by tests/tools/make_test_model with --turbo: the real sizes (the
# encoder's cost is the real one), and a decoder that either ends every window at once (--fast)
# or speaks a script as fast speech would (--script), so that neither side spends minutes on
# nonsense text. Both sides load the model, compute the mel spectrogram, encode every 30-second
# window, decode and run the same fallback schedule.
#
# Detection is off by default: the program runs it on one thread before decoding, whereas
# whisper-cli runs it inside whisper_full on four fixed threads, which on a two-core machine is
# slower than the rest of the work together; with BENCH_VAD=1 that difference is what shows.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=${1:-$source_dir/build-bench}
seconds=${2:-600}
threads=$(nproc)
source "$here/lib.sh"

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target sorafumi_core make_test_model -- -j"$threads" >/dev/null
work=$(bench_work "$build")

deps=$(sed -n 's/^SORAFUMI_ENGINE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
whisper_src=$(sed -n 's/^SORAFUMI_WHISPER_SOURCE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
whisper=$deps/whisper

# The program's side: a small driver linked against the same libraries as the program. It
# finds the engine's parts beside it as the program does (../lib/sorafumi/engine), so it lives
# in the build tree whatever the work folder.
driver=$build/bench/transcribe_bench
mkdir -p "$build/bench"
c++ -std=c++20 -O2 -DNDEBUG -I"$source_dir/src" -isystem "$whisper/include" \
  "$here/transcribe_bench.cpp" "$build/libsorafumi_core.a" \
  "$whisper/lib/libwhisper.so" "$whisper/lib/libggml.so" "$whisper/lib/libggml-base.so" \
  -Wl,-rpath,"$whisper/lib" -lsndfile -lcurl -lcrypto -lpthread -ldl -lm \
  -o "$driver"

# whisper.cpp's side: its own tool, built with the options of cmake/Whisper.cmake.
cli=${WHISPER_CLI:-}
if [[ -z $cli ]]; then
  options=$(cut -d';' -f2- "$whisper/built.stamp" | tr ';' '\n' | grep '^-D' |
    sed 's/-DWHISPER_BUILD_EXAMPLES=OFF/-DWHISPER_BUILD_EXAMPLES=ON/' | tr '\n' ' ')
  # The source the program's engine was built from: patched where the build patches it.
  [[ -d $deps/whisper-src ]] && whisper_src=$deps/whisper-src
  # shellcheck disable=SC2086
  cmake -S "$whisper_src" -B "$work/whisper-cli-build" -G Ninja $options >/dev/null
  cmake --build "$work/whisper-cli-build" --target whisper-cli -- -j"$threads" >/dev/null
  cli=$work/whisper-cli-build/bin/whisper-cli
fi

if [[ ${BENCH_DECODE:-none} == speaking ]]; then
  model=$(speaking_model "$build" "$work")
else
  model=$(generated_model "$build" "$work" --turbo --fast --type q8_0)
fi
vad=$work/vad.bin
[[ -f $vad ]] || "$build/tests/make_test_model" --vad --out "$vad"

wav=$(speech_wav "$work" "$seconds")

# The program's settings, spelled out for whisper-cli (see src/speech/decoding_settings.cpp).
# Not -nt: whisper-cli would then decode without timestamps, not merely print none.
cli_args=(-m "$model" -f "$wav" -l ja -bs 5 -bo 5 -mc 0 -t "$threads" -np)
program_env=(SORAFUMI_MODEL="$model" SORAFUMI_VAD_MODEL=none)
if [[ ${BENCH_VAD:-0} == 1 ]]; then
  cli_args+=(--vad -vm "$vad" -vmsd 20)
  program_env=(SORAFUMI_MODEL="$model" SORAFUMI_VAD_MODEL="$vad")
fi

now() { date +%s.%N; }

# Both read the model from the page cache, not the disk.
cat "$model" > /dev/null

# Each side in an environment of its own, as a user runs it: an OPENBLAS_CORETYPE, OPENBLAS_*
# cache size or OMP_* setting of the shell would choose kernels or threads for the libraries.
clean=(env -i PATH=/usr/bin:/bin)
ours() { "${clean[@]}" "${program_env[@]}" "$driver" "$wav" >/dev/null; }
theirs() { "${clean[@]}" "$cli" "${cli_args[@]}" >/dev/null 2>&1; }
timed() {
  local start
  start=$(now)
  # A side that fails has no time to compare.
  "$1" || { echo "$1: failed (ours: transcribe_bench, theirs: whisper-cli)" >&2; exit 1; }
  awk -v a="$start" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'
}

rounds=${BENCH_ROUNDS:-1}
# No rounds: the tools, model and speech are ready for other benchmarks, and that is all.
((rounds > 0)) || exit 0
echo "speech: $seconds s, model: $(basename "$model"), threads: $threads, detection: ${BENCH_VAD:-0}, rounds: $rounds"
total_ours=0
total_theirs=0
for ((round = 1; round <= rounds; round++)); do
  if ((round % 2)); then
    a=$(timed ours)
    b=$(timed theirs)
  else
    b=$(timed theirs)
    a=$(timed ours)
  fi
  echo "round $round: transcribe $a s, whisper-cli $b s"
  total_ours=$(awk -v t="$total_ours" -v x="$a" 'BEGIN { print t + x }')
  total_theirs=$(awk -v t="$total_theirs" -v x="$b" 'BEGIN { print t + x }')
done

awk -v ours="$total_ours" -v theirs="$total_theirs" 'BEGIN {
  printf "transcribe:  %8.2f s\nwhisper-cli: %8.2f s\nratio:       %8.4f (transcribe / whisper-cli)\n",
         ours, theirs, ours / theirs
}'
