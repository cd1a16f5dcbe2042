#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds sorafumi and runs it on the given files and links:
#   ./run.sh talk.mp4 https://example.com/video --out ~/文字起こし
# With SORAFUMI_GPU=vulkan, the speech engine is built with its Vulkan backend (into
# build/vulkan; the first build takes some ten minutes more, most of it compiling shaders).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

gpu=${SORAFUMI_GPU:-}
build="$here/build"
deps=()
case $gpu in
  "") ;;
  vulkan) build="$here/build/vulkan" deps=(--vulkan) ;;
  *) echo "SORAFUMI_GPU must be empty or vulkan, not '$gpu'" >&2; exit 2 ;;
esac
"$here/scripts/install-deps.sh" "${deps[@]}"
log="$build/build.log"
mkdir -p "$build"
# Quiet when all goes well; the whole build output, compiler errors included, when it does not.
if ! { cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DSORAFUMI_TESTS=OFF -DSORAFUMI_GPU="$gpu" &&
       cmake --build "$build" --target sorafumi -j "$(nproc 2>/dev/null || echo 2)"; } \
     >"$log" 2>&1; then
  cat "$log" >&2
  echo "build failed (the output above is also in $log)" >&2
  exit 1
fi
exec "$build/sorafumi" "$@"
