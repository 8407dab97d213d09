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
# Each part is a function of its own (see the end): a new part is one more
# function and one more line in its machine's list.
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

inside() {
  nsenter -t "$leader" -m -u -i -n -p -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 HOME=/root "$@"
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
    -D "$root" -M "wkup-$machine-$$" >>"$work/console.log" 2>&1 &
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

# --- what the parts share ---

# The Nth code block (from 1) of the README's section SECTION, one line a
# command; the README's own text, as the administrator reads it.
readme_block() { # SECTION N
  awk -v section="$1" -v want="$2" '
    /^## / { inside = ($0 == "## " section) }
    inside && /^```/ { if (fence) { fence = 0; next } fence = 1; block++; next }
    inside && fence && block == want { print }
  ' "$source_dir/README.md"
}
package_block() { readme_block "The Debian package" "$1"; }

# Runs one of the README's command lines in the machine, as root in root's
# home, as a shell would (apt without a terminal to ask on).
as_written() { inside sh -c "export DEBIAN_FRONTEND=noninteractive; cd /root && $1"; }
# The README's command line of block N that starts with WORDS, without
# its comment.
readme_line() { package_block "$1" | grep "^$2" | head -n 1 | sed 's/ *#.*//'; }

# Sets the README's settings (key = value lines on standard input) in
# FILE, each in place of its key's line.
set_lines() { # FILE
  while IFS= read -r line; do
    case $line in '' | '#'*) continue ;; esac
    key=${line%% =*}
    sed -i "s|^$key =.*|$(printf '%s' "$line" | sed 's/[|&\\]/\\&/g')|" "$root$1"
    grep -qxF "$line" "$root$1" || return 1
  done
}

# Orders are added as an operator would, with wkup-orders import.
order() { # USER DIR NAME PHONE HHMM
  printf 'Name,Phone,WakeTime,Address,City,State,Zip\n%s,%s,%s,,,,\n' "$3" "$4" "$5" >"$root/var/tmp/order.csv"
  chmod 644 "$root/var/tmp/order.csv"
  inside runuser -u "$1" -- wkup-orders "$2" import /var/tmp/order.csv >/dev/null
}
# The wake-up time MINUTES from now, hhmm; the next minute that leaves a
# call run time to hand its calls over before the minute ends.
at() { date -u -d "@$(($(date +%s) + $1 * 60))" +%H%M; }
next_minute() { if [ "$(date +%S)" -lt 45 ]; then at 1; else at 2; fi; }
ended() { grep -q "$2 -- end: $3" "$root$1/calls.log"; } # DIR NUMBER OUTCOME
status_is() { inside wkup-orders $data status >/dev/null; test $? -eq "$1"; }
journal() { inside journalctl --no-pager -q -o cat "$@"; }
# Whether the journal, with OPTIONS, holds a line matching PATTERN.
in_journal() { # PATTERN OPTIONS...
  pattern=$1
  shift
  journal "$@" | grep -q -- "$pattern"
}
# Whether PATH has owner, group and mode WANT ("wkup:wkup 2750"); says what it has.
has_mode() { got=$(chroot "$root" stat -c '%U:%G %a' "$1"); echo "$1: $got"; test "$got" = "$2"; }
listening() { nsenter -t "$leader" -n ss -uln | grep -q " $1 "; } # ADDRESS:PORT

far_end() {
  mkdir -p "$root/var/tmp/kamailio"
  modules=$(ls -d "$root"/usr/lib/*/kamailio/modules | head -n 1)
  # The end-to-end tests' registrar: the hotel's account 4930123456 with
  # login hotel-login; numbers 555... go to the telephone.
  sed -e "s/LISTEN_ADDRESS/$registrar/g" -e "s/PHONE_ADDRESS/127.0.0.1/g" -e "s/LOGIN_PASSWORD/$password/g" \
    -e "s|MODULE_PATH|${modules#"$root"}/|g" -e "s/MAX_EXPIRES/600/g" -e 's/\^5559/^555/' \
    -e "s/^alias=.*/alias=$registrar\nalias=pbx.example.net/" \
    "$source_dir/voice/tests/kamailio/registrar.cfg" >"$root/var/tmp/kamailio/registrar.cfg"
  cp "$source_dir/voice/tests/sipp/answer.xml" "$root/var/tmp/answer.xml"
  echo "$registrar pbx.example.net" >>"$root/etc/hosts"
}
registrar_up() {
  inside systemd-run --unit=registrar --quiet kamailio -f /var/tmp/kamailio/registrar.cfg -DD -E \
    -Y /var/tmp/kamailio -P /var/tmp/kamailio/pid && await 20 listening "$registrar:5060"
}
phone_up() {
  inside systemd-run --unit=phone --quiet sipp -sf /var/tmp/answer.xml -i 127.0.0.1 -p 5090 -nostdin -trace_err &&
    await 20 listening 127.0.0.1:5090
}
# Everything on lo, from now on, for heard.py.
capture() {
  inside systemd-run --unit=capture --quiet tcpdump -i lo -U -Z root -w /var/tmp/calls.pcap udp &&
    await 10 test -s "$root/var/tmp/calls.pcap"
}
# What the telephone heard of the call to NUMBER: heard.py's line, and
# its verdict (--tone: the recording; --speech: a spoken message).
heard() { # NUMBER [--from USER] --tone|--speech
  verdict=0
  python3 "$here/heard.py" "$root/var/tmp/calls.pcap" "$@" >"$work/heard.out" || verdict=$?
  sed 's/^/    heard: /' "$work/heard.out" >>"$work/heard.txt"
  cat "$work/heard.out"
  return $verdict
}
# A recording of the administrator's: a 1000 Hz tone, 4 s.
record_tone() { # PATH
  inside sox -n -r 8000 -c 1 -b 16 -e signed-integer "$1" synth 4 sine 1000 vol 0.5
}

overlay() {
  mount -t tmpfs tmpfs "$work"
  mkdir "$work/upper" "$work/work" "$root"
  mount -t overlay overlay -o "lowerdir=$tree,upperdir=$work/upper,workdir=$work/work" "$root"
  mkdir -p "$root/var/log/journal" "$root/root/build-deb"  # the journals of every boot are kept
  cp "$deb" "$root/root/build-deb/"
  far_end
}

# --- the README's machine ---

readme_install() {
  # Its first block builds the package (done: it is the one under test)
  # and installs it, in root's home where build-deb/ is.
  package_block 1 | grep -v '^scripts/package.sh' | sed 's/ *#.*//' >"$work/install.sh"
  check "the README installs the package it builds" grep -qx "apt install ./build-deb/$(basename "$deb")" "$work/install.sh"
  while IFS= read -r line; do
    check "as the README says: $line" as_written "$line"
  done <"$work/install.sh"
  check "the package enables the dialer's path unit" inside systemctl is-enabled wkup-dialer.path
  check "espeak-ng and sox came with it" inside sh -c "command -v espeak-ng && command -v sox"
  check "its README and voice/README.md are in /usr/share/doc/wkup" \
    test -s "$root/usr/share/doc/wkup/README.md.gz" -a -s "$root/usr/share/doc/wkup/voice/README.md.gz"
}

# The settings of the README's block N in FILE.
readme_settings() { package_block "$1" | set_lines "$2"; } # N FILE
# Whether the shipped zfax.conf's head, before its first setting, names KEY.
head_names() { sed -n '1,/^backend =/p' "$root/usr/share/wkup/zfax.conf" | grep -q "^#   $1 = "; }
write_password() { printf '%s\n' "$password" | as_written "$1"; } # LINE

readme_sip_settings() {
  check "the README's SIP settings in zfax.conf" readme_settings 2 $data/voice/zfax.conf
  for key in backend sip_uri account registrar auth_user password_file; do
    check "the shipped zfax.conf's head names $key" head_names $key
  done
  line=$(readme_line 3 cat)
  check "the password, as the README writes it: $line" write_password "$line"
  check "its file keeps its owner and mode" has_mode $data/voice/sip.password "wkup:wkup 600"
}

test_call() { as_written "$1" >"$work/test-call.out" 2>&1; grep -q 'answered' "$work/test-call.out"; }

readme_test_call() {
  line=$(readme_line 4 cd)
  check "the test call, as the README gives it ($line), is answered" test_call "$line"
  sed 's/^/    test call: /' "$work/test-call.out"
  check "through the registrar, with the account's login" \
    in_journal "REGISTER from sip:4930123456@pbx.example.net authorization \[hotel-login\]" -u registrar
}

readme_enable() {
  for line in "$(readme_line 5 'systemctl enable')" "$(readme_line 5 'systemctl start')"; do
    check "as the README says: $line" as_written "$line"
  done
  line=$(readme_line 5 wkup-orders)
  shown=$(package_block 5 | sed -n 's/^wkup-orders.*# *//p')
  as_written "$line" >"$work/status.out" 2>&1 || true
  check "$line says what the README shows ($shown)" \
    grep -Eq '^WKUP OK - schedule ran [0-9]{2}:[0-9]{2}, 0 waiting \| ' "$work/status.out"
  sed 's/^/    status: /' "$work/status.out"
  check "and exits 0" status_is 0
  check "its settings line names the service user" grep -q "readable by user wkup" "$work/status.out"
}

readme_recording() {
  first=$(next_minute)
  line=$(readme_line 7 sox | sed "s/WKUP0700/WKUP$first/")
  record_tone /root/greeting.wav
  check "a recording for $first, as the README makes it: $line" as_written "$line"
  check "in voice/, root's" has_mode $data/voice/WKUP$first.zvd "root:root 644"
  check "alice orders a call at $first" order alice $data "Room 101" 555-0101 "$first"
}

readme_properties() {
  for block in 8 9; do
    package_block $block | sed 's/ *#.*//' | while IFS= read -r line; do
      [ -z "$line" ] || echo "$line"
    done >"$work/property.sh"
    while IFS= read -r line; do
      check "a property, as the README says: $line" as_written "$line"
    done <"$work/property.sh"
  done
  chroot "$root" useradd -m -s /bin/sh dave  # an operator of the property south only
  inside adduser --quiet dave wkup-south
  check "north's SIP settings" readme_settings 2 /var/lib/wkup-north/voice/zfax.conf
  printf '%s\n' "$password" >"$root/var/lib/wkup-north/voice/sip.password"
  # South calls from an account of its own, which needs no login.
  printf '%s\n' "backend = sip" "sip_uri = sip:{number}@pbx.example.net" "account = sip:4930200000@pbx.example.net" \
    "registrar = sip:pbx.example.net" >"$work/south.conf"
  check "south's SIP settings" set_lines /var/lib/wkup-south/voice/zfax.conf <"$work/south.conf"
  check "north: alice orders a call at $first" order alice /var/lib/wkup-north "North 201" 555-0201 "$first"
  check "south: dave orders a call at $first" order dave /var/lib/wkup-south "South 202" 555-0202 "$first"
  check "alice cannot read south's orders" sh -c \
    "! nsenter -t $leader -m -u -i -n -p -- runuser -u alice -- wkup-orders /var/lib/wkup-south list"
  check "dave cannot read north's" sh -c \
    "! nsenter -t $leader -m -u -i -n -p -- runuser -u dave -- wkup-orders /var/lib/wkup-north list"
}

first_calls() {
  check "the call at $first is answered" await 200 ended $data 555-0101 answered
  check "north's call is answered" await 60 ended /var/lib/wkup-north 555-0201 answered
  check "south's call is answered" await 60 ended /var/lib/wkup-south 555-0202 answered
  check "each property called only its own orders" sh -c \
    "! grep -q 555-020 $root$data/calls.log && ! grep -q 555-0202 $root/var/lib/wkup-north/calls.log &&
     ! grep -q 555-0201 $root/var/lib/wkup-south/calls.log"
  check "the dialers ran in their own units" sh -c \
    "for unit in wkup-dialer.service wkup-dialer@north.service wkup-dialer@south.service; do
       nsenter -t $leader -m -u -i -n -p -- journalctl --no-pager -u \$unit | grep -q \"Started \$unit\" || exit 1; done"
  sleep 3  # the last RTP packets
  check "the guest of 101 heard the recording" heard 5550101 --from 4930123456 --tone
  check "north's guest heard the spoken message, from north's account" heard 5550201 --from 4930123456 --speech
  check "south's guest heard it from south's own account" heard 5550202 --from 4930200000 --speech
  check "no .config/pulse in any data directory" sh -c \
    "! ls -d $root$data/.config $root/var/lib/wkup-north/.config $root/var/lib/wkup-south/.config"
}

# The dialer cannot read zfax.conf with a call waiting (handed over while
# it could, its path unit stopped for the moment): three starts, then the
# back-off; mended, the dialer starts at once.
dialer_backoff() {
  while [ "$(at 0)" = "$first" ] || [ "$(date +%S)" -lt 5 ]; do sleep 2; done  # a minute of its own, its tick run
  now=$(at 0)
  check "an order for this minute" order alice $data "Room 103" 555-0103 "$now"
  # No dialer that read the settings before: the next one starts with them.
  inside systemctl stop wkup-dialer.path wkup-dialer.service
  check "an operator's call run hands it over" inside runuser -u alice -- sh -c "cd $data && wkup WKUP$now CALL"
  t0=$(date +%s)
  chmod 600 "$root$data/voice/zfax.conf"  # root's alone: user wkup may not read it
  check "critical within two minutes of zfax.conf becoming unreadable" await 120 status_is 2
  echo "    critical after $(($(date +%s) - t0)) s"
  # The change itself starts the retry, which forgets the dialer's starts
  # so far and starts the path unit again (as below, where it did not).
  await 30 in_journal "Finished wkup-dialer-retry.service" --since "@$t0" -u wkup-dialer-retry.service || true
  inside systemctl start wkup-dialer.path
  check "the dialer's path unit gives up after three starts" await 150 sh -c \
    "nsenter -t $leader -m -u -i -n -p -- systemctl show -p Result --value wkup-dialer.path | grep -qx unit-start-limit-hit"
  check "to be started again an hour later" inside systemctl is-active wkup-dialer-retry.timer
  sleep 20  # nothing more comes
  starts=$(journal --since "@$t0" -u wkup-dialer.service | grep -c '^Started wkup-dialer.service' || true)
  lines=$(journal --since "@$t0" -u 'wkup-dialer*' | wc -l)
  check "three starts in $(($(date +%s) - t0)) s, no more" test "$starts" -eq 3
  echo "    the dialer's units wrote $lines journal lines for it; the next come an hour later"
  journal --since "@$t0" -u 'wkup-dialer*' | sed 's/^/    journal: /'
  check "the tick's failure is an error in the journal" in_journal 'wkup-tick: cannot .*zfax.conf' -p err -u wkup-call.service
  chmod 640 "$root$data/voice/zfax.conf"
  t0=$(date +%s)
  check "mended, the dialer starts at once" await 30 inside systemctl is-active wkup-dialer.service
  echo "    the dialer ran $(($(date +%s) - t0)) s after the mend"
  check "and the waiting call is answered" await 90 ended $data 555-0103 answered
  check "OK again after the fix" await 120 status_is 0
}

operator_missed() {
  late=$(at -120)
  check "an order two hours back" order alice $data "Room 102" 555-0102 "$late"
  check "an operator's call run hands over" inside runuser -u alice -- sh -c "cd $data && wkup WKUP$late CALL"
  check "and starts no dialer as the operator" sh -c "! nsenter -t $leader -p -m -- pgrep -u alice zfax"
  check "the call ends missed" await 90 ended $data 555-0102 missed
  check "the missed call is a warning in the journal, with the guest's number" await 30 sh -c \
    "nsenter -t $leader -m -u -i -n -p -- journalctl --no-pager -q -o cat -p warning -u wkup-dialer.service | grep -q '555-0102 -- end: missed'"
  check "the health check warns of it" status_is 1
  check "the dialer ends when idle" await 150 sh -c "! nsenter -t $leader -m -u -i -n -p -- systemctl is-active wkup-dialer.service"
}

# Down over a call's minute; at boot the registrar cannot be reached
# (standing in for the network that is not up yet), the minute is caught
# up, the call waits for the engine and is answered once it can be.
reboot_catch_up() {
  boot_minute=$(($(date +%s) / 60 + 2))
  boot_at=$(date -u -d "@$((boot_minute * 60))" +%H%M)
  check "an order while the machine is down" order alice $data "Room 104" 555-0104 "$boot_at"
  inside systemctl stop capture.service phone.service registrar.service >/dev/null 2>&1 || true
  halt
  wait_for=$(((boot_minute + 1) * 60 + 5 - $(date +%s)))
  [ "$wait_for" -le 0 ] || sleep "$wait_for"
  check "the container boots again after the minute" boot
  check "the minute is caught up at boot" await 60 grep -q "WKUP$boot_at.zvd 555-0104 -- handed to the dialer" "$root$data/calls.log"
  check "the engine's failure is an error in the journal" await 90 sh -c \
    "nsenter -t $leader -m -u -i -n -p -- journalctl --no-pager -q -o cat -b -p err -u wkup-dialer.service | grep -q 'cannot start the call engine\|registration'"
  check "the health check says the dialer cannot place calls" status_is 2
  check "the registrar comes" registrar_up
  check "the telephone too" phone_up
  check "the caught-up call ends answered" await 150 ended $data 555-0104 answered
  check "and failed at no time" sh -c "! grep -q '555-0104 -- end: failed' $root$data/calls.log"
}

readme_self_service() {
  printf '%s\n' "self_service = yes" "self_service_numbers = 5550100-5550199" | set_lines $data/voice/zfax.conf
  line=$(package_block 6 | head -n 1)
  check "with self_service, as the README says: $line" as_written "$line"
  check "the dialer runs, and stays" await 30 inside systemctl is-active wkup-dialer.service
  check "registered" await 60 sh -c "nsenter -t $leader -m -u -i -n -p -- wkup-orders $data status | grep -q '^dialer: running.*registered'"
}

the_end() {
  check "no left-over process in either boot" sh -c \
    "! nsenter -t $leader -m -u -i -n -p -- journalctl --no-pager -q -o cat | grep -i 'left-over process'"
  journal -p warning -u 'wkup-*' >"$work/warnings.txt" 2>&1 || true
  echo "the journal's warnings and errors of the units:"
  sed 's/^/    /' "$work/warnings.txt"
  grep -h 'WKUP' "$root$data/calls.log" | sed 's/^/    calls.log: /'
  cat "$work/heard.txt" 2>/dev/null || true
}

purge_keeps_data() { # A NUMBER CALLED
  inside systemctl stop wkup-dialer.service >/dev/null 2>&1 || true
  check "apt purge wkup" sh -c "nsenter -t $leader -m -u -i -n -p -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q wkup >$work/purge.out 2>&1"
  check "says what it kept" grep -q "^wkup: kept /var/lib/wkup" "$work/purge.out"
  check "and kept the orders and calls.log" sh -c "test -s $root$data/wkupinfo.dat && grep -q $1 $root$data/calls.log"
  check "with user wkup, who owns them" inside getent passwd wkup
}

readme_machine() {
  overlay
  chroot "$root" useradd -m -s /bin/sh alice  # an operator with an account of her own
  check "the container boots" boot
  check "the registrar starts" registrar_up
  check "the telephone starts" phone_up
  check "the capture starts" capture
  readme_install
  readme_sip_settings
  readme_test_call
  readme_enable
  readme_recording
  readme_properties
  first_calls
  dialer_backoff
  operator_missed
  reboot_catch_up
  readme_self_service
  the_end
  purge_keeps_data 555-0101
}

# --- the upgrade's machine ---

upgrade_machine() {
  overlay
  chroot "$root" useradd -m -s /bin/sh alice
  cp "$previous" "$root/tmp/previous.deb"
  check "the release before installs" chroot "$root" dpkg -i /tmp/previous.deb
  chroot "$root" adduser --quiet alice wkup
  old=$(chroot "$root" dpkg-query -W -f='${Version}' wkup)
  chroot "$root" systemctl enable wkup-call.timer >/dev/null 2>&1
  package_block 2 | set_lines $data/voice/zfax.conf
  printf '%s\n' "$password" >"$root$data/voice/sip.password"
  messages=$(sed -n 's/^messages = //p' "$root$data/voice/zfax.conf")
  echo "    $old's settings: messages = $messages"
  # Root's recordings where that release's settings put them, for the
  # next quarter of an hour.
  for minutes in $(seq 1 15); do
    chroot "$root" sox -n -r 8000 -c 1 -b 16 -e signed-integer -t wav "$messages/WKUP$(at "$minutes").zvd" \
      synth 4 sine 1000 vol 0.5
  done
  check "the container boots with $old" boot
  check "the registrar starts" registrar_up
  check "the telephone starts" phone_up
  check "the capture starts" capture
  check "$old's schedule runs" await 90 test -s "$root$data/tick.state"
  before=$(md5sum <"$root$data/voice/zfax.conf")
  line=$(readme_line 1 'apt install')
  check "the upgrade, with the README's line: $line" as_written "$line"
  check "keeps zfax.conf byte for byte" test "$(md5sum <"$root$data/voice/zfax.conf")" = "$before"
  check "and puts the release's beside it" cmp "$root$data/voice/zfax.conf.dpkg-dist" "$root/usr/share/wkup/zfax.conf"
  check "the service's folder is user wkup's" has_mode $data/service "wkup:wkup 2750"
  check "the old messages directory is sticky now" test "$(stat -c '%a' "$root$messages")" = 3770
  check "the first tick takes the last minute over" await 90 sh -c \
    "nsenter -t $leader -m -u -i -n -p -- journalctl --no-pager -q -o cat -u wkup-call.service | grep -q 'took the last minute called'"
  check "and the old files are gone" sh -c "! ls $root$data/tick.*"
  first=$(next_minute)
  check "an order at $first after the upgrade" order alice $data "Room 201" 555-0201 "$first"
  check "the call is answered" await 200 ended $data 555-0201 answered
  sleep 3
  check "and the guest heard the recording kept from $old" heard 5550201 --tone
  check "no .config/pulse in the data directory" test ! -e "$root$data/.config"
  the_end
  purge_keeps_data 555-0201
}

case $machine in
  readme) readme_machine ;;
  upgrade) upgrade_machine ;;
esac
halt
echo "nspawn test, the $machine machine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
