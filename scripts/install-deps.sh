#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building and testing need
# and that this machine lacks. Does nothing when all are present.
set -euo pipefail

packages=(cmake g++ make pkg-config libssl-dev openssl libgtest-dev libgmock-dev
          libbenchmark-dev python3 dovecot-core dovecot-pop3d)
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
# Installing dovecot may try to start the system service; a private instance
# of the tests never uses it, so a policy that forbids starting it is fine.
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
