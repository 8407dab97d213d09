#!/bin/sh
# Runs a built fuzz target on its seed corpus for a bounded time and prints
# its execution count. Builds nothing: configure and build first with
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DWKUP_FUZZ=ON -DWKUP_TESTS=OFF
#   ninja -C build-fuzz
# Usage: tests/fuzz/run.sh TARGET SECONDS
# WKUP_FUZZ_BUILD_DIR names another build directory. New inputs and any
# crashing input go to BUILD/fuzz-work/TARGET/, never into the seed corpus.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2
case $seconds in
  '' | *[!0-9]*) echo "$0: SECONDS must be a whole number" >&2; exit 2 ;;
esac

here=$(cd "$(dirname "$0")" && pwd)
build=${WKUP_FUZZ_BUILD_DIR:-$here/../../build-fuzz}
binary=$build/tests/fuzz/$target
seeds=$here/corpus/$target
if [ ! -x "$binary" ]; then
  echo "$0: $binary not built" >&2
  exit 2
fi
if [ ! -d "$seeds" ]; then
  echo "$0: no seed corpus $seeds" >&2
  exit 2
fi

work=$build/fuzz-work/$target
mkdir -p "$work/corpus"
log=$work/last-run.log
set -- -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$work/"
dict=$here/${target#fuzz_}.dict
if [ -f "$dict" ]; then
  set -- "$@" -dict="$dict"
fi

status=0
"$binary" "$@" "$work/corpus" "$seeds" >"$log" 2>&1 || status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log" >&2
  echo "$target: FAILED after ${runs:-?} executions (log: $log)" >&2
  exit "$status"
fi
corpus=$(find "$work/corpus" -type f | wc -l)
echo "$target: ${runs:-?} executions in $seconds s, working corpus $corpus inputs"
