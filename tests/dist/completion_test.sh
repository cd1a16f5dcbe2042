#!/usr/bin/env bash
# The completions: in bash, what <TAB> offers after "sorafumi --o", after "--out" (folders
# only), and for a file; zsh reads its completion without an error.
#   tests/dist/completion_test.sh COMPLETION_FOLDER
set -euo pipefail
completions=$(cd "$1" && pwd)
failed=0
fail() { echo "FAILED: $*"; failed=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sub" "$work/two words"
touch "$work/talk.wav" "$work/-intro.wav"
cd "$work"

# offered WORD... : what bash offers for the command line "WORD..." with the cursor at its end.
offered() {
  bash -c 'source "$0"; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _sorafumi
           printf "%s\n" "${COMPREPLY[@]}" | sort' "$completions/sorafumi.bash" "$@"
}
[[ $(offered sorafumi --o) == --out ]] || fail "--o: $(offered sorafumi --o)"
[[ $(offered sorafumi --out "") == $'sub\ntwo words' ]] || fail "--out: $(offered sorafumi --out "")"
[[ $(offered sorafumi --out su) == sub ]] || fail "--out su: $(offered sorafumi --out su)"
[[ $(offered sorafumi t) == $'talk.wav\ntwo words' ]] || fail "t: $(offered sorafumi t)"
[[ $(offered sorafumi --up) == --update-downloader ]] || fail "--up: $(offered sorafumi --up)"
[[ $(offered sorafumi -i) == -intro.wav ]] || fail "-i: $(offered sorafumi -i)"
# What bash-completion itself loads for the command: the completion is registered.
[[ $(bash -c 'source "$0"; complete -p sorafumi' "$completions/sorafumi.bash") == *"-F _sorafumi"* ]] ||
  fail "not registered for sorafumi"

zsh -n "$completions/_sorafumi" || fail "zsh cannot read _sorafumi"
exit $failed
