# bash completion for sorafumi: the options, folders after --out, --stage and --place, the model
# sizes (or a file or folder) after --model, files and folders otherwise;
# after "--" everything is a file, as it is for the program.
_sorafumi() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local files word
  COMPREPLY=()
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    if [[ $word == -- ]]; then
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return
    fi
  done
  if [[ $prev == --out || $prev == --stage || $prev == --place ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    return
  fi
  if [[ $prev == --model ]]; then
    mapfile -t COMPREPLY < <(compgen -W 'tiny base small medium large-v3-turbo large-v3-turbo-q8_0
      medium-q8_0 small-q8_0' -- "$cur")
    mapfile -t files < <(compgen -f -- "$cur")
    COMPREPLY+=("${files[@]}")
    return
  fi
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--out --stage --place --model --models --setup
      --update-downloader --help --version' -- "$cur")
  fi
  # Files (names beginning with "-" among them) and folders to reach them.
  mapfile -t files < <(compgen -f -- "$cur")
  COMPREPLY+=("${files[@]}")
}
complete -o filenames -F _sorafumi sorafumi
