#!/usr/bin/env bash
# The test command. Builds trawlbox three times with warnings as errors (a
# normal GCC build in build/, an AddressSanitizer + UBSan build in
# build-asan/, a clang build in build-clang/) and runs every test of each
# with CTest, naming each skipped test and the reason it gave; then builds the
# libFuzzer targets with clang and runs each for 20 seconds on its corpus
# (scripts/run-fuzz.sh), failing on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

# build DIR CMAKE-ARGS...: configures and builds DIR.
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -DTRAWLBOX_WERROR=ON "$@"
  cmake --build "$dir" -j"$jobs"
}

# skipped JUNIT: each test that CTest counted as skipped, with its reason.
skipped() {
  python3 - "$1" <<'PY'
import re, sys, xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.find("skipped") is None:
        continue
    out = case.findtext("system-out") or ""
    # GoogleTest prints "file:line: Skipped", then the message, then
    # "[  SKIPPED ] name".
    m = re.search(r": Skipped\n(.*?)\[  SKIPPED \]", out, re.S)
    reason = " ".join(m.group(1).split()) if m else ""
    reason = reason or "(no reason given)"
    print(f"skipped: {case.get('name')}: {reason}")
PY
}

# run_tests DIR: every test of DIR.
run_tests() {
  local junit=$PWD/$1/Testing/results.xml
  ctest --test-dir "$1" --output-on-failure -j"$jobs" --output-junit "$junit"
  skipped "$junit"
}

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
build build-asan -DCMAKE_BUILD_TYPE=Debug -DTRAWLBOX_SANITIZE=ON -DTRAWLBOX_BENCH=OFF
have_clang=0
if command -v clang >/dev/null && command -v clang++ >/dev/null; then
  have_clang=1
  build build-clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
else
  echo "test: clang is missing: no clang build and no fuzzing" >&2
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_tests build
run_tests build-asan
if [ "$have_clang" -eq 1 ]; then
  run_tests build-clang
  scripts/run-fuzz.sh -j "$jobs" 20
fi
echo "all tests passed"
