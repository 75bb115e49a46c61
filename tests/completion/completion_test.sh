#!/usr/bin/env bash
# The bash completion of trawlbox (the script given as the argument): what
# it offers after a table of typed command lines.
set -uo pipefail
export LC_ALL=C
source "$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch a.cfg b.cfg "with space.cfg"

failed=0
# check EXPECTED WORD...: completing the last WORD (after "trawlbox") offers
# EXPECTED, the sorted offers joined by "|".
check() {
  local expected=$1
  shift
  COMP_WORDS=(trawlbox "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _trawlbox
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd'|')
  if [[ $got != "$expected" ]]; then
    echo "FAIL: trawlbox $* -> [$got], expected [$expected]"
    failed=1
  fi
}

all_long="--action|--bearer|--config|--eval|--from|--help|--login|--maxsize|--netrc|--out|--query|--range|--subject|--to|--token|--verbose|--version|--write"
files="a.cfg|b.cfg|with space.cfg"
check "--range" --ran
check "--verbose|--version" --ver
check "$all_long" --
check "$all_long|-a|-c|-d|-f|-h|-l|-m|-r|-s|-t|-v|-w" -
# The values of --action and --range, after any form of the option.
check "delete|find|view" --action ""
check "view" -a v
check "delete|find|view" --act ""
check "delete|find|view" --tion ""
check "all|first" --range ""
check "all" -r a
check "all|first" -dr ""
check "all|first" --range "="
check "first" --range = f
# The forms of --out, and the operators of --query at the last word.
check "json|tsv|uid" --out ""
check "json" --ou j
check "after:" --query af
check "from:a after:" --query "from:a af"
check "NOT" --qu N
check "newer_than:" --qu n
# File names after the config and write options, spaces kept.
check "$files" -c ""
check "$files" --config ""
check "$files" -vw ""
check "$files" --write ""
check "with space.cfg" -w wi
check "$files" --token ""
check "$files" --tok ""
# Values that have nothing to offer, and flags.
check "" -l ""
check "" --login ""
check "" -f ""
check "" -m20 ""
check "" -hm20 ""
check "" --e ""
check "" --verbose ""
check "" --eval ""
check "" --netrc ""
check "--netrc" --net
check "--to|--token" --to
check "" invoice
check "" --range=all ""
exit $failed
