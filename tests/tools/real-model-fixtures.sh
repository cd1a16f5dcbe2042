#!/usr/bin/env bash
# Readies what the tests with a real model need, in $1: `python` (tests/requirements.txt
# installed), `model.bin` (Whisper base, fetched or converted once into the model cache, see
# fetch_model.py), `vad.bin` (the program's own detection model, made from the silero-vad wheel
# and checked against its pinned SHA-256) and the Japanese recordings short, boundary and long
# with their truth files. Fetching and speaking happen once; a run with everything in place does
# nothing but check.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
python=$("$here/../../scripts/test-python.sh")
ln -sfn "$python" "$out/python"
ln -sfn "$("$python" "$here/fetch_model.py" base)" "$out/model.bin"
ln -sfn "$("$python" "$here/fetch_model.py" silero-v6.2.0)" "$out/vad.bin"
"$python" "$here/make_japanese_fixtures.py" "$out" short boundary long >/dev/null
