#!/bin/sh
# Builds the Debian package wkup_VERSION_ARCH.deb in build-deb/ (a release
# build with Debian's hardening flags, without tests) and checks it with
# lintian. With --test, also installs, upgrades and purges it in a throwaway
# copy of this machine (tests/package/install_test.sh), and boots it under
# systemd in a container (tests/package/nspawn_test.sh).
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh --package
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DWKUP_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
ninja -C build-deb >/dev/null
# A build without tests needs no GoogleTest: no object reads its headers, no
# program links it.
if ninja -C build-deb -t deps | grep -q -i -e gtest -e gmock || grep -q -i -e gtest -e gmock build-deb/build.ninja; then
  echo "the build with -DWKUP_TESTS=OFF uses GoogleTest" >&2
  exit 1
fi
rm -f build-deb/wkup_*.deb
(cd build-deb && cpack -G DEB >/dev/null)
deb=$(ls build-deb/wkup_*.deb)
echo "built $deb"
# Errors and warnings fail; a few tags do not apply to a package built
# outside a Debian source tree (see packaging/lintian-overrides).
lintian --info --fail-on error,warning --suppress-tags-from-file packaging/lintian-suppressed "$deb"
echo "lintian: clean"
if [ "${1:-}" = --test ]; then
  tests/package/install_test.sh "$deb"
  # The units under a real systemd, in a container (skipped where none can boot).
  tests/package/nspawn_test.sh "$deb"
fi
