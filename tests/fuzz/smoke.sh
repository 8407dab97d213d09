#!/bin/sh
# Builds the fuzz configuration (clang, AddressSanitizer, UBSan, libFuzzer)
# and runs every fuzz target on its seed corpus for a short bounded time;
# fails on the first crash or broken invariant.
# Usage: tests/fuzz/smoke.sh [SECONDS]      (default 20 s per target)
# WKUP_FUZZ_BUILD_DIR names the build directory (default build-fuzz-smoke).
set -eu

seconds=${1:-20}
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
build=${WKUP_FUZZ_BUILD_DIR:-$source/build-fuzz-smoke}
export WKUP_FUZZ_BUILD_DIR="$build"

cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DWKUP_FUZZ=ON -DWKUP_TESTS=OFF >/dev/null
targets=$(sed -n 's/^wkup_fuzz_target(\([a-z0-9_]*\).*/\1/p' "$here/CMakeLists.txt")
mkdir -p "$build"
# shellcheck disable=SC2086
if ! ninja -C "$build" $targets >"$build/smoke-build.log" 2>&1; then
  tail -n 40 "$build/smoke-build.log" >&2
  echo "fuzz smoke run: the build failed" >&2
  exit 1
fi

failed=0
for target in $targets; do
  "$here/run.sh" "$target" "$seconds" || failed=1
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz smoke run: FAILED" >&2
  exit 1
fi
echo "fuzz smoke run: every target ran ${seconds} s without a finding"
