#!/usr/bin/env bash
# A private Dovecot POP3 server on a loopback address, for the end-to-end
# tests, the demo and the search benchmark. It never touches the system's
# Dovecot service: the instance has its own configuration, base_dir,
# state_dir, log and name, all under the instance directory, and listens on a
# free 127.0.0.N.
#
#   scripts/sandbox-server.sh [OPTIONS] start [USER...]
#   scripts/sandbox-server.sh [-d DIR] stop
#   scripts/sandbox-server.sh [-d DIR] reset [USER...]   restore mailboxes
#   scripts/sandbox-server.sh [-d DIR] add USER FILE...   deliver messages
#               (each gets the next UID, as new mail does)
#   scripts/sandbox-server.sh [-d DIR] remove USER N...   take fixture message
#               N out of USER's mailbox (the others keep their UIDs)
#   scripts/sandbox-server.sh [-d DIR] status | address
#
# Options:
#   -d DIR      the instance directory (default .sandbox/default in the
#               source tree)
#   -m MAILDIR  the messages, *.eml (default tests/e2e/mail), loaded anew at
#               each start (and by reset) in name order into every mailbox
#               with fixed UIDs: message n gets the UID
#               printf '%08x%08x' n 1700000000 (000000016553f100 for the first)
#   -k HOMES    serve ready Maildirs instead, in place: user U's mailbox is
#               HOMES/U (a Maildir with its dovecot-uidlist). Nothing is
#               copied, and Dovecot's index files stay in the Maildir between
#               starts, so a large mailbox is indexed once. No reset.
#   -a ADDR     listen on ADDR (default: the first free 127.0.0.N from .10)
#   -p PORT     the plain port, with STLS (default 110; 0: none)
#   -t PORT     the TLS port, TLS from the first byte (default 995; 0: none)
#   -c TLSDIR   sign the server certificate with the CA of TLSDIR (ca.crt,
#               ca.key) instead of a new one, and when TLSDIR also holds
#               server.key, keep that key: two instances then prove the
#               same CA, or the same server key, to a client
#   -b          also take OAuth 2.0 logins (OAUTHBEARER, XOAUTH2): an oauth2
#               passdb asks a small HTTP server on 127.0.0.1
#               (scripts/sandbox-introspect.py) about each token; it accepts
#               the token of DIR/bearer-token, for the first user only
#
# DIR receives:
#   address        the listen address
#   tls/ca.crt     the CA that signed the server certificate (trust it with
#                  SSL_CERT_FILE=DIR/tls/ca.crt)
#   tls/server.crt, tls/server.key  that certificate (it names 127.0.0.1)
#   users          user:password pairs, one a line (plaintext, so APOP works)
#   log/dovecot.log
#   bearer-token   with -b: the one token accepted (a new one at each start)
#   bearer-issued  with -b: more accepted tokens, "TOKEN USER" lines, written
#                  by the token endpoints of the tests; it belongs to the user
#                  who ran sudo, if any
#   log/introspect.log  with -b: one line per token looked at
# Users (the arguments of start, else SANDBOX_USERS, default alice
# del1..del6 stls tls cache) share the password SANDBOX_PASSWORD (default
# wonderland). SANDBOX_AUTH lists the login mechanisms (default "plain
# apop"; "plain" offers no APOP). Needs root (re-runs itself with sudo).
set -euo pipefail

src_dir=$(cd "$(dirname "$0")/.." && pwd)
args=("$@")
dir=${SANDBOX_DIR:-$src_dir/.sandbox/default}
mail=${SANDBOX_MAIL:-$src_dir/tests/e2e/mail}
homes=""
listen_addr=""
plain_port=110
tls_port=995
# Mailbox users: alice is read by the searches; the others exist so that
# delete tests each have a mailbox of their own, stls and tls let the
# protocol tests find their own logins in the log, and cache is changed
# between the runs of the head cache tests.
users=${SANDBOX_USERS:-"alice del1 del2 del3 del4 del5 del6 stls tls cache"}
password=${SANDBOX_PASSWORD:-wonderland}
auth=${SANDBOX_AUTH:-"plain apop"}
uidvalidity=1700000000

die() { echo "sandbox-server: $*" >&2; exit 1; }

. "$src_dir/scripts/shell-quote.sh"

