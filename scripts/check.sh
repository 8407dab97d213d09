#!/bin/sh
# Builds wkup with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the whole test suite.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWKUP_WERROR=ON -DWKUP_SANITIZE=ON >/dev/null
ninja -C build-check
cd build-check
ctest --output-on-failure -j"$(nproc)" --timeout 600
