#!/usr/bin/env bash
# Times the encoder of one 30-second window of a model of large-v3-turbo's shape (q8_0, made by
# tests/tools/make_test_model --turbo) with each CPU variant of the engine that this machine can
# run, on two threads, with whisper.cpp's own whisper-bench built from the same patched source
# and options as the program's engine. Rounds alternate the order of the variants. Run by hand:
#
#   bench/cpu-variants-bench.sh [BUILD_DIR] [ROUNDS]
#
# BUILD_DIR is a configured build tree of this repository (default build); ROUNDS default 3.
# BENCH_WORK sets the folder for the model and the tools (default BUILD_DIR/bench).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
rounds=${2:-3}
source "$here/lib.sh"
work=$(bench_work "$build")
deps=$(sed -n 's/^SORAFUMI_ENGINE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
whisper=$deps/whisper
source_dir=$deps/whisper-src  # the verified source with the project's patches applied
[[ -d $source_dir ]] || { echo "no patched engine source in $source_dir" >&2; exit 2; }
cmake --build "$build" --target make_test_model >/dev/null

# whisper-bench with the options the program's engine was built with.
options=$(cut -d';' -f2- "$whisper/built.stamp" | tr ';' '\n' | grep '^-D' |
  sed 's/-DWHISPER_BUILD_EXAMPLES=OFF/-DWHISPER_BUILD_EXAMPLES=ON/' | tr '\n' ' ')
# shellcheck disable=SC2086
cmake -S "$source_dir" -B "$work/whisper-bench-build" -G Ninja $options >/dev/null
cmake --build "$work/whisper-bench-build" --target whisper-bench -- -j"$(nproc)" >/dev/null
bin=$work/whisper-bench-build/bin

model=$work/turbo-fast-q8_0.bin
[[ -f $model ]] || "$build/tests/make_test_model" --turbo --fast --type q8_0 --out "$model"
cat "$model" >/dev/null

# The variants this processor can run, by the instructions each needs.
flags=$(grep -m1 '^flags' /proc/cpuinfo)
runs_on() {
  local flag
  for flag in "$@"; do [[ " $flags " == *" $flag "* ]] || return 1; done
}
# One folder per variant holding the tool and that variant alone: ggml loads the best CPU
# backend it finds beside the program.
variants=()
for module in "$bin"/libggml-cpu-*.so; do
  variant=$(basename "$module" .so)
  variant=${variant#libggml-cpu-}
  case $variant in
    x64) needs=() ;;
    sse42) needs=(sse4_2) ;;
    sandybridge) needs=(sse4_2 avx) ;;
    haswell) needs=(sse4_2 avx avx2 fma f16c bmi2) ;;
    *) needs=(unknown-variant) ;;
  esac
  if ! runs_on "${needs[@]}"; then
    echo "$variant: not runnable on this processor"
    continue
  fi
  folder=$work/variant-$variant
  rm -rf "$folder"
  mkdir -p "$folder"
  cp -a "$bin"/* "$folder"/
  find "$folder" -name 'libggml-cpu-*.so' ! -name "libggml-cpu-$variant.so" -delete
  variants+=("$variant")
done

declare -A total
echo "model: $(basename "$model"), threads: 2, rounds: $rounds, processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"
for ((round = 1; round <= rounds; round++)); do
  order=("${variants[@]}")
  ((round % 2)) || order=($(printf '%s\n' "${variants[@]}" | tac))
  line="round $round:"
  for variant in "${order[@]}"; do
    folder=$work/variant-$variant
    ms=$(cd "$folder" && LD_LIBRARY_PATH=$folder ./whisper-bench -m "$model" -t 2 -w 0 2>&1 |
      sed -n 's/.*encode time = *\([0-9.]*\) ms.*/\1/p' | head -1)
    line+=" $variant ${ms} ms"
    total[$variant]=$(awk -v t="${total[$variant]:-0}" -v x="$ms" 'BEGIN { print t + x }')
  done
  echo "$line"
done
for variant in "${variants[@]}"; do
  awk -v v="$variant" -v t="${total[$variant]}" -v r="$rounds" \
    'BEGIN { printf "%-12s %8.1f s per window (mean of %d)\n", v, t / r / 1000, r }'
done
