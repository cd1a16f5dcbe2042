#!/usr/bin/env bash
# Makes the program's voice-activity model, ggml-silero-v6.2.0.bin, from its publisher's own
# package on PyPI (silero-vad 6.2.0), for a machine where the place the program downloads it from
# refuses it. The file comes out byte for byte the one the program pins, and is kept only then.
#   scripts/make-vad-model.sh [MODELS_FOLDER]
# MODELS_FOLDER is where the program looks for its models (the default: the models folder of its
# data folder, ${XDG_DATA_HOME:-~/.local/share}/sorafumi/models; on macOS ~/Library/Application
# Support/sorafumi/models). Needs python3 with venv and pip, which fetch numpy and the package
# (the package alone, without its dependencies: torch is not needed). PYTHON names an
# interpreter that has numpy already, in place of a virtual environment made for the run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ $(uname) == Darwin ]]; then
  default_models="$HOME/Library/Application Support/sorafumi/models"
else
  data=${XDG_DATA_HOME:-}
  [[ $data == /* ]] || data=$HOME/.local/share
  default_models=$data/sorafumi/models
fi
models=${1:-$default_models}
name=ggml-silero-v6.2.0.bin
# The program's own pin of the file: its size and SHA-256.
pin=$(grep -A1 "\"$name\"" "$here/../src/speech/speech_models.cpp" | tr -d ' \n' |
  sed -n 's/.*"'"$name"'",\([0-9]*\),"\([0-9a-f]\{64\}\)".*/\1 \2/p')
[[ -n $pin ]] || { echo "make-vad-model.sh: the program pins no $name" >&2; exit 1; }
read -r size digest <<<"$pin"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=${PYTHON:-}
if [[ -z $python ]]; then
  python3 -m venv "$work/venv"
  python=$work/venv/bin/python3
  "$python" -m pip install --quiet --disable-pip-version-check numpy
fi
"$python" -m pip download --quiet --disable-pip-version-check --no-deps --only-binary :all: \
  silero-vad==6.2.0 -d "$work"
"$python" "$here/silero_to_ggml.py" "$work"/silero_vad-6.2.0-*.whl "$work/$name"
made_size=$(wc -c <"$work/$name" | tr -d ' ')
made_digest=$(sha256sum "$work/$name" 2>/dev/null || shasum -a 256 "$work/$name")
if [[ $made_size != "$size" || ${made_digest%% *} != "$digest" ]]; then
  echo "make-vad-model.sh: the converted file is not the pinned $name ($size bytes, SHA-256 $digest): not kept" >&2
  exit 1
fi
mkdir -p "$models"
mv "$work/$name" "$models/$name.partial"
mv "$models/$name.partial" "$models/$name"
echo "$models/$name"
