#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test sorafumi.
# Idempotent: when everything is present it installs nothing and prints nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  nodejs npm
  libcurl4-openssl-dev libssl-dev libsndfile1-dev uuid-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg yt-dlp espeak-ng python3 clang-format
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node and npm may come from elsewhere than Debian (the CI image has its own); a working npm is enough.
if command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
command -v python3 >/dev/null 2>&1 && missing=("${missing[@]/python3/}")

list=()
for p in "${missing[@]+"${missing[@]}"}"; do [[ -n $p ]] && list+=("$p"); done
[[ ${#list[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
echo "installing: ${list[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${list[@]}" >/dev/null
