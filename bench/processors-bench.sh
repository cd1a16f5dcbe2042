#!/usr/bin/env bash
# The whole program on one recording by the number of processors it is given, alone and with a
# busy neighbour (a `yes` pinned to the first of its processors, as a browser or a video call
# takes a share of one): wall time, CPU time, peak memory and the document's lines, with a
# large-v3-turbo-shaped q8_0 model that speaks (bench/lib.sh) and the test detector (which hears
# every sound as speech, so the recording's pauses end its spans). Run by hand:
#
#   bench/processors-bench.sh [BUILD_DIR] [SECONDS] [COUNT...]
#
# SECONDS: the recording's length (default 600: one chunk of ten minutes). COUNT: processor
# counts to give it (default 2, and 8 and 15 where the machine has them). BENCH_BASE=OTHER_BUILD
# runs another build the same way beside it, alternating which goes first, and gives the ratio
# of the wall times. BENCH_NEIGHBOUR=no leaves out the runs with a neighbour.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
source "$here/lib.sh"
build=$(cd "${1:-$source_dir/build}" && pwd)
seconds=${2:-600}
shift $(($# > 2 ? 2 : $#))
counts=("$@")
if ((${#counts[@]} == 0)); then
  counts=(2)
  (($(nproc) >= 8)) && counts+=(8)
  (($(nproc) >= 15)) && counts+=(15)
fi
base=${BENCH_BASE:+$(cd "$BENCH_BASE" && pwd)}
neighbours=(no yes)
[[ ${BENCH_NEIGHBOUR:-yes} == no ]] && neighbours=(no)
work=$(bench_work "$build")
cmake --build "$build" --target sorafumi make_test_model make_fixtures -- -j"$(nproc)" >/dev/null 2>&1 ||
  cmake --build "$build" --target sorafumi make_test_model -- -j"$(nproc)" >/dev/null
model=$(speaking_model "$build" "$work")
vad=$build/fixtures/test-vad.bin
[[ -f $vad ]] || "$build/tests/make_test_model" --vad --out "$vad" >/dev/null
wav=$(speech_wav "$work" "$seconds")
runs=$work/processors
mkdir -p "$runs"

# one NAME BUILD COUNT NEIGHBOUR: the program of BUILD on the recording, pinned to processors 0 to
# COUNT-1, in an environment of its own and with a state folder of its own (nothing resumed);
# prints "wall cpu peak-MB lines".
one() {
  local name=$1 program=$2/sorafumi count=$3 neighbour=$4 busy=""
  rm -rf "$runs/$name"
  mkdir -p "$runs/$name"
  if [[ $neighbour == yes ]]; then
    taskset -c 0 yes >/dev/null &
    busy=$!
  fi
  taskset -c "0-$((count - 1))" /usr/bin/time -f "%e %U %S %M" -o "$runs/$name/time" \
    env -i PATH=/usr/bin:/bin HOME="$runs/$name/home" XDG_STATE_HOME="$runs/$name/state" \
    TMPDIR="$runs/$name" SORAFUMI_MODEL="$model" SORAFUMI_VAD_MODEL="$vad" \
    "$program" --out "$runs/$name/out" "$wav" >"$runs/$name/console" ||
    { [[ -n $busy ]] && kill "$busy"; echo "$name failed:" >&2; cat "$runs/$name/console" >&2; exit 1; }
  [[ -n $busy ]] && { kill "$busy"; wait "$busy" 2>/dev/null || true; }
  awk -v lines="$(grep -c '^\[' "$runs/$name/out/"*_文字起こし.md)" \
    '{ printf "%.1f %.1f %.0f %d", $1, $2 + $3, $4 / 1024, lines }' "$runs/$name/time"
}

cat "$model" >/dev/null
echo "recording: $seconds s of speech; model: $(basename "$model"); machine: $(nproc) processors"
printf '| processors | neighbour | wall s | CPU s | peak MB | lines |%s\n' \
  "${base:+ base wall s | base CPU s | base peak MB | base lines | wall ratio |}"
printf '|---|---|---|---|---|---|%s\n' "${base:+---|---|---|---|---|}"
round=0
for count in "${counts[@]}"; do
  for neighbour in "${neighbours[@]}"; do
    round=$((round + 1))
    if [[ -n $base ]] && ((round % 2 == 0)); then
      other=$(one "base-$count-$neighbour" "$base" "$count" "$neighbour")
      this=$(one "this-$count-$neighbour" "$build" "$count" "$neighbour")
    else
      this=$(one "this-$count-$neighbour" "$build" "$count" "$neighbour")
      [[ -n $base ]] && other=$(one "base-$count-$neighbour" "$base" "$count" "$neighbour")
    fi
    read -r wall cpu peak lines <<<"$this"
    row="| $count | $neighbour | $wall | $cpu | $peak | $lines |"
    if [[ -n $base ]]; then
      read -r bwall bcpu bpeak blines <<<"$other"
      row+=" $bwall | $bcpu | $bpeak | $blines | $(awk -v a="$wall" -v b="$bwall" 'BEGIN { printf "%.2f", a / b }') |"
    fi
    echo "$row"
  done
done
