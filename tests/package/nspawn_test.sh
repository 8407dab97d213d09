#!/bin/sh
# The package under a real systemd: a debootstrapped Debian, with the
# package installed, booted in a container (systemd-nspawn --boot
# --keep-unit --register=no, its own network namespace with only lo). It
# shows that:
#   - the timer calls, and the dialer is wkup-dialer.service, started by
#     wkup-dialer.path when a job arrives, never in the call service, and
#     ending when idle; ps names it as the dialer;
#   - wkup-orders DIR status says OK on the working install, critical
#     within two minutes of zfax.conf becoming unreadable to user wkup, and
#     OK again after the fix;
#   - an operator's call run hands over and starts no dialer itself, and a
#     call that is missed is a warning in the journal;
#   - a minute caught up at boot while the registrar cannot be reached
#     (standing in for the network that is not up yet) ends answered once
#     it can be;
#   - the journal has no "left-over process" line;
#   - the PMS link (wkup-pms.service, enabled, with tests/tools/pms_simulator
#     as the PMS): link start, a check-in with a language and a wake-up
#     request, the call placed by the timer, the answer OK, a link cut in
#     the middle of a record and restored with nothing lost or doubled, and
#     the check-out cancelling the room's orders (pms_link below).
# The far end is sipp (tests/package/sip_phone.xml) on 127.0.0.1 in the
# container: a registrar and a telephone that answers.
#
# The Debian tree is made once with debootstrap from this machine's Debian
# mirror and kept in $WKUP_NSPAWN_CACHE (/var/cache/wkup-nspawn); each run
# boots an overlay over it in a private mount namespace, so nothing of a
# run is kept. Skips (exit 0) where it cannot run: not root, no
# systemd-nspawn or debootstrap, no tree and no mirror to make one.
# Every wait is bounded; the machine is stopped and the mounts go at the
# end, also on a failure.
#   nspawn_test.sh PACKAGE.deb
set -eu

here=$(dirname "$(realpath "$0")")
skip() {
  echo "nspawn test skipped: $*"
  exit 0
}

# The packages of the tree beyond the package's own dependencies: the far
# end, the call engine and what makes the messages.
extra="systemd systemd-sysv dbus adduser logrotate procps iproute2 sip-tester baresip-core espeak-ng sox"

