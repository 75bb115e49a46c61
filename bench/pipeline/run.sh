#!/usr/bin/env bash
# Side-by-side search benchmark, run by hand (not in CI):
#
#   bench/pipeline/run.sh
#
# 1. builds trawlbox twice: build-bench (pipelining on) and build-bench-nopipe
#    (-DTRAWLBOX_PIPELINING=OFF, the sequential search);
# 2. generates, once, the benchmark Maildirs (kept under BENCH_ROOT): 2,000
#    messages of mixed size and structure (some with multi-megabyte
#    attachments) and 100,000 small ones;
# 3. starts a private Dovecot (scripts/sandbox-server.sh) serving them in
#    place over TLS on a free 127.0.0.N, port 10995;
# 4. times, in one run, trawlbox pipelined, trawlbox sequential, the poplib
#    script (pop3_search.py) and the stream of all TOP replies
#    (stream_tops.py), on loopback and through delay_proxy.py (20 ms each
#    way), with the head cache cold and warm, beside the sessions that set
#    the floor (every TOP pipelined; login, UIDL and QUIT only), and prints
#    wall time, CPU per message, peak memory and the ratios.
#
# Settings (environment):
#   BENCH_ROOT        work folder (default .sandbox/bench-pipeline)
#   BENCH_MIXED       messages of the mixed mailbox timed on loopback
#                     (default 2000; 0 skips)
#   BENCH_LINK        messages of the mixed mailbox timed through the delay
#                     proxy (default 600; 0 skips)
#   BENCH_SMALL       messages of the small mailbox (default 100000; 0 skips)
#   BENCH_SMALL_REPEAT loopback runs per client of the small mailbox, best
#                     taken (default 1: a run of the uncached and cold
#                     clients takes seconds)
#   BENCH_SEED        generator seed (default 7)
#   BENCH_REPEAT      loopback runs per client, best taken (default 3)
#   BENCH_DELAY_MS    delay added each way by the proxy (default 20)
#   BENCH_RTT         the link table: cases PROFILE:COUNT:RTT[+RTT...]
#                     separated by spaces, each timed through the delay proxy
#                     with that round trip in ms (default: empty; the
#                     table of the README: "mixed:600:40 small:5000:40
#                     small:20000:100+200 small:100000:40")
#   BENCH_QUERY       messages of the small mailbox for the --query cases
#                     (default 0: skipped; 20000 is the size of the
#                     target): a header-only query beside the same matches
#                     by --from through the delay proxy at 40 ms round trip,
#                     and a regex query beside a word query on loopback
#   BENCH_QUERY_LINKS the links of the header-only query case (default
#                     "rtt40+rtt40@50": 40 ms without a bandwidth limit,
#                     and 40 ms at 50 Mbit/s each way, as a home line)
#   BENCH_RTT_REPEAT  runs per client through the proxy, median taken
#                     (default 3)
#   BENCH_CLIENTS     subset of trawlbox,trawlbox-cold,trawlbox-warm,
#                     trawlbox-seq,python,stream,session,uidl,limit,
#                     limit-uidl,limit-uidl-list,trawlbox-base,trawlbox-base-cold,
#                     trawlbox-base-warm
#   BENCH_BASE        a commit to build as trawlbox-base (build-bench-base),
#                     timed beside the working tree: before and after in
#                     one run (default: none)
#   BENCH_ADDRESS     the server's listen address (default: the first free
#                     127.0.0.N)
#   BENCH_SOURCE      "tree" (default): build the working tree; "head": build
#                     a snapshot of the last commit (git archive HEAD), so
#                     edits in progress elsewhere in the tree cannot make the
#                     two builds differ
#   BENCH_JOBS        parallel build jobs (default: nproc)
#   BENCH_NO_BUILD=1  use the existing build-bench* binaries as they are
# Needs root (Dovecot's mail processes run chrooted as nobody); installs
# dovecot-core, dovecot-pop3d and time with apt-get when missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
root=${BENCH_ROOT:-$src/.sandbox/bench-pipeline}
mixed=${BENCH_MIXED:-2000}
link=${BENCH_LINK:-600}
small=${BENCH_SMALL:-100000}
seed=${BENCH_SEED:-7}
repeat=${BENCH_REPEAT:-3}
small_repeat=${BENCH_SMALL_REPEAT:-1}
delay=${BENCH_DELAY_MS:-20}
rtt_cases=${BENCH_RTT:-}
query=${BENCH_QUERY:-0}
query_links=${BENCH_QUERY_LINKS:-rtt40+rtt40@50}
rtt_repeat=${BENCH_RTT_REPEAT:-3}
clients=${BENCH_CLIENTS:-trawlbox,trawlbox-cold,trawlbox-warm,trawlbox-seq,python,stream,session,uidl,limit,limit-uidl}
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}

say() { echo "run.sh: $*" >&2; }

# -- tools -----------------------------------------------------------------
missing=()
[ -x /usr/bin/time ] || missing+=(time)
command -v dovecot >/dev/null || [ -x /usr/sbin/dovecot ] || missing+=(dovecot-core dovecot-pop3d)
command -v openssl >/dev/null || missing+=(openssl)
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# -- one run at a time on a work folder ------------------------------------
# The server, its address file, the base sources, the limit client and the
# Maildirs' index all live in the work folder: a second run on it waits for
# the first (whose server it would otherwise restart mid-run).
mkdir -p "$root"
exec 9>"$root/bench.lock"
if ! flock -n 9; then
  say "waiting for the benchmark run already using $root"
  flock 9
fi

