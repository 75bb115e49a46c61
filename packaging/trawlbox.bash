# bash completion for trawlbox: options, the values of --action, --range and
# --out, the operators of --query, and file names after -c/--config,
# -w/--write and --token.

# _trawlbox_long NAME: the long option that NAME (typed after "--") stands
# for, as trawlbox matches it: the name itself, or the one name holding it.
_trawlbox_long() {
  local name hit="" count=0
  for name in help version config login action from to subject uid range write verbose maxsize bearer netrc eval \
    token query out; do
    if [[ $name == "$1" ]]; then
      printf '%s' "$name"
      return
    fi
    if [[ $name == *"$1"* ]]; then
      hit=$name
      count=$((count + 1))
    fi
  done
  [[ $count -eq 1 ]] && printf '%s' "$hit"
}

# _trawlbox_wants WORD: the option whose value is the next word after WORD
# (empty when there is none): a long name without "=value", or a group of
# short letters whose first value-taking letter comes last ("-vc").
_trawlbox_wants() {
  local word=$1 i letter
  case $word in
    --*=*) return ;;
    --?*) _trawlbox_long "${word#--}" ;;
    -?*)
      for ((i = 1; i < ${#word}; i++)); do
        letter=${word:i:1}
        case $letter in
          [acflmrstuw])
            if ((i == ${#word} - 1)); then
              case $letter in
                a) printf action ;; c) printf config ;; f) printf from ;; l) printf login ;;
                m) printf maxsize ;; r) printf range ;; s) printf subject ;; t) printf to ;;
                u) printf uid ;; w) printf write ;;
              esac
            fi
            return ;;
        esac
      done ;;
  esac
}

_trawlbox() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev="" option
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # "--range=al" reaches us as "--range" "=" "al" (or "--range" "=").
  if [[ $cur == "=" ]]; then
    cur=""
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()

  option=$(_trawlbox_wants "$prev")
  case $option in
    action) COMPREPLY=($(compgen -W "find view delete" -- "$cur")); return ;;
    range) COMPREPLY=($(compgen -W "first all" -- "$cur")); return ;;
    out) COMPREPLY=($(compgen -W "uid tsv json" -- "$cur")); return ;;
    query)
      # The operators, at the start of the last word of the expression.
      local word=${cur##* } before=${cur% *} IFS=$'\n'
      [[ $before == "$cur" ]] && before="" || before="$before "
      COMPREPLY=($(IFS=$' \t\n' compgen -P "$before" -W "from: to: cc: subject: body: header: after: before: older_than:
        newer_than: larger: smaller: has:attachment filename: type: OR NOT" -- "$word"))
      compopt -o nospace 2>/dev/null
      return ;;
    config | write | token)
      compopt -o filenames 2>/dev/null
      local IFS=$'\n'
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    ?*) return ;;  # a login, a text, a UID, a size or a command: nothing to offer
  esac

  case $cur in
    --*)
      COMPREPLY=($(compgen -W "--action --bearer --config --eval --from --help --login --maxsize --netrc
        --out --query --range --subject --to --token --verbose --version --write" -- "$cur")) ;;
    -*)
      COMPREPLY=($(compgen -W "-a -c -d -f -h -l -m -r -s -t -v -w --action --bearer --config --eval
        --from --help --login --maxsize --netrc --out --query --range --subject --to --token --verbose
        --version --write" -- "$cur")) ;;
  esac
}

complete -F _trawlbox trawlbox
