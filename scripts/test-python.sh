#!/usr/bin/env bash
# Prints the path of a Python with the packages of tests/requirements.txt, made if missing: a
# virtual environment outside the checkout ($XDG_CACHE_HOME/sorafumi/test-python, else
# ~/.cache/sorafumi/test-python), filled from PyPI, and made again when the requirements change.
# With "voices", the same for tests/voices-requirements.txt (the benchmarks' neural voices), in
# test-python-voices.
set -euo pipefail
suffix=${1:+-$1}
requirements=$(cd "$(dirname "$0")/.." && pwd)/tests/${1:+$1-}requirements.txt
cache=${XDG_CACHE_HOME:-}
[[ $cache == /* ]] || cache=$HOME/.cache
venv=$cache/sorafumi/test-python$suffix
want=$(sha256sum "$requirements" | cut -d' ' -f1)
if [[ ! -x $venv/bin/python3 || $(cat "$venv/requirements.sha256" 2>/dev/null) != "$want" ]]; then
  rm -rf "$venv"
  python3 -m venv "$venv" >&2
  "$venv/bin/python3" -m pip install --quiet --disable-pip-version-check -r "$requirements" >&2
  echo "$want" >"$venv/requirements.sha256"
fi
echo "$venv/bin/python3"
