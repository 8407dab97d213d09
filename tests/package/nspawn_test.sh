#!/bin/sh
# The package under a real systemd: a debootstrapped Debian booted in a
# container (systemd-nspawn --boot --keep-unit --register=no, its own
# network namespace with only lo). Two machines, each from a fresh copy:
#
# The README's machine follows the README's section "The Debian package"
# word for word (its code blocks, read from README.md), from `apt install`
# to the first real call, with kamailio as the registrar pbx.example.net
# (127.0.0.2) and a SIPp telephone (127.0.0.1:5090) answering; then:
#   - the test call, the timer, the first run, `status` OK as the README
#     shows it;
#   - a call with the administrator's recording, and what the telephone
#     heard (the RTP, captured with tcpdump and read by heard.py): the
#     recording's tone;
#   - two properties through the template units, each calling its own
#     orders from its own account, the operators of one kept out of the
#     other's;
#   - zfax.conf unreadable to the dialer with a call waiting: critical,
#     three starts, then none (the back-off), a few journal lines; mended,
#     the dialer starts at once and the call is answered;
#   - an operator's call run hands over and starts no dialer; a missed call
#     is a warning in the journal with the guest's number;
#   - a minute caught up at boot while the registrar is away ends answered
#     once it is back;
#   - the PMS link (wkup-pms.service, enabled, with tests/tools/pms_simulator
#     as the PMS): link start, a check-in with a language and a wake-up
#     request, the call placed by the timer, the answer OK, a link cut in
#     the middle of a record and restored with nothing lost or doubled, and
#     the check-out cancelling the room's orders (pms_link);
#   - the dialer for self-service; no .config/pulse in the data directory;
#     no left-over process; a purge keeps the guests' data.
# The upgrade's machine has the release before installed and used
# (tests/package/previous_release), with a recording of root's where that
# release's settings put it, and upgrades with the README's line: the
# settings kept byte for byte, the schedule's state taken over, the
# recording still what the guest hears, a purge keeping the data.
#
# The Debian tree is made once with debootstrap from this machine's Debian
# mirror and kept in $WKUP_NSPAWN_CACHE (/var/cache/wkup-nspawn), with the
# previous release's package; each machine boots an overlay over it in a
# private mount namespace, so nothing of a run is kept. Skips (exit 0)
# where it cannot run: not root, no systemd-nspawn or debootstrap, no tree
# and no mirror to make one. Every wait is bounded; the machines are
# stopped and the mounts go at the end, also on a failure.
#
# The machines' parts are functions of their own (nspawn_readme.sh,
# nspawn_upgrade.sh, on what nspawn_common.sh shares): a new part is one
# more function and one more line in its machine's list; a new machine a
# file of its own, its name in the list of machines and a line in the case
# at the end.
#   nspawn_test.sh PACKAGE.deb
# WKUP_NSPAWN_MACHINES names the machines to run ("readme upgrade").
set -eu

here=$(dirname "$(realpath "$0")")
source_dir=$(realpath "$here/../..")
skip() {
  echo "nspawn test skipped: $*"
  exit 0
}

# The packages of the tree beyond the package's own dependencies: the far
# end (SIPp, kamailio), the capture of what it heard, what the units need.
extra="systemd systemd-sysv dbus adduser logrotate procps iproute2 sip-tester kamailio tcpdump espeak-ng sox"

