#!/bin/sh
# Builds a Release configuration and runs every benchmark of the project,
# then prints one table: figure, value, reference measured in the same run,
# ratio, target. The figures of the benches on bench/interleave.py are
# min/median over runs in turn with their references (A B A B). Takes about
# 20 minutes, 11 of them the dialer under sustained load
# (WKUP_BENCH_SUSTAINED_MINUTES=0 leaves that out).
# Usage: bench/run.sh [BUILD_DIR]          (default build-bench)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/.." && pwd)
build=${1:-$source/build-bench}

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" >/dev/null
build=$(cd "$build" && pwd)

log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Each benchmark's output goes to the log under a line naming it.
bench() {
  name=$1
  shift
  echo "== $name" >>"$log"
  echo "running $name ..." >&2
  "$@" >>"$log" 2>&1 || echo "!! $name failed with status $?" >>"$log"
}

for script in "$here"/*_bench.py; do
  name=$(basename "$script" .py)
  # One with a .sh beside it is run by that, in a network namespace.
  [ -e "$here/$name.sh" ] || bench "$name" python3 "$script" "$build"
done
for program in "$build"/bench/*_bench; do
  if [ -x "$program" ]; then bench "$(basename "$program")" "$program"; fi
done
for script in "$here"/*_bench.sh; do
  bench "$(basename "$script" .sh)" sh "$script" "$build"
done

python3 "$here/report.py" "$log"
