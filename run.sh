#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds sorafumi and runs it on the given files and links:
#   ./run.sh talk.mp4 https://example.com/video --out ~/文字起こし
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" --target sorafumi -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
exec "$here/build/sorafumi" "$@"
