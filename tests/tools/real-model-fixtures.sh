#!/usr/bin/env bash
# Readies what the tests with a real model need, in $1: `python` (the virtual environment of
# tests/requirements.txt; the tests run its `python/bin/python3`, since an interpreter knows its
# environment by the path it is started from, never resolved), `model.bin` (Whisper base,
# fetched or converted once into the model cache, see fetch_model.py), `vad.bin` (the program's
# own detection model, made from the silero-vad wheel and checked against its pinned SHA-256)
# tiny's and base's transformers files with what fetch_model.py writes from them
# (NAME-transformers, NAME-python.bin), which the program's own converter is held to, and the
# Japanese recordings short, boundary, chunks3 and long with their truth files. Fetching,
# converting and speaking happen once; a run with everything in place does nothing but check. With
# `turbo` after the folder, it readies what the tests of the default model need besides, once
# the rest is there: `turbo.bin` (large-v3-turbo) and the recording meeting.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
python=$("$here/../../scripts/test-python.sh")
ln -sfn "$(dirname "$(dirname "$python")")" "$out/python"
python=$out/python/bin/python3
if [[ ${2:-} == turbo ]]; then
  ln -sfn "$("$python" "$here/fetch_model.py" large-v3-turbo)" "$out/turbo.bin"
  "$python" "$here/make_japanese_fixtures.py" "$out" meeting >/dev/null
  exit 0
fi
# Every package the tools import, from this interpreter, before anything is fetched with it.
"$python" "$here/check_requirements.py" "$here/../requirements.txt"
ln -sfn "$("$python" "$here/fetch_model.py" base)" "$out/model.bin"
ln -sfn "$("$python" "$here/fetch_model.py" silero-v6.2.0)" "$out/vad.bin"
"$python" "$here/fetch_model.py" tiny --transformers-into "$out"
"$python" "$here/fetch_model.py" base --transformers-into "$out"
"$python" "$here/make_japanese_fixtures.py" "$out" short boundary chunks3 long >/dev/null
