#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and run sorafumi; with --test, also
# what only the tests need; with --vulkan, what the Vulkan build needs (and, with --test too,
# Mesa's software Vulkan device to test it on). Idempotent: when everything is present it
# installs nothing and prints nothing.
#   scripts/install-deps.sh                 # build and run (run.sh)
#   scripts/install-deps.sh --test          # build, run and test (test.sh)
#   scripts/install-deps.sh --vulkan        # the Vulkan build (SORAFUMI_GPU=vulkan ./run.sh)
#   scripts/install-deps.sh --vulkan --test # and its check (scripts/gpu-check.sh)
#   scripts/install-deps.sh --emulation     # processors emulated (install-check.sh --emulated)
#   scripts/install-deps.sh --batch         # many machines (scripts/parallel-check.sh)
set -euo pipefail

# To build and run: the compiler and build tools, npm (whisper.cpp's source comes from a pinned
# npm package), the libraries, ffmpeg, which converts every input, scdoc for the manual page,
# ccache, which keeps compiled objects for the next build of the same sources, and nlohmann's JSON
# library, which reads models in the transformers format.
packages=(
  build-essential cmake ninja-build pkg-config ca-certificates
  nodejs npm
  libcurl4-openssl-dev libssl-dev libsndfile1-dev libopenblas-dev nlohmann-json3-dev
  ffmpeg scdoc ccache
)
test=false vulkan=false emulation=false batch=false
for arg in "$@"; do
  case $arg in
    --test) test=true ;;
    --vulkan) vulkan=true ;;
    --emulation) emulation=true ;;
    --batch) batch=true ;;
    *) echo "usage: scripts/install-deps.sh [--test] [--vulkan] [--emulation] [--batch]" >&2; exit 2 ;;
  esac
done
# To test: GoogleTest; Debian's yt-dlp as the real downloader against a local server;
# espeak-ng for the speech fixtures; clang-format and git for the format check; man-db to
# check the manual page, bash-completion and zsh for the completions; dpkg-dev and file to
# make the Debian package, lintian to hold it to Debian's rules; tmux, a terminal emulator
# whose screen the live line's tests read; exfat-fuse and exfatprogs, an exFAT disk image (a USB
# stick's file system: names in any letter case are one, times in whole seconds) that the
# document and model tests mount; clang with its runtime libraries (libFuzzer, the sanitizers)
# for the fuzz targets of tests/fuzz.
# Open JTalk with its dictionary and a voice (in Debian's contrib section) speaks the sentences
# of the tests with a real model, MeCab with the IPA dictionary reads transcripts back as kana,
# and python3-venv holds the Python packages of those tests (scripts/test-python.sh). cmark,
# CommonMark's reference implementation, shows how a document renders.
if $test; then
  packages+=(libgtest-dev yt-dlp espeak-ng clang-format git man-db bash-completion zsh dpkg-dev tmux
    file lintian exfat-fuse exfatprogs clang libclang-rt-14-dev
    open-jtalk open-jtalk-mecab-naist-jdic hts-voice-nitech-jp-atr503-m001 mecab mecab-ipadic-utf8
    python3-venv cmark)
fi
# The Vulkan build: the loader and headers, the shader compiler and the SPIR-V headers its
# shaders are built with. Tested on Mesa's software device (lavapipe).
if $vulkan; then
  packages+=(libvulkan-dev glslc spirv-headers)
  $test && packages+=(mesa-vulkan-drivers)
fi

# User-mode emulation of older x86-64 processors, to run the program as they would.
$emulation && packages+=(qemu-user)

# A batch over many machines as README prints it: GNU parallel and rsync, ssh servers for the
# workers, Debian's yt-dlp as their downloader, python3 to serve it and a recording on 127.0.0.1.
$batch && packages+=(parallel rsync openssh-server openssh-client yt-dlp python3)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node and npm may come from elsewhere than Debian (the CI image has its own); a working npm is enough.
if command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]+"${missing[@]}"}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# The voice is in contrib, which a default Debian 12 installation does not list.
if [[ " ${missing[*]} " == *" hts-voice-nitech-jp-atr503-m001 "* ]] &&
   ! grep -rqs contrib /etc/apt/sources.list /etc/apt/sources.list.d/; then
  printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm" \
    "Components: contrib" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
    $sudo tee /etc/apt/sources.list.d/debian-contrib.sources >/dev/null
fi
if ! $sudo apt-get update -qq ||
   ! $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  echo "could not install: ${missing[*]} (apt-get failed; see its message above)" >&2
  exit 1
fi
