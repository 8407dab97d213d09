#!/bin/sh
# Installs, upgrades and purges the Debian package in a throwaway copy of
# this machine: a private mount namespace with an overlay over /, so that
# the machine itself is never changed. Afterwards, what the purge left
# behind is whatever the overlay holds beyond dpkg's and apt's records.
# Skips (exit 0) where it cannot run: not root, no dpkg, no overlay.
#   install_test.sh PACKAGE.deb
set -eu
deb=$(realpath "$1")
skip() {
  echo "install test skipped: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "not root"
command -v dpkg >/dev/null || skip "no dpkg"
command -v unshare >/dev/null || skip "no unshare"
if getent passwd wkup >/dev/null || getent group wkup >/dev/null || [ -e /var/lib/wkup ]; then
  skip "this machine has a user, group or directory wkup of its own"
fi

work=$(mktemp -d /tmp/wkup-install-test-XXXXXX)
trap 'rmdir "$work" 2>/dev/null || true' EXIT
here=$(dirname "$(realpath "$0")")
unshare --mount --propagation private sh "$here/in_sandbox.sh" "$work" "$deb"
