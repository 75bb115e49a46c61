#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own.
# The layers, and what each may include (its own folder and those below):
#   text/                                  (nothing of ours)
#   net/      text/
#   pop3/     net/ text/
#   mime/     text/
#   cache/    text/
#   core/     text/
#   query/    text/
#   actions/  core/ cache/ query/ pop3/ net/ mime/ text/
#   secrets/  text/
#   cli/      secrets/ actions/ core/ cache/ query/ pop3/ net/ mime/ text/
# tests/, bench/ and fuzz/ may include any layer.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [text]="text"
  [net]="net text"
  [pop3]="pop3 net text"
  [mime]="mime text"
  [cache]="cache text"
  [core]="core text"
  [query]="query text"
  [actions]="actions core cache query pop3 net mime text"
  [secrets]="secrets text"
  [cli]="cli secrets actions core cache query pop3 net mime text"
)

bad=0
for layer in "${!allowed[@]}"; do
  [ -d "$layer" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    target=$(sed -E 's/.*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$rest")
    case " ${allowed[$layer]} " in
      *" $target "*) ;;
      *)
        echo "$file:$line: $layer/ may not include $target/ (a higher or unrelated layer)"
        bad=1
        ;;
    esac
  done < <(grep -Hn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$layer"/*.h "$layer"/*.cpp 2>/dev/null || true)
done
if [ "$bad" -ne 0 ]; then
  echo "layer check failed" >&2
  exit 1
fi
echo "layer check passed"
