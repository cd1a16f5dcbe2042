#!/usr/bin/env bash
# Builds the Vulkan variant (into build/vulkan) and checks it on Mesa's software Vulkan device
# (lavapipe), against the CPU build that ./test.sh made in build/: the same documents and the
# same console lines for the same input and generated model, the device named by --version,
# a software device never chosen unless named in GGML_VK_VISIBLE_DEVICES, and a GPU that
# cannot take the model leaving the work to the CPU with one line. Run after ./test.sh:
#   scripts/gpu-check.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

./scripts/install-deps.sh --vulkan --test
cpu="$root/build/sorafumi"
fixtures="$root/build/fixtures"
[[ -x $cpu && -f $fixtures/test-fast-q8_0.bin ]] || {
  echo "no CPU build with its fixtures in build/: run ./test.sh first" >&2
  exit 2
}
werror=OFF
[[ ${CI:-} == true ]] && werror=ON
started=$(date +%s)
cmake -S . -B build/vulkan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORAFUMI_GPU=vulkan \
  -DSORAFUMI_TESTS=OFF -DSORAFUMI_WERROR=$werror >/dev/null
cmake --build build/vulkan --target sorafumi -j "$(nproc)" >/dev/null
gpu="$root/build/vulkan/sorafumi"
echo "Vulkan build ready after $(($(date +%s) - started)) s"

source "$root/scripts/lib/checks.sh"
# run NAME PROGRAM [VAR=VALUE...] -- ARGS: the program in an environment of its own; its
# console, without the seconds of the completion line and the run's own folder, in NAME.txt.
run() {
  local name=$1 program=$2
  shift 2
  local vars=()
  while [[ $1 != -- ]]; do vars+=("$1"); shift; done
  shift
  env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_STATE_HOME="$work/state-$name" \
    SORAFUMI_MODEL="$fixtures/test-fast-q8_0.bin" SORAFUMI_VAD_MODEL="$fixtures/test-vad.bin" \
    "${vars[@]}" "$program" "$@" --out "$work/$name" >"$work/$name.raw" 2>"$work/$name.err" ||
    fail "$name ended with status $?"
  [[ -s $work/$name.err ]] && fail "$name wrote to standard error: $(head -3 "$work/$name.err")"
  sed -e 's/行・[0-9]*秒）$/行・N秒）/' -e "s|$work/$name/|OUT/|" "$work/$name.raw" >"$work/$name.txt"
}
# same NAME1 NAME2 DOCUMENT: the two runs wrote the same console lines and the same document.
same() {
  cmp -s "$work/$1.txt" "$work/$2.txt" || fail "$1 and $2 printed different lines:
$(diff "$work/$1.txt" "$work/$2.txt")"
  cmp -s "$work/$1/$3" "$work/$2/$3" || fail "$1 and $2 wrote different documents"
  echo "$1 against $2: a document of $(grep -c '^\[' "$work/$1/$3") phrase lines, the same on both"
}

version=$(env -i PATH=/usr/bin:/bin HOME="$work/home" GGML_VK_VISIBLE_DEVICES=0 "$gpu" --version)
echo "$version"
[[ $version == *"; GPU: Vulkan, llvmpipe"* ]] || fail "--version does not name the Vulkan device"
version=$(env -i PATH=/usr/bin:/bin HOME="$work/home" "$gpu" --version)
echo "$version"
# Without it, the device is the CPU build's, CPU variant and all.
cpu_version=$(env -i PATH=/usr/bin:/bin HOME="$work/home" "$cpu" --version)
[[ ${version##*; } == "${cpu_version##*; }" && $version == *"; CPU"* ]] ||
  fail "a software device was chosen without being asked for ($cpu_version on the CPU build)"

cp "$fixtures/speech_ja.wav" "$work/talk.wav"
ffmpeg -nostdin -hide_banner -loglevel error -stream_loop -1 -i "$fixtures/speech_ja.wav" \
  -t 600 -c:a pcm_s16le "$work/ten.wav"

run cpu-talk "$cpu" -- "$work/talk.wav"
run gpu-talk "$gpu" GGML_VK_VISIBLE_DEVICES=0 -- "$work/talk.wav"
same cpu-talk gpu-talk talk_文字起こし.md

run cpu-ten "$cpu" -- "$work/ten.wav"
t0=$(date +%s)
run gpu-ten "$gpu" GGML_VK_VISIBLE_DEVICES=0 -- "$work/ten.wav"
echo "ten minutes on lavapipe: $(($(date +%s) - t0)) s"
same cpu-ten gpu-ten ten_文字起こし.md

# A device whose buffers are too small for the model: the CPU does the work, said once.
run gpu-small "$gpu" GGML_VK_VISIBLE_DEVICES=0 GGML_VK_FORCE_MAX_ALLOCATION_SIZE=100000 -- \
  "$work/talk.wav"
notice="  GPU（Vulkan、llvmpipe"
[[ $(head -1 "$work/gpu-small.txt") == "$notice"*"CPU で文字にします" ]] ||
  fail "no line says that the CPU does the work: $(head -1 "$work/gpu-small.txt")"
tail -n +2 "$work/gpu-small.txt" >"$work/gpu-small-lines.txt"
cmp -s "$work/gpu-small-lines.txt" "$work/cpu-talk.txt" || fail "the CPU's work differs"

# The Vulkan build's own package, sorafumi-vulkan, needing the Vulkan loader.
./scripts/install-check.sh build/vulkan || fail "the Vulkan build's installation or package"

finish "all GPU checks passed in $(($(date +%s) - started)) s"
