#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# bounded time.
#
#   scripts/run-fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS is the run time of each target (default 60). TARGETs are names
# such as fuzz_text_codecs (or text_codecs); without any, every target of
# fuzz/*.cpp is built and run. Seeds come from fuzz/corpus/<stem>/ and are
# only read; the growing corpus is kept in build-fuzz/corpus/<stem>/ and any
# crashing input in build-fuzz/artifacts/<stem>/. Ends with status 1 when a
# target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: $0 [SECONDS] [TARGET...]" >&2
  exit 2
fi
shift || true

targets=()
if [ $# -gt 0 ]; then
  for t in "$@"; do
    t=${t#fuzz_}
    if [ ! -f "fuzz/$t.cpp" ]; then
      echo "no fuzz target fuzz/$t.cpp" >&2
      exit 2
    fi
    targets+=("fuzz_$t")
  done
else
  for src in fuzz/*.cpp; do
    [ -e "$src" ] || continue
    stem=$(basename "$src" .cpp)
    targets+=("fuzz_$stem")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in fuzz/" >&2
  exit 2
fi

build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DTRAWLBOX_FUZZ=ON \
  -DTRAWLBOX_TESTS=OFF -DTRAWLBOX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$(nproc 2>/dev/null || echo 2)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
  stem=${target#fuzz_}
  corpus=$build/corpus/$stem
  artifacts=$build/artifacts/$stem
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "fuzz/corpus/$stem" ] && seeds=("$root/fuzz/corpus/$stem")
  echo "== $target for ${seconds}s"
  log=$build/$target.log
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^Done " "$log" | tail -2 || true
  else
    echo "!! $target found a fault; see $log and $artifacts/"
    grep -E "ERROR|SUMMARY|runtime error|deadly signal|Test unit written" "$log" | head -20 || true
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "faults found by: ${failed[*]}"
  exit 1
fi
echo "no faults found"
