#!/usr/bin/env bash
# One command to see trawlbox work: installs what is missing, builds the
# binary, starts a private Dovecot on loopback with a handful of sample
# messages (scripts/sample-mail), runs a search, a view and a --range all
# search against it, showing each command and its output, and stops the
# server again.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TRAWLBOX_BUILD_DIR:-build}
sandbox=.sandbox/demo
user=demo
pass=wonderland

step() { printf '\n== %s\n' "$*"; }

step "Installing missing packages (apt-get), if any"
scripts/install-deps.sh

step "Building $build/trawlbox"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target trawlbox -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
echo "built $build/trawlbox"

step "Starting the sandbox POP3 server"
# (Its lines on what to try next are left out: this server stops at the end.)
SANDBOX_USERS=$user SANDBOX_PASSWORD=$pass scripts/sandbox-server.sh -d "$sandbox" -m scripts/sample-mail start \
  | sed "/^try it:/,\$d"
trap 'step "Stopping the sandbox POP3 server"; scripts/sandbox-server.sh -d "$sandbox" stop' EXIT
addr=$(cat "$sandbox/address")
login="$addr,$user,$pass,995"

# The sandbox certificate comes from a CA of its own; trust it for this run.
export SSL_CERT_FILE=$sandbox/tls/ca.crt

. scripts/shell-quote.sh

# run NOTE CMD...: shows the note and the command as it would be typed, then
# its output (standard error included, in order) and exit status.
run() {
  local word shown=""
  for word in "${@:2}"; do shown+="${shown:+ }$(quote "$word")"; done
  printf '\n# %s\n$ %s\n' "$1" "$shown"
  shift
  local status=0
  "$@" 2>&1 || status=$?
  printf '[exit status %d]\n' "$status"
}

step "Running trawlbox against it (port 995: TLS from the first byte)"
printf '\n$ export SSL_CERT_FILE=%s\n' "$(quote "$SSL_CERT_FILE")"
run "search: the UID of the first message with \"invoice\" in its subject or text" \
  "$build/trawlbox" -l "$login" invoice
uid=$("$build/trawlbox" -l "$login" invoice)
run "view: that message's head and first text part" \
  "$build/trawlbox" -l "$login" --action view "$uid"
run "every match, not just the first" \
  "$build/trawlbox" -l "$login" --range all lunch
run "port 110: plain connection upgraded by STLS; all messages from priya" \
  "$build/trawlbox" -l "$addr,$user,$pass,110" --from priya --range all
run "no match: nothing on standard output, exit status 1" \
  "$build/trawlbox" -l "$login" "no such words"