if [ "${1:-}" != --inside ]; then
  [ $# -eq 1 ] || { echo "usage: nspawn_test.sh PACKAGE.deb" >&2; exit 2; }
  deb=$(realpath "$1")
  [ "$(id -u)" -eq 0 ] || skip "not root"
  for tool in systemd-nspawn debootstrap unshare nsenter python3; do
    command -v "$tool" >/dev/null || skip "no $tool"
  done
  cache=${WKUP_NSPAWN_CACHE:-/var/cache/wkup-nspawn}
  tree=$cache/bookworm
  mkdir -p "$cache"
  # What the package and the test need and the tree lacks.
  needs=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/[(|].*//; s/ //g' | grep -v '^$' || true)
  lacking() {
    [ -x "$tree/lib/systemd/systemd" ] || { echo "a tree"; return; }
    for p in $extra $needs; do
      chroot "$tree" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || printf ' %s' "$p"
    done
    sh "$here/previous_release.sh" "$cache" --kept >/dev/null 2>&1 || printf ' %s' "the release before"
  }
  # Runs at once each boot an overlay of their own over the tree, under a
  # shared lock; one run at a time, alone, makes the tree or adds to it.
  exec 9>"$cache/lock"
  flock -s -w 1800 9 || skip "the tree in $cache stays locked"
  if [ -n "$(lacking)" ]; then
    flock -u 9
    flock -w 1800 9 || skip "the tree in $cache stays locked"
    if [ ! -x "$tree/lib/systemd/systemd" ]; then
      mirror=$(sed -n -e 's/^URIs: *\(http[^ ]*debian\)\/\{0,1\}$/\1/p' -e 's/^deb \(http[^ ]*debian\)\/\{0,1\} bookworm .*/\1/p' \
        /etc/apt/sources.list /etc/apt/sources.list.d/* 2>/dev/null | head -n 1)
      [ -n "$mirror" ] || skip "no Debian mirror configured"
      rm -rf "$tree.new"
      echo "nspawn test: making the Debian tree in $tree (once)"
      timeout 1200 debootstrap --variant=minbase --include="$(echo "$extra" | tr ' ' ,)" bookworm "$tree.new" "$mirror" \
        >"$cache/debootstrap.log" 2>&1 || {
        rm -rf "$tree.new"
        skip "debootstrap failed (see $cache/debootstrap.log)"
      }
      mv "$tree.new" "$tree"
    fi
    missing=$(lacking | sed 's/ the release before$//')
    if [ -n "$missing" ]; then
      echo "nspawn test: adding to the tree:$missing"
      cp /etc/resolv.conf "$tree/etc/resolv.conf"
      # shellcheck disable=SC2086
      { timeout 900 chroot "$tree" apt-get update -q && DEBIAN_FRONTEND=noninteractive timeout 900 chroot "$tree" \
        apt-get install -y -q --no-install-recommends $missing; } >"$cache/apt.log" 2>&1 ||
        skip "cannot add$missing to the tree (see $cache/apt.log)"
    fi
    sh "$here/previous_release.sh" "$cache" >/dev/null || true
    flock -u 9
    flock -s -w 1800 9 || skip "the tree in $cache stays locked"  # the tree is not changed under the overlays
  fi
  previous=$(sh "$here/previous_release.sh" "$cache" --kept) || previous=""
  # One machine in a mount namespace of its own; its exit status in LOGS.
  run_machine() { # MACHINE LOGS
    work=$(mktemp -d /tmp/wkup-nspawn-XXXXXX)
    ended=0
    timeout --kill-after=30 1500 unshare --mount --propagation private \
      sh "$0" --inside "$1" "$work" "$tree" "$deb" "$previous" 2>&1 || ended=$?
    echo $ended >"$2/$1.status"
    rmdir "$work" 2>/dev/null || true
  }
  # The machines run at once, each in an overlay of its own; the first
  # one's lines come as they come, the others' after it.
  logs=$(mktemp -d /tmp/wkup-nspawn-logs-XXXXXX)
  pids=""
  first=""
  for machine in ${WKUP_NSPAWN_MACHINES:-readme upgrade}; do
    if [ "$machine" = upgrade ] && [ -z "$previous" ]; then
      echo "nspawn test: the upgrade's machine skipped: no package of the release before"
      continue
    fi
    if [ -z "$first" ]; then
      first=$machine
      run_machine "$machine" "$logs" &
    else
      run_machine "$machine" "$logs" >"$logs/$machine.log" 2>&1 &
    fi
    pids="$pids $!"
  done
  # shellcheck disable=SC2086
  wait $pids
  status=0
  for machine in ${WKUP_NSPAWN_MACHINES:-readme upgrade}; do
    [ -f "$logs/$machine.status" ] || continue
    [ ! -f "$logs/$machine.log" ] || cat "$logs/$machine.log"
    [ "$(cat "$logs/$machine.status")" = 0 ] || status=1
  done
  rm -rf "$logs"
  exit $status
fi

# --- inside a private mount namespace: one machine ---
machine=$2
work=$3
tree=$4
deb=$5
previous=$6
data=/var/lib/wkup
root=$work/root
nspawn=""
leader=""
passed=0
failed=0
# The registrar and the telephone: kamailio as pbx.example.net, SIPp
# answering every call; the account of the README's settings, and the
# password the registrar wants for it.
registrar=127.0.0.2
password='pw-T3st!x'

# shellcheck source=tests/package/nspawn_common.sh
. "$here/nspawn_common.sh"
# shellcheck source=tests/package/nspawn_readme.sh
. "$here/nspawn_readme.sh"
# shellcheck source=tests/package/nspawn_upgrade.sh
. "$here/nspawn_upgrade.sh"
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

case $machine in
  readme) readme_machine ;;
  upgrade) upgrade_machine ;;
esac
halt
echo "nspawn test, the $machine machine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
