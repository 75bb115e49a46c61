#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building and testing need
# (clang and its runtime libraries for the clang build and the fuzzers), and
# any packages named as arguments, that this machine lacks. Does nothing when
# all are present.
set -euo pipefail

# libcurl4-openssl-dev: the token endpoint's HTTPS request (--token);
# nlohmann-json3-dev: the token file and the endpoint's reply, the records of
# --out json; libpcre2-dev and libutf8proc-dev: the patterns and the Unicode
# folding of --query; dpkg-dev (dpkg-buildflags, dpkg-shlibdeps) and file:
# what scripts/package.sh and CPack's Debian generator run.
packages=(cmake g++ make pkg-config libssl-dev libsqlite3-dev libcurl4-openssl-dev nlohmann-json3-dev openssl
          libpcre2-dev libutf8proc-dev libgtest-dev libgmock-dev
          libbenchmark-dev python3 dovecot-core dovecot-pop3d tzdata clang libclang-rt-dev dpkg-dev file "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
# Installing dovecot would start the system service on ports 110 and 995
# where an init system runs, and take the ports from the private instances of
# the tests. A policy-rc.d that forbids starting services (honoured by
# invoke-rc.d and deb-systemd-invoke) keeps it stopped during the install.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
  made_policy=1
fi
status=0
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" || status=$?
[ "$made_policy" -eq 0 ] || "${sudo[@]}" rm -f "$policy"
exit "$status"
