#!/usr/bin/env bash
# The completions: in bash, what <TAB> offers after "sorafumi --o", after "--out" (folders
# only), after "--model" (the sizes, files and folders), for a file, and after "--" (files only, as the program reads them); in zsh, read
# without an error, what <TAB> completes on a real interactive line, "--" among it.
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
[[ $(offered sorafumi --st) == --stage ]] || fail "--st: $(offered sorafumi --st)"
[[ $(offered sorafumi --place "") == $'sub\ntwo words' ]] ||
  fail "--place: $(offered sorafumi --place "")"
[[ $(offered sorafumi --stage su) == sub ]] || fail "--stage su: $(offered sorafumi --stage su)"
[[ $(offered sorafumi -i) == -intro.wav ]] || fail "-i: $(offered sorafumi -i)"
[[ $(offered sorafumi --mo) == $'--model\n--models' ]] || fail "--mo: $(offered sorafumi --mo)"
[[ $(offered sorafumi --model sm) == $'small\nsmall-q8_0' ]] ||
  fail "--model sm: $(offered sorafumi --model sm)"
[[ $(offered sorafumi --model su) == sub ]] || fail "--model su: $(offered sorafumi --model su)"
# After "--" every word is an input: no options, and "--out" names a file, not a folder.
[[ $(offered sorafumi -- -) == -intro.wav ]] || fail "-- -: $(offered sorafumi -- -)"
[[ -z $(offered sorafumi -- --o) ]] || fail "-- --o: $(offered sorafumi -- --o)"
[[ $(offered sorafumi -- --out t) == $'talk.wav\ntwo words' ]] ||
  fail "-- --out t: $(offered sorafumi -- --out t)"
# What bash-completion itself loads for the command: the completion is registered.
[[ $(bash -c 'source "$0"; complete -p sorafumi' "$completions/sorafumi.bash") == *"-F _sorafumi"* ]] ||
  fail "not registered for sorafumi"

zsh -n "$completions/_sorafumi" || fail "zsh cannot read _sorafumi"
# zsh_line WORDS: the command line "sorafumi WORDS" after one <TAB> in an interactive zsh on a
# pseudo-terminal that loads only this completion; a widget bound to ^X prints the line.
# `timeout` only guards against a line that never comes.
line_zsh=$(
  cat <<'ZSH'
zmodload zsh/zpty
zpty -b z zsh -f -i
zpty -w z "PS1='> '; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
# The printed marker is split in the command, so that its echo does not end the read.
zpty -w z 'shown() { zle -I; print -r -- "LINE<$BUFFER>""END" }; zle -N shown; bindkey ^X shown'
zpty -w -n z "sorafumi $2"$'\t\x18'
zpty -r z out '*>END*'
zpty -d z
print -r -- "${${out##*LINE<}%%>END*}"
ZSH
)
zsh_line() { timeout 60 zsh -f -c "$line_zsh" zsh_line "$completions" "$1"; }
# WORDS|the line after <TAB>; after "--" neither options nor --out's folders.
for case in '--o|sorafumi --out ' '--out t|sorafumi --out two\ words/' '-- --o|sorafumi -- --o' \
  '--pl|sorafumi --place ' '--place t|sorafumi --place two\ words/' \
  '-- -|sorafumi -- -intro.wav ' '-- --out t|sorafumi -- --out t'; do
  line=$(zsh_line "${case%%|*}") || fail "zsh, ${case%%|*}: no line"
  [[ $line == "${case#*|}" ]] || fail "zsh, ${case%%|*}: [$line], not [${case#*|}]"
done
exit $failed
