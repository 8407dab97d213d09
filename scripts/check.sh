#!/bin/sh
# Builds the Debian package and tests it (lintian; install, upgrade and
# purge), then builds wkup with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/package.sh --test
cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Debug -DWKUP_WERROR=ON -DWKUP_SANITIZE=ON >/dev/null
ninja -C build-check
cd build-check
ctest --output-on-failure -j"$(nproc)" --timeout 600
