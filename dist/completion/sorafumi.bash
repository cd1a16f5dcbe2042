# bash completion for sorafumi: the options, folders after --out, files and folders otherwise.
_sorafumi() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [[ $prev == --out ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    return
  fi
  COMPREPLY=()
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--out --setup --update-downloader --help --version' \
      -- "$cur")
  fi
  # Files (names beginning with "-" among them) and folders to reach them.
  local files
  mapfile -t files < <(compgen -f -- "$cur")
  COMPREPLY+=("${files[@]}")
}
complete -o filenames -F _sorafumi sorafumi
