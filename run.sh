#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds sorafumi and runs it on the given files and links:
#   ./run.sh talk.mp4 https://example.com/video --out ~/文字起こし
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

"$here/scripts/install-deps.sh"
log="$here/build/build.log"
mkdir -p "$here/build"
# Quiet when all goes well; the whole build output, compiler errors included, when it does not.
if ! { cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DSORAFUMI_TESTS=OFF &&
       cmake --build "$here/build" --target sorafumi -j "$(nproc 2>/dev/null || echo 2)"; } \
     >"$log" 2>&1; then
  cat "$log" >&2
  echo "build failed (the output above is also in $log)" >&2
  exit 1
fi
exec "$here/build/sorafumi" "$@"
