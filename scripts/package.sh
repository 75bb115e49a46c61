#!/usr/bin/env bash
# Builds the Debian package of trawlbox with CPack into dist/:
# dist/trawlbox_VERSION_ARCH.deb, VERSION being the project version of
# CMakeLists.txt. It holds the binary (built with Debian's hardening flags
# and stripped), the man page, the bash completion and the copyright file;
# its dependencies come from the binary's libraries (dpkg-shlibdeps).
# Install it with:  apt install ./dist/trawlbox_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

# What the build needs, dpkg-dev and file (which CPack runs) among them.
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
build=build-package

# Every hardening feature Debian knows, bindnow included.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
cflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAWLBOX_TESTS=OFF -DTRAWLBOX_BENCH=OFF \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j"$jobs"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
mkdir -p dist
rm -f dist/trawlbox_*.deb
mv "$out"/trawlbox_*.deb dist/
for deb in dist/trawlbox_*.deb; do
  echo "built $deb"
  dpkg-deb --field "$deb" Package Version Architecture Depends
  dpkg-deb --contents "$deb" | awk '{print "  " $6}'
done
