#!/usr/bin/env bash
# Which build of the speech engine recognises fastest: whisper.cpp's own whisper-cli, built from
# the program's patched engine source in several ways, on one 30-second window of a generated
# model of large-v3-turbo's shape that decodes as fast Japanese speech does (bench/lib.sh), with
# the program's decoding settings (beam search of 5, two threads). Run by hand, not in CI, on a
# quiet machine:
#
#   bench/engine-builds-bench.sh [BUILD_DIR] [ROUNDS] [BUILDS...]
#
# BUILD_DIR is a configured build tree of this repository (default build); ROUNDS how many times
# each build runs (default 3), the order reversed every round so that a machine whose speed
# drifts favours none. BUILDS (default: all) are names of the tables below. Every build is
# static, for one processor generation (AVX2 with FMA and F16C, as the program's AVX2 variant),
# except "default", which is whisper-cli as its users build it: whisper.cpp's own defaults
# (OpenMP on, a native build, no BLAS).
#
# Prints, per build, each round's wall time and the mean, the user and system CPU time and the
# peak memory (GNU time), and checks that every build wrote the same lines.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build=$(cd "${1:-$source_dir/build}" && pwd)
rounds=${2:-3}
shift $(($# > 2 ? 2 : $#))
source "$here/lib.sh"
work=$(bench_work "$build")
threads=2

# The builds, by the engine's options.
declare -A options=(
  [ggml]="-DGGML_OPENMP=OFF"
  [openmp]="-DGGML_OPENMP=ON"
  [openblas]="-DGGML_OPENMP=OFF -DGGML_BLAS=ON -DGGML_BLAS_VENDOR=OpenBLAS"
  [openblas-openmp]="-DGGML_OPENMP=ON -DGGML_BLAS=ON -DGGML_BLAS_VENDOR=OpenBLAS"
  [blis]="-DGGML_OPENMP=OFF -DGGML_BLAS=ON -DGGML_BLAS_VENDOR=FLAME"
  # ggml's own kernels for AVX-512 beside OpenBLAS: named only, for processors that have it.
  [openblas-avx512]="-DGGML_OPENMP=OFF -DGGML_BLAS=ON -DGGML_BLAS_VENDOR=OpenBLAS -DGGML_AVX512=ON"
  [default]=""
)
# What is run: a build, with the environment it runs in. Debian installs each BLAS library in
# several threadings (pthreads, OpenMP, serial) and picks one by its alternatives; a build runs
# with another by the library path.
multiarch=/usr/lib/$(gcc -print-multiarch)
declare -A build_of=(
  [ggml]=ggml [openmp]=openmp
  [openblas]=openblas [openblas-sleep]=openblas [openblas-omp-lib]=openblas
  [openblas-openmp]=openblas-openmp [openblas-avx512]=openblas-avx512
  [blis]=blis [blis-pthread-lib]=blis
  [default]=default
)
declare -A environment_of=(
  # OpenBLAS's own threads wait for work by spinning for about 2^28 cycles before they sleep;
  # 2^4 makes them sleep at once, leaving the processors to the engine's threads.
  [openblas-sleep]="OPENBLAS_THREAD_TIMEOUT=4"
  [openblas-omp-lib]="LD_LIBRARY_PATH=$multiarch/openblas-openmp"
  [openblas-openmp]="LD_LIBRARY_PATH=$multiarch/openblas-openmp"
  [blis-pthread-lib]="LD_LIBRARY_PATH=$multiarch/blis-pthread"
)
builds=("$@")
((${#builds[@]})) || builds=(ggml openmp openblas openblas-sleep openblas-omp-lib openblas-openmp
  blis blis-pthread-lib default)

engine=$(sed -n 's/^SORAFUMI_ENGINE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
whisper_src=$engine/whisper-src
[[ -d $whisper_src ]] ||
  whisper_src=$(sed -n 's/^SORAFUMI_WHISPER_SOURCE_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
cmake --build "$build" --target make_test_model >/dev/null

# whisper-cli NAME -> prints the path of whisper-cli built as NAME (built once, kept in WORK).
whisper_cli() {
  local name=$1 dir=$work/cli-$1
  local common=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DWHISPER_BUILD_TESTS=OFF
    -DWHISPER_BUILD_EXAMPLES=ON -DWHISPER_BUILD_SERVER=OFF -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF)
  local generation=(-DGGML_NATIVE=OFF -DGGML_AVX=ON -DGGML_AVX2=ON -DGGML_FMA=ON -DGGML_F16C=ON
    -DGGML_BMI2=ON)
  [[ $name == default ]] && generation=()
  if [[ ! -x $dir/bin/whisper-cli ]]; then
    # shellcheck disable=SC2086
    cmake -S "$whisper_src" -B "$dir" -G Ninja "${common[@]}" "${generation[@]}" \
      ${options[$name]} >"$work/cli-$name.log" 2>&1
    cmake --build "$dir" --target whisper-cli >>"$work/cli-$name.log" 2>&1
  fi
  echo "$dir/bin/whisper-cli"
}

model=$(speaking_model "$build" "$work")
wav=$(speech_wav "$work" 30)
cat "$model" >/dev/null

declare -A cli
for name in "${builds[@]}"; do
  [[ -v build_of[$name] ]] || { echo "no build named $name" >&2; exit 2; }
  cli[$name]=$(whisper_cli "${build_of[$name]}")
done

# No rounds: the builds, model and speech are ready, and that is all.
((rounds > 0)) || exit 0

# run NAME ROUND: one window; GNU time's figures in WORK/NAME.ROUND.time, the lines in .txt.
run() {
  # In an environment of its own, as a user runs it: an OPENBLAS_CORETYPE or OMP_* setting of
  # the shell would choose kernels or threads for the library.
  # shellcheck disable=SC2086
  env -i PATH=/usr/bin:/bin ${environment_of[$1]:-} /usr/bin/time -f '%e %U %S %M' -o "$work/$1.$2.time" \
    "${cli[$1]}" -m "$model" -f "$wav" -l ja -bs 5 -bo 5 -mc 0 -t "$threads" -np \
    >"$work/$1.$2.txt" 2>/dev/null
}

echo "one 30-second window, $(basename "$model"), $threads threads, $rounds rounds"
order=("${builds[@]}")
for ((round = 1; round <= rounds; round++)); do
  for name in "${order[@]}"; do run "$name" "$round"; done
  mapfile -t order < <(printf '%s\n' "${order[@]}" | tac)
done

first=${builds[0]}
printf '%-16s %-26s %8s %8s %8s %9s %s\n' build "wall (each round)" mean ratio user sys "peak MB"
base=""
for name in "${builds[@]}"; do
  walls=() user=0 sys=0 peak=0 total=0
  for ((round = 1; round <= rounds; round++)); do
    read -r wall u s kb <"$work/$name.$round.time"
    walls+=("$wall")
    total=$(awk -v t="$total" -v x="$wall" 'BEGIN { print t + x }')
    user=$(awk -v t="$user" -v x="$u" 'BEGIN { print t + x }')
    sys=$(awk -v t="$sys" -v x="$s" 'BEGIN { print t + x }')
    ((kb > peak)) && peak=$kb
    cmp -s "$work/$name.$round.txt" "$work/$first.1.txt" ||
      echo "!! $name round $round wrote other lines than $first" >&2
  done
  mean=$(awk -v t="$total" -v n="$rounds" 'BEGIN { printf "%.2f", t / n }')
  [[ -n $base ]] || base=$mean
  printf '%-16s %-26s %8s %8s %8.1f %9.1f %d\n' "$name" "$(IFS=/; echo "${walls[*]}")" "$mean" \
    "$(awk -v m="$mean" -v b="$base" 'BEGIN { printf "%.3f", m / b }')" \
    "$(awk -v t="$user" -v n="$rounds" 'BEGIN { print t / n }')" \
    "$(awk -v t="$sys" -v n="$rounds" 'BEGIN { print t / n }')" $((peak / 1024))
done
