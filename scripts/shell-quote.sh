# Sourced by the scripts that show commands as a person would type them.
# quote WORD: WORD as a shell reads it back (in double quotes, or single
# quotes when it holds a character special inside double quotes).
quote() {
  if [[ $1 =~ ^[A-Za-z0-9_@%+=:,./-]+$ ]]; then
    printf '%s' "$1"
  elif [[ $1 != *[\$\`\"\\!]* ]]; then
    printf '"%s"' "$1"
  else
    printf "'%s'" "${1//\'/\'\\\'\'}"
  fi
}
