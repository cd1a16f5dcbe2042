#!/usr/bin/env bash
# scripts/make-vad-model.sh, as a user runs it for a folder of models, with the interpreter of the
# real-model tests: it leaves exactly the detection model the program pins, and nothing else.
#   tests/tools/make_vad_model_test.sh REAL_MODEL_DIR
set -euo pipefail
real=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printed=$(PYTHON=$real/python/bin/python3 "$here/../../scripts/make-vad-model.sh" "$work/models")
[[ $printed == "$work/models/ggml-silero-v6.2.0.bin" ]] || { echo "FAILED: printed $printed"; exit 1; }
cmp "$work/models/ggml-silero-v6.2.0.bin" "$real/vad.bin"
[[ $(ls -A "$work/models") == ggml-silero-v6.2.0.bin ]] || { echo "FAILED: $(ls -A "$work/models")"; exit 1; }