bearer=""
ca_from=""
lock_session=no

while getopts "d:m:k:a:p:t:c:bL" opt; do
  case $opt in
    d) dir=$OPTARG ;;
    m) mail=$OPTARG ;;
    k) homes=$OPTARG ;;
    a) listen_addr=$OPTARG ;;
    p) plain_port=$OPTARG ;;
    t) tls_port=$OPTARG ;;
    c) ca_from=$(cd "$OPTARG" && pwd) ;;
    b) bearer=1 ;;
    L) lock_session=yes ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
cmd=${1:-}
[ $# -gt 0 ] && shift
[[ $plain_port =~ ^[0-9]+$ && $tls_port =~ ^[0-9]+$ ]] || die "ports are numbers"
[ "$plain_port" != 0 ] || [ "$tls_port" != 0 ] || die "no port to serve"

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

# The listeners to check, and how start describes them.
ports=()
described=()
if [ "$plain_port" != 0 ]; then ports+=("$plain_port"); described+=("$plain_port STLS"); fi
if [ "$tls_port" != 0 ]; then ports+=("$tls_port"); described+=("$tls_port TLS"); fi
port_list=$(IFS=/; echo "${ports[*]}")
port_text=$(printf '%s, ' "${described[@]}"); port_text=${port_text%, }

need_root() {
  # Ports 110 and 995 and the chrooted mail processes need root.
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "must run as root (ports 110/995)"
    exec sudo SANDBOX_USERS="$users" SANDBOX_PASSWORD="$password" SANDBOX_AUTH="$auth" \
      SANDBOX_DIR="$dir" SANDBOX_MAIL="$mail" "$0" "${args[@]}"
  fi
}

dovecot_bin() {
  if ! command -v dovecot >/dev/null && [ ! -x /usr/sbin/dovecot ]; then
    echo "sandbox-server: installing dovecot-core dovecot-pop3d" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends dovecot-core dovecot-pop3d >/dev/null
  fi
  command -v dovecot 2>/dev/null || echo /usr/sbin/dovecot
}

running_pid() {
  local pid
  [ -f "$dir/master.pid" ] || return 1
  pid=$(cat "$dir/master.pid")
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
}

# port_free ADDR PORT: nothing listens there (binding succeeds).
port_free() {
  python3 - "$1" "$2" <<'PY'
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
try:
    s.bind((sys.argv[1], int(sys.argv[2])))
except OSError:
    sys.exit(1)
PY
}

# port_open ADDR PORT: something accepts connections there.
port_open() {
  python3 - "$1" "$2" <<'PY'
import socket, sys
try:
    socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=0.5).close()
except OSError:
    sys.exit(1)
PY
}

# ports_are FREE|OPEN ADDR: every listener's port at ADDR is free / open.
ports_are() {
  local check=port_$1 addr=$2 p
  for p in "${ports[@]}"; do "$check" "$addr" "$p" || return 1; done
}

make_tls() {
  local addr=$1 t=$dir/tls
  rm -rf "$t"; mkdir -p "$t"
  if [ -n "$ca_from" ]; then
    cp "$ca_from/ca.crt" "$ca_from/ca.key" "$t/"
  else
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$t/ca.key" -out "$t/ca.crt" -days 30 -subj "/CN=trawlbox sandbox CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
      2>/dev/null
  fi
  if [ -n "$ca_from" ] && [ -f "$ca_from/server.key" ]; then
    cp "$ca_from/server.key" "$t/server.key"
    openssl req -new -key "$t/server.key" -out "$t/server.csr" -subj "/CN=localhost" 2>/dev/null
  else
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$t/server.key" -out "$t/server.csr" -subj "/CN=localhost" 2>/dev/null
  fi
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    "$addr" >"$t/server.ext"
  openssl x509 -req -in "$t/server.csr" -CA "$t/ca.crt" -CAkey "$t/ca.key" -CAcreateserial \
    -out "$t/server.crt" -days 30 -extfile "$t/server.ext" 2>/dev/null
  chmod 600 "$t/ca.key" "$t/server.key"
  # The token endpoints of the tests serve the same certificate.
  [ -z "${SUDO_UID:-}" ] || chown "$SUDO_UID" "$t/server.key"
  chmod 644 "$t/ca.crt" "$t/server.crt"
}