if [ "${1:-}" != --inside ]; then
  [ $# -eq 1 ] || { echo "usage: nspawn_test.sh PACKAGE.deb" >&2; exit 2; }
  deb=$(realpath "$1")
  [ "$(id -u)" -eq 0 ] || skip "not root"
  for tool in systemd-nspawn debootstrap unshare nsenter; do
    command -v "$tool" >/dev/null || skip "no $tool"
  done
  cache=${WKUP_NSPAWN_CACHE:-/var/cache/wkup-nspawn}
  tree=$cache/bookworm
  mkdir -p "$cache"
  # One run at a time makes or adds to the tree; runs at once each boot
  # an overlay of their own over it.
  exec 9>"$cache/lock"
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
  # What the package and the test need and the tree lacks is added to it.
  needs=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/[(|].*//; s/ //g' | grep -v '^$' || true)
  missing=""
  for p in $extra $needs; do
    chroot "$tree" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
  if [ -n "$missing" ]; then
    echo "nspawn test: adding to the tree:$missing"
    cp /etc/resolv.conf "$tree/etc/resolv.conf"
    # shellcheck disable=SC2086
    { timeout 900 chroot "$tree" apt-get update -q && DEBIAN_FRONTEND=noninteractive timeout 900 chroot "$tree" \
      apt-get install -y -q --no-install-recommends $missing; } >"$cache/apt.log" 2>&1 ||
      skip "cannot add$missing to the tree (see $cache/apt.log)"
  fi
  flock -u 9
  flock -s 9  # shared while the overlay is in use: the tree is not changed under it
  work=$(mktemp -d /tmp/wkup-nspawn-XXXXXX)
  status=0
  timeout --kill-after=30 1500 unshare --mount --propagation private sh "$0" --inside "$work" "$tree" "$deb" ||
    status=$?
  rmdir "$work" 2>/dev/null || true
  exit $status
fi

# --- inside a private mount namespace ---
work=$2
tree=$3
deb=$4
data=/var/lib/wkup
root=$work/root
nspawn=""
leader=""
passed=0
failed=0

inside() {
  nsenter -t "$leader" -m -u -i -n -p -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}

check() {
  what=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then
    passed=$((passed + 1))
    echo "ok: $what"
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
    sed 's/^/    /' "$work/check.out"
  fi
}

# Waits up to SECONDS for COMMAND to succeed.
await() {
  seconds=$1
  shift
  end=$(($(date +%s) + seconds))
  while ! "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt "$end" ] || return 1
    sleep 2
  done
}

boot() {
  systemd-nspawn --boot --keep-unit --register=no --private-network --console=passive -q \
    -D "$root" -M "wkup-test-$$" >>"$work/console.log" 2>&1 &
  nspawn=$!
  leader=""
  # The container's init, systemd, is nspawn's child once nspawn's own
  # helpers have gone.
  for _ in $(seq 100); do
    leader=$(pgrep -P "$nspawn" -x systemd | head -n 1 || true)
    [ -n "$leader" ] && break
    sleep 0.2
  done
  [ -n "$leader" ] || return 1
  # systemctl fails at once ("Failed to connect to bus") until systemd has
  # made its private socket, so the socket is waited for first; under load
  # the start-up itself can take a minute or more.
  await 120 inside test -S /run/systemd/private || return 1
  inside timeout 240 systemctl is-system-running --wait >/dev/null 2>&1 || true
  await 30 booted && return 0
  inside systemctl is-system-running
  inside systemctl --failed --no-pager
  return 1
}

booted() { inside systemctl is-system-running | grep -q -x -e running -e degraded; }

# Ends the machine: a clean shutdown, then SIGKILL after a bound.
halt() {
  [ -n "$nspawn" ] || return 0
  kill -TERM "$nspawn" 2>/dev/null || true
  for _ in $(seq 60); do
    kill -0 "$nspawn" 2>/dev/null || break
    sleep 0.5
  done
  kill -KILL "$nspawn" 2>/dev/null || true
  wait "$nspawn" 2>/dev/null || true
  nspawn=""
}

cleanup() {
  halt
  umount "$root" 2>/dev/null || true
  umount "$work" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

mount -t tmpfs tmpfs "$work"
mkdir "$work/upper" "$work/work" "$root"
mount -t overlay overlay -o "lowerdir=$tree,upperdir=$work/upper,workdir=$work/work" "$root"

# The package, as apt would install it on that machine (its dependencies
# are in the tree), and the test's settings: the sip backend, with the
# registrar and the telephones at 127.0.0.1:5062.
cp "$deb" "$root/tmp/wkup.deb"
cp "$here/sip_phone.xml" "$root/var/tmp/sip_phone.xml"
mkdir -p "$root/var/log/journal"  # both boots' journals are kept
check "dpkg installs the package in the tree" chroot "$root" dpkg -i /tmp/wkup.deb
check "the package enables the dialer's path unit" test -L "$root/etc/systemd/system/paths.target.wants/wkup-dialer.path"
chroot "$root" systemctl enable wkup-call.timer >/dev/null 2>&1
conf=$root$data/voice/zfax.conf
sed -i -e 's/^backend = .*/backend = sip/' -e 's|^sip_uri =.*|sip_uri = sip:{number}@127.0.0.1:5062|' \
  -e 's|^account =.*|account = sip:wkup@127.0.0.1|' -e 's|^registrar =.*|registrar = sip:127.0.0.1:5062|' \
  -e 's/^interface =.*/interface = 127.0.0.1/' -e 's/^plays = .*/plays = 1/' -e 's/^ring_seconds = .*/ring_seconds = 10/' -e 's/^retry_seconds = .*/retry_seconds = 20/' \
  "$conf"
chroot "$root" useradd -m -s /bin/sh alice
chroot "$root" adduser --quiet alice wkup

# Orders are added as an operator would, with wkup-orders import.
order() { # NAME PHONE HHMM
  printf 'Name,Phone,WakeTime,Address,City,State,Zip\n%s,%s,%s,,,,\n' "$1" "$2" "$3" >"$root/var/tmp/order.csv"
  chmod 644 "$root/var/tmp/order.csv"
  inside runuser -u alice -- wkup-orders $data import /var/tmp/order.csv >/dev/null
}
# The wake-up time MINUTES from now, hhmm.
at() { date -u -d "@$(($(date +%s) + $1 * 60))" +%H%M; }
phone() { inside systemd-run --unit=fake-phone --quiet sipp -sf /var/tmp/sip_phone.xml -i 127.0.0.1 -p 5062 -nostdin -trace_err; }
ended() { grep -q "$1 -- end: $2" "$root$data/calls.log"; }
status_is() { inside wkup-orders $data status >/dev/null; test $? -eq "$1"; }
journal() { inside journalctl --no-pager -q -o cat "$@"; }

check "the container boots" boot
check "the timer is active" inside systemctl is-active wkup-call.timer
check "the dialer's path unit waits" inside systemctl is-active wkup-dialer.path

# 1. A working install: the timer's call run hands the call over, the
# path unit starts the dialer as its own service, the telephone answers.
check "the telephone and registrar start" phone
first=$(at 1)
[ "$(date +%S)" -lt 45 ] || first=$(at 2)
check "an operator adds an order at $first" order "Room 101" 555-0101 "$first"
check "a call at $first is answered" await 200 ended 555-0101 answered
check "the dialer was started by wkup-dialer.path" sh -c \
  "nsenter -t $leader -m -u -i -n -p -- journalctl --no-pager -u wkup-dialer.service | grep -q 'Started wkup-dialer.service'"
dialer=$(inside pgrep -u wkup -f "zfax dialer" | head -n 1 || true)
check "the dialer runs in wkup-dialer.service" sh -c \
  "[ -n '$dialer' ] && nsenter -t $leader -m -p -- grep -q 'wkup-dialer.service' /proc/$dialer/cgroup"
check "ps names it as the dialer" sh -c \
  "nsenter -t $leader -m -p -- ps -o args= -p '$dialer' | grep -q '^/usr/libexec/wkup/zfax dialer --until-idle $data'"
check "the health check says OK" sh -c "nsenter -t $leader -m -u -i -n -p -- wkup-orders $data status | head -n 1 | grep -q '^WKUP OK - '"
check "and exits 0" status_is 0
inside wkup-orders $data status >"$work/status-ok.txt" 2>&1 || true
sed 's/^/    /' "$work/status-ok.txt"

# 2. zfax.conf unreadable to the service user (chmod 600, as root owns it).
chmod 600 "$conf"
t0=$(date +%s)
check "critical within two minutes of zfax.conf becoming unreadable" await 120 status_is 2
echo "    critical after $(($(date +%s) - t0)) s"
check "the tick's failure is an error in the journal" await 90 sh -c \
  "nsenter -t $leader -m -u -i -n -p -- journalctl --no-pager -q -o cat -p err -u wkup-call.service | grep -q 'wkup-tick: cannot .*zfax.conf'"
inside wkup-orders $data status 2>&1 | head -n 1 | sed 's/^/    /'
chmod 640 "$conf"
t0=$(date +%s)
check "OK again after the fix" await 120 status_is 0
echo "    OK after $(($(date +%s) - t0)) s"

# 3. An operator's call run for a time two hours back: handed over, no
# dialer of the operator's own, missed, a warning in the journal.
late=$(at -120)
check "an order two hours back" order "Room 102" 555-0102 "$late"
check "an operator's call run hands over" inside runuser -u alice -- sh -c "cd $data && wkup WKUP$late CALL"
check "and starts no dialer as the operator" sh -c "! nsenter -t $leader -p -m -- pgrep -u alice zfax"
check "the call ends missed" await 90 ended 555-0102 missed
check "the missed call is a warning in the journal" await 30 sh -c \
  "nsenter -t $leader -m -u -i -n -p -- journalctl --no-pager -q -o cat -p warning -u wkup-dialer.service | grep -q '555-0102 -- end: missed'"
check "the health check warns of it" status_is 1
check "the dialer ends when idle" await 150 sh -c "! nsenter -t $leader -m -u -i -n -p -- systemctl is-active wkup-dialer.service"

# 4. Down over a call's minute; at boot the registrar cannot be reached
# (no phone running), the minute is caught up, the call waits for the
# engine and is answered once the registrar answers.
boot_minute=$(($(date +%s) / 60 + 2))
boot_at=$(date -u -d "@$((boot_minute * 60))" +%H%M)
check "an order while the machine is down" order "Room 103" 555-0103 "$boot_at"
inside systemctl stop fake-phone.service >/dev/null 2>&1 || true
halt
wait_for=$(((boot_minute + 1) * 60 + 5 - $(date +%s)))
[ "$wait_for" -le 0 ] || sleep "$wait_for"
check "the container boots again after the minute" boot
check "the minute is caught up at boot" await 60 grep -q "WKUP$boot_at.zvd 555-0103 -- handed to the dialer" "$root$data/calls.log"
check "the engine's failure is an error in the journal" await 90 sh -c \
  "nsenter -t $leader -m -u -i -n -p -- journalctl --no-pager -q -o cat -b -p err -u wkup-dialer.service | grep -q 'cannot start the call engine'"
check "the health check says the dialer cannot start its engine" status_is 2
check "the registrar comes" phone
check "the caught-up call ends answered" await 150 ended 555-0103 answered
check "and failed at no time" sh -c "! grep -q '555-0103 -- end: failed' $root$data/calls.log"

# 5. The PMS link: wkup-pms.service enabled, the simulator as the hotel's
# PMS on 127.0.0.1:5010, room 101 ringing 555-0111 at the telephone above.
pms_link() {
  simulator=$(dirname "$deb")/tests/tools/pms_simulator
  check "the PMS simulator is built beside the package" test -x "$simulator"
  [ -x "$simulator" ] || return 0
  cp "$simulator" "$root/var/tmp/pms_simulator"
  printf 'listen = 127.0.0.1:5010\nallow = 127.0.0.1\ntelephone = table\nroom 101 = 555-0111\nalive_seconds = 5\n' \
    >"$root$data/pms.conf"
  chroot "$root" chown root:wkup $data/pms.conf
  chmod 640 "$root$data/pms.conf"
  check "the PMS link is off until enabled" sh -c "! nsenter -t $leader -m -u -i -n -p -- systemctl is-enabled -q wkup-pms.service"
  check "systemctl enable --now wkup-pms.service" inside systemctl enable --now wkup-pms.service
  check "wkup-pms listens on 127.0.0.1:5010" await 30 sh -c \
    "nsenter -t $leader -m -u -i -n -p -- ss -Htln | grep -q '127.0.0.1:5010 '"
  check "it runs as user wkup" sh -c "nsenter -t $leader -m -p -- ps -o user= -C wkup-pms | grep -qx wkup"
  minute=$(($(date +%s) / 60 + 1))
  [ "$(date +%S)" -lt 45 ] || minute=$((minute + 1))
  day=$(date -u -d "@$((minute * 60))" +%y%m%d)
  hhmm=$(date -u -d "@$((minute * 60))" +%H%M)
  request="WR|RN101|DA$day|TI$hhmm|"
  # The link, a check-in, the request cut off in the middle and sent again
  # after the link is restored, as a PMS sends what it has no answer for.
  printf '%s\n' "link" "send GI|RN101|GNAnna Lee|GLEN|" "sync" "cut $request 9" "reconnect" "link" \
    "send $request" "sync" "send $request" "sync" "expect WA|RN101|DA$day|TI$hhmm|AS 200" "sync" \
    "send GO|RN101|" "sync" "count WA| 1" "end" >"$root/var/tmp/pms.script"
  check "the PMS's link, check-in, request and answer" sh -c \
    "nsenter -t $leader -m -u -i -n -p -- timeout 300 /var/tmp/pms_simulator --connect 127.0.0.1:5010 \
       <$root/var/tmp/pms.script >$work/pms.out 2>&1"
  sed 's/^/    pms: /' "$work/pms.out"
  check "the answer is OK: the call was answered" grep -q "^received: WA|RN101|DA$day|TI$hhmm|ASOK|$" "$work/pms.out"
  check "the call was placed by the timer's call run" grep -q "WKUP$hhmm.zvd 555-0111 -- end: answered" "$root$data/calls.log"
  check "one order for the request, though it came twice" test \
    "$(grep -c "WKUP$hhmm.zvd 555-0111 -- set by the PMS" "$root$data/calls.log")" -eq 1
  check "the check-out cancelled the room's orders" sh -c \
    "! nsenter -t $leader -m -u -i -n -p -- wkup-orders $data list | grep -q 555-0111"
  check "the cut record is in the journal" sh -c \
    "nsenter -t $leader -m -u -i -n -p -- journalctl --no-pager -q -o cat -u wkup-pms.service | grep -q 'a record cut off by the link.s end was dropped'"
  check "its state is the service user's" test "$(chroot "$root" stat -c '%U %a' $data/service/pms.state)" = "wkup 640"
  check "the PMS link stops with LE" inside systemctl stop wkup-pms.service
}
pms_link

check "no left-over process in either boot" sh -c \
  "! nsenter -t $leader -m -u -i -n -p -- journalctl --no-pager -q -o cat | grep -i 'left-over process'"
journal -p warning -u 'wkup-*' >"$work/warnings.txt" 2>&1 || true
echo "the journal's warnings and errors of the units:"
sed 's/^/    /' "$work/warnings.txt"
grep -h 'WKUP' "$root$data/calls.log" | sed 's/^/    calls.log: /'

halt
echo "nspawn test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
