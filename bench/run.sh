#!/bin/sh
# Builds a Release configuration and runs every benchmark of the project,
# then prints one table: figure, value, reference measured in the same run,
# ratio, target. Takes a few minutes.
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

bench call_run sh "$here/call_run_bench.sh" "$build"
bench purge sh "$here/purge_bench.sh" "$build"
bench desk sh "$here/desk_bench.sh" "$build"
for program in "$build"/bench/*_bench; do
  if [ -x "$program" ]; then bench "$(basename "$program")" "$program"; fi
done
for script in "$here"/*_bench.sh; do
  case $(basename "$script") in
    call_run_bench.sh | purge_bench.sh | desk_bench.sh) ;;
    *) bench "$(basename "$script" .sh)" sh "$script" "$build" ;;
  esac
done

python3 "$here/report.py" "$log"