# -- builds ----------------------------------------------------------------
build_src=$src
version=$(git -C "$src" describe --always --dirty 2>/dev/null || echo '?')
if [ "${BENCH_SOURCE:-tree}" = head ] && [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
  head=$(git -C "$src" rev-parse --short HEAD)
  build_src=$root/src-$head
  version=$head
  if [ ! -f "$build_src/CMakeLists.txt" ]; then
    rm -rf "$root"/src-*
    mkdir -p "$build_src"
    git -C "$src" archive HEAD | tar -x -C "$build_src"
  fi
fi
build() {  # build DIR PIPELINING [SOURCE]
  local dir=$src/$1
  local build_src=${3:-$build_src}
  if [ "${BENCH_NO_BUILD:-0}" = 1 ]; then return 0; fi
  # A build folder configured from another source folder is made anew.
  if [ -f "$dir/CMakeCache.txt" ] &&
     ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$build_src" "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  say "building $1 from $build_src (TRAWLBOX_PIPELINING=$2)"
  if ! { cmake -S "$build_src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTRAWLBOX_TESTS=OFF \
           -DTRAWLBOX_BENCH=OFF -DTRAWLBOX_PIPELINING="$2" >"$root/$1.log" 2>&1 &&
         cmake --build "$dir" --target trawlbox -j"$jobs" >>"$root/$1.log" 2>&1; }; then
    say "build of $1 failed (see $root/$1.log); its rows will show the failure"
  fi
}
mkdir -p "$root/mail"
build build-bench ON
build build-bench-nopipe OFF
base_args=()
if [ -n "${BENCH_BASE:-}" ]; then
  base=$(git -C "$src" rev-parse --short "$BENCH_BASE")
  base_src=$root/base-$base
  if [ ! -f "$base_src/CMakeLists.txt" ]; then
    rm -rf "$root"/base-*
    mkdir -p "$base_src"
    git -C "$src" archive "$base" | tar -x -C "$base_src"
  fi
  build build-bench-base ON "$base_src"
  base_args=(--trawlbox-base "$src/build-bench-base/trawlbox")
  version="$version (base $base)"
fi
# The limit of the link: one C session, every TOP at once.
cc -O2 -o "$root/limit_client" "$here/limit_client.c" -lssl -lcrypto

# -- mailboxes -------------------------------------------------------------
# The folder name carries a hash of the generator, so a changed generator
# writes new mailboxes instead of reusing stale ones.
gen_hash=$(sha256sum "$here/gen_maildir.py" | cut -c1-8)
cases=()
names=()
mailbox() {  # mailbox PROFILE COUNT LINKS REPEAT [QUERIES]
  local name=$1-$2-s$seed-$gen_hash
  if [ ! -f "$root/mail/$name/bench-manifest.json" ]; then
    rm -rf "$root/mail/$1-$2-s$seed-"* 2>/dev/null || true
    say "generating $name"
    python3 "$here/gen_maildir.py" --count "$2" --profile "$1" --seed "$seed" --out "$root/mail/$name" >&2
  fi
  case " ${names[*]} " in *" $name "*) ;; *) names+=("$name") ;; esac
  cases+=(--case "$name:$3:$4${5:+:$5}")
}
[ "$link" -gt 0 ] && mailbox mixed "$link" delay 1
[ "$mixed" -gt 0 ] && mailbox mixed "$mixed" loopback "$repeat"
[ "$small" -gt 0 ] && mailbox small "$small" loopback "$small_repeat" target
if [ "$query" -gt 0 ]; then
  mailbox small "$query" "$query_links" "$rtt_repeat" qheader+qfrom
  mailbox small "$query" loopback "$repeat" qword+qregex
fi
for spec in $rtt_cases; do
  IFS=: read -r profile count rtts <<<"$spec"
  links=rtt${rtts//+/+rtt}
  mailbox "$profile" "$count" "$links" "$rtt_repeat" target
done
[ ${#names[@]} -gt 0 ] || { say "nothing to do (BENCH_LINK, BENCH_MIXED, BENCH_SMALL and BENCH_QUERY are 0, BENCH_RTT is empty)"; exit 0; }

# -- server ----------------------------------------------------------------
# The sandbox server serves the generated Maildirs in place (-k: no copy,
# Dovecot's index kept in them), TLS only. bench.py reads address, port,
# password and tls/ca.crt from BENCH_ROOT.
port=10995
pass=bench-secret
sandbox() {
  SANDBOX_PASSWORD=$pass SANDBOX_AUTH=plain "$src/scripts/sandbox-server.sh" -d "$root" \
    -k "$root/mail" -p 0 -t "$port" ${BENCH_ADDRESS:+-a "$BENCH_ADDRESS"} "$@"
}
trap 'sandbox stop >/dev/null' EXIT
sandbox start "${names[@]}" >&2
addr=$(cat "$root/address")
echo "$port" >"$root/port"
echo "$pass" >"$root/password"
# Warm-up: the first session of a mailbox builds Dovecot's index and fills
# the page cache; no client should pay for that.
for name in "${names[@]}"; do
  say "warming up $name"
  python3 "$here/stream_tops.py" --host "$addr" --port "$port" --user "$name" \
    --password "$pass" --cafile "$root/tls/ca.crt"
done

# -- timing ----------------------------------------------------------------
echo "trawlbox $version, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)," \
  "$(dovecot --version 2>/dev/null | head -1), $(python3 --version)"
python3 "$here/bench.py" --root "$root" "${cases[@]}" \
  --trawlbox "$src/build-bench/trawlbox" --trawlbox-seq "$src/build-bench-nopipe/trawlbox" \
  --limit-client "$root/limit_client" "${base_args[@]}" \
  --delay-ms "$delay" --clients "$clients"
