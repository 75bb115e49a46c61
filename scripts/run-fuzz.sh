#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# bounded time.
#
#   scripts/run-fuzz.sh [-j JOBS] [SECONDS] [TARGET...]
#
# SECONDS is the run time of each target (default 60); JOBS targets run at
# the same time (default 1; the test command runs them all at once, each
# fuzzer uses one core). TARGETs are names
# such as fuzz_text_codecs (or text_codecs); without any, every target of
# fuzz/*.cpp is built and run. Seeds come from fuzz/corpus/<stem>/ and are
# only read; the growing corpus is kept in build-fuzz/corpus/<stem>/ and any
# crashing input in build-fuzz/artifacts/<stem>/. Ends with status 1 when a
# target found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

usage() { echo "usage: $0 [-j JOBS] [SECONDS] [TARGET...]" >&2; exit 2; }
jobs=1
while getopts "j:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage
seconds=${1:-60}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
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
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DTRAWLBOX_FUZZ=ON -DTRAWLBOX_WERROR=ON \
  -DTRAWLBOX_TESTS=OFF -DTRAWLBOX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "${targets[@]}" -j"$(nproc 2>/dev/null || echo 2)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# fuzz TARGET: runs one target, its output in build-fuzz/TARGET.log.
fuzz() {
  local target=$1 stem=${1#fuzz_} seeds=()
  local corpus=$build/corpus/$stem artifacts=$build/artifacts/$stem
  mkdir -p "$corpus" "$artifacts"
  [ -d "fuzz/corpus/$stem" ] && seeds=("$root/fuzz/corpus/$stem")
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" \
    >"$build/$target.log" 2>&1
}

# report TARGET STATUS: the summary of a finished run; a failed one is
# remembered in $failed.
report() {
  local target=$1 log=$build/$1.log
  if [ "$2" -eq 0 ]; then
    echo "== $target: $(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}') runs in ${seconds}s, no fault"
  else
    echo "!! $target found a fault; see $log and $build/artifacts/${target#fuzz_}/"
    grep -E "ERROR|SUMMARY|runtime error|deadly signal|Test unit written" "$log" | head -20 || true
    failed+=("$target")
  fi
}

failed=()
declare -A running=()  # pid -> target
for target in "${targets[@]}"; do
  while [ ${#running[@]} -ge "$jobs" ]; do
    status=0
    wait -n -p done_pid "${!running[@]}" || status=$?
    report "${running[$done_pid]}" "$status"
    unset "running[$done_pid]"
  done
  fuzz "$target" &
  running[$!]=$target
done
for pid in "${!running[@]}"; do
  status=0
  wait "$pid" || status=$?
  report "${running[$pid]}" "$status"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "faults found by: ${failed[*]}"
  exit 1
fi
echo "no faults found"