# fill_mailbox USER: a fresh Maildir with every message of $mail, in name
# order, and a uid list that fixes numbers and UIDs.
fill_mailbox() {
  local user=$1 md=$dir/home/$1/Maildir n=0 f base
  rm -rf "$dir/home/$user"
  mkdir -p "$md/cur" "$md/new" "$md/tmp"
  local list=()
  for f in "$mail"/*.eml; do
    [ -e "$f" ] || continue
    n=$((n + 1))
    base="$((uidvalidity + n)).M${n}P1.trawlbox-sandbox"
    # Maildir messages use bare LF line ends; Dovecot sends CR LF.
    tr -d '\r' <"$f" >"$md/cur/$base:2,S"
    list+=("$n :$base")
  done
  {
    printf '3 V%s N%s G%032x\n' "$uidvalidity" "$((n + 1))" "$uidvalidity"
    [ ${#list[@]} -eq 0 ] || printf '%s\n' "${list[@]}"
  } >"$md/dovecot-uidlist"
  chown -R nobody:nogroup "$dir/home/$user"
  chmod -R u+rwX,go-rwx "$dir/home/$user"
}

# Dovecot cuts some settings at spaces (a userdb's home, a passdb's file)
# and a socket path at 108 bytes, so its configuration names the instance
# directory (and HOMES) through short links in a folder of its own in /tmp,
# made for each start and removed by stop. $links is that folder.
make_links() {
  remove_links
  links=$(mktemp -d /tmp/trawlbox-sandbox.XXXXXX)
  chmod 755 "$links"
  ln -s "$dir" "$links/i"
  [ -z "$homes" ] || ln -s "$homes" "$links/k"
  echo "$links" >"$dir/links"
}

remove_links() {
  local a
  [ -f "$dir/links" ] || return 0
  a=$(cat "$dir/links")
  case $a in /tmp/trawlbox-sandbox.??????) rm -rf -- "$a" ;; esac
  rm -f "$dir/links"
}

write_config() {
  local addr=$1 d=$links/i chroot home location
  if [ -n "$homes" ]; then
    # The ready Maildir is the home; its index files stay on disk.
    chroot=$links/k home=$links/k/./%u location="maildir:~"
  else
    chroot=$d home=$d/./home/%u location="maildir:~/Maildir:INDEX=MEMORY"
  fi
  cat >"$dir/dovecot.conf" <<CONF
# Private test instance; generated by scripts/sandbox-server.sh.
instance_name = trawlbox-sandbox-$(echo "$dir" | cksum | cut -d' ' -f1)
base_dir = $d/run
state_dir = $d/state
log_path = $d/log/dovecot.log
protocols = pop3
listen = $addr
shutdown_clients = yes

ssl = yes
ssl_cert = <$d/tls/server.crt
ssl_key = <$d/tls/server.key
ssl_min_protocol = TLSv1.2

disable_plaintext_auth = no
auth_mechanisms = $auth${bearer:+ oauthbearer xoauth2}
auth_failure_delay = 0
auth_verbose = yes
login_log_format_elements = user=<%u> method=%m rip=%r lip=%l lport=%{local_port} mpid=%e %c
$(bearer_passdb "$d")
passdb {
  driver = passwd-file
  args = scheme=PLAIN $d/users
$(password_mechanisms)
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$home
}
valid_chroot_dirs = $chroot
mail_location = $location
pop3_uidl_format = %08Xu%08Xv
pop3_lock_session = $lock_session

# The passwd-file is readable by root only.
service auth {
  user = root
}
service auth-worker {
  user = root
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service pop3-login {
  inet_listener pop3 {
    port = $plain_port
  }
  inet_listener pop3s {
    port = $tls_port
    ssl = yes
  }
}
CONF
}

do_stop() {
  local pid i
  if pid=$(running_pid); then
    # The master was started as the leader of its own process group.
    kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
    for i in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
  rm -f "$dir/master.pid"
  remove_links
  stop_introspection
}

# With -b: the token server, and the file the oauth2 passdb reads.
start_introspection() {
  local i
  stop_introspection
  printf 'sandbox-%s\n' "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" >"$dir/bearer-token"
  chmod 644 "$dir/bearer-token"
  printf '%s %s\n' "$(cat "$dir/bearer-token")" "${users%% *}" >"$dir/bearer-users"
  chmod 600 "$dir/bearer-users"
  : >"$dir/bearer-issued"
  chmod 600 "$dir/bearer-issued"
  [ -z "${SUDO_UID:-}" ] || chown "$SUDO_UID" "$dir/bearer-issued"
  rm -f "$dir/introspect.port"
  setsid python3 "$src_dir/scripts/sandbox-introspect.py" 127.0.0.1 "$dir/bearer-users:$dir/bearer-issued" \
    "$dir/introspect.port" "$dir/log/introspect.log" </dev/null >"$dir/log/introspect.out" 2>&1 9>&- &
  echo $! >"$dir/introspect.pid"
  for i in $(seq 1 100); do
    [ -s "$dir/introspect.port" ] && break
    sleep 0.05
  done
  [ -s "$dir/introspect.port" ] || die "the token server did not start: $(cat "$dir/log/introspect.out")"
  cat >"$dir/oauth2.conf" <<OAUTH
introspection_mode = post
introspection_url = http://127.0.0.1:$(cat "$dir/introspect.port")/introspect
username_attribute = username
active_attribute = active
active_value = true
force_introspection = yes
OAUTH
}

stop_introspection() {
  local pid
  if [ -f "$dir/introspect.pid" ]; then
    pid=$(cat "$dir/introspect.pid")
    [ -z "$pid" ] || kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  fi
  rm -f "$dir/introspect.pid" "$dir/introspect.port" "$dir/bearer-token" "$dir/bearer-users" "$dir/bearer-issued" \
    "$dir/oauth2.conf"
}

# password_mechanisms: with -b, the passwd-file passdb answers only the
# password mechanisms. Without it, Dovecot asks that passdb too when the
# oauth2 one refuses a token, and the account password passes as a token.
password_mechanisms() {
  [ -n "$bearer" ] || return 0
  printf '  mechanisms = %s\n' "$auth"
}

# bearer_passdb D: the oauth2 passdb (before the passwd-file one), with -b.
bearer_passdb() {
  [ -n "$bearer" ] || return 0
  printf 'passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = %s/oauth2.conf\n}\n' "$1"
}

do_start() {
  local bin addr n lock pid i attempt next=10 u
  [ $# -eq 0 ] || users="$*"
  [ -n "$users" ] || die "no mailbox users"
  bin=$(dovecot_bin)
  do_stop
  rm -f "$dir/address"
  if [ -n "$homes" ]; then
    [ -d "$homes" ] || die "no folder $homes"
    homes=$(cd "$homes" && pwd)
    for u in $users; do
      [ -f "$homes/$u/dovecot-uidlist" ] || die "no Maildir $homes/$u"
    done
  else
    [ -d "$mail" ] || die "no message folder $mail"
  fi
  # Starts on this machine take turns from choosing an address until their
  # Dovecot listens on it (the lock goes when this script ends), so two
  # sandboxes never pick the same address. The lock lives where only root
  # writes, when there is such a place.
  lock=/run/trawlbox-sandbox.lock
  [ -d /run ] && [ -w /run ] || lock=/tmp/trawlbox-sandbox.lock
  exec 9>>"$lock"
  flock -w 120 9 || die "cannot lock $lock"

  rm -rf "$dir/run" "$dir/state" "$dir/log" "$dir/home"
  mkdir -p "$dir/run" "$dir/state" "$dir/log"
  # Dovecot would make its log readable by root only; the tests read it when
  # they run as a user who has root through sudo.
  : >"$dir/log/dovecot.log"
  chmod 644 "$dir/log/dovecot.log"
  chmod 755 "$dir"
  : >"$dir/users"
  for u in $users; do
    printf '%s:{PLAIN}%s::::::nodelay=yes\n' "$u" "$password" >>"$dir/users"
  done
  chmod 600 "$dir/users"
  if [ -n "$homes" ]; then
    rm -f "$dir/mail-source"
    chmod 755 "$homes"
    for u in $users; do chown -R nobody:nogroup "$homes/$u"; done
  else
    mkdir -p "$dir/home"
    echo "$mail" >"$dir/mail-source"
    for u in $users; do fill_mailbox "$u"; done
  fi

  # A program that takes no part in the lock (a test server, say) may take
  # the address between the check and Dovecot's bind: then Dovecot exits and
  # the next free address is tried.
  for attempt in 1 2 3 4 5; do
    addr=""
    if [ -n "$listen_addr" ]; then
      # A chosen address gets one try.
      [ "$attempt" -eq 1 ] || break
      ports_are free "$listen_addr" || die "port $port_list on $listen_addr is taken"
      addr=$listen_addr
    else
      for n in $(seq "$next" 250); do
        if ports_are free "127.0.0.$n"; then
          addr=127.0.0.$n; next=$((n + 1)); break
        fi
      done
      [ -n "$addr" ] || die "no free loopback address for ports $port_list"
    fi
    make_tls "$addr"
    make_links
    [ -z "$bearer" ] || start_introspection
    write_config "$addr"
    # Dovecot must not inherit the lock: it is held until this start ends.
    setsid "$bin" -F -c "$links/i/dovecot.conf" </dev/null >"$dir/log/master.out" 2>&1 9>&- &
    pid=$!
    echo "$pid" >"$dir/master.pid"
    for i in $(seq 1 200); do
      if ports_are open "$addr"; then
        echo "$addr" >"$dir/address"
        echo "sandbox POP3 server on $addr ($port_text), users: $users"
        print_try "$addr"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    cat "$dir/log/master.out" >&2 2>/dev/null || true
    do_stop
  done
  tail -20 "$dir/log/dovecot.log" >&2 2>/dev/null || true
  die "dovecot did not start"
}

# print_try ADDR: the lines to paste next, for the first user.
print_try() {
  local bin=trawlbox port=$tls_port first=${users%% *}
  [ -x "$src_dir/build/trawlbox" ] && bin=$src_dir/build/trawlbox
  [ "$port" != 0 ] || port=$plain_port
  echo "try it:"
  echo "  export SSL_CERT_FILE=$(quote "$dir/tls/ca.crt")"
  echo "  $(quote "$bin") -l $(quote "$1,$first,$password,$port") --range all invoice"
  [ -z "$bearer" ] ||
    echo "  $(quote "$bin") -l $(quote "$1,$first,$(cat "$dir/bearer-token"),$port") --bearer --range all invoice"
}

do_reset() {
  local u
  [ -z "$homes" ] || die "reset refills mailboxes: not with -k"
  [ -f "$dir/mail-source" ] && mail=$(cat "$dir/mail-source")
  if [ $# -eq 0 ]; then set -- $users; fi
  for u in "$@"; do fill_mailbox "$u"; done
}

# do_add USER FILE...: each file as a new message of USER (LF line ends, in
# new/, where Dovecot gives it the next UID at the next login).
do_add() {
  local user=${1:?user} md f n=0
  shift
  [ -z "$homes" ] || die "add changes mailboxes: not with -k"
  md=$dir/home/$user/Maildir
  [ -d "$md/new" ] || die "no mailbox $user"
  for f in "$@"; do
    n=$((n + 1))
    tr -d '\r' <"$f" >"$md/tmp/added.$$.$n"
    chown nobody:nogroup "$md/tmp/added.$$.$n"
    chmod 600 "$md/tmp/added.$$.$n"
    mv "$md/tmp/added.$$.$n" "$md/new/$(date +%s).A$$.$n.trawlbox-sandbox"
  done
}

# do_remove USER N...: removes fixture message N (the n-th file at fill).
do_remove() {
  local user=${1:?user} n
  shift
  [ -z "$homes" ] || die "remove changes mailboxes: not with -k"
  for n in "$@"; do
    rm -f "$dir/home/$user/Maildir/cur/$((uidvalidity + n)).M${n}P1.trawlbox-sandbox:2,S"
  done
}

case $cmd in
  start) need_root; do_start "$@" ;;
  add) need_root; do_add "$@" ;;
  remove) need_root; do_remove "$@" ;;
  stop) need_root; do_stop; echo "sandbox POP3 server stopped" ;;
  reset) need_root; do_reset "$@" ;;
  status)
    if pid=$(running_pid); then echo "running (pid $pid) on $(cat "$dir/address")"; else echo "stopped"; exit 1; fi ;;
  address) cat "$dir/address" ;;
  *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2 ;;
esac
