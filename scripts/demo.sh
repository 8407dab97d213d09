#!/bin/sh
# Builds wkup, installs it under ./stage and starts it on the demo data
# directory ./demo (made on the first run).
set -eu
cd "$(dirname "$0")/.."
top=$(pwd)
scripts/deps.sh --build-only
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DWKUP_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$top/stage" >/dev/null
ninja -C build-demo >/dev/null
cmake --install build-demo >/dev/null
[ -f demo/config.dat ] || "$top/stage/bin/wkup-init" demo
cd demo
exec "$top/stage/bin/wkup" "$@"
