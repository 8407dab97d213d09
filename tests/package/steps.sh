#!/bin/sh
# The install test's steps, as root in a throwaway copy of the machine:
# install with apt, two operators and the schedule share the data
# directory, the units pass systemd-analyze verify, an upgrade over itself
# keeps the data, a purge removes it all.
#   steps.sh PACKAGE.deb
set -u
deb=$1
data=/var/lib/wkup
passed=0
failed=0
check() {
  what=$1
  shift
  if "$@" >/tmp/wkup-check.out 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
    sed 's/^/    /' /tmp/wkup-check.out
  fi
}
as() {
  user=$1
  shift
  runuser -u "$user" -- "$@"
}
mode() { stat -c '%a %U:%G' "$1"; }

export DEBIAN_FRONTEND=noninteractive
check "apt installs the package" apt-get install -y -q --no-install-recommends "$deb"
check "the system user wkup" sh -c 'getent passwd wkup | grep -q ":/var/lib/wkup:/usr/sbin/nologin$"'
check "the system group wkup" getent group wkup
# The layout (README, "The Debian package"): root's what names the programs
# user wkup runs, the group's what operators and the schedule write, the
# guests' data for the group only, the SIP password for user wkup only.
layout_is_the_packages() {
  for expected in "3775 root:wkup $data" "644 root:root $data/config.dat" "755 root:wkup $data/voice" \
    "640 root:wkup $data/voice/zfax.conf" "600 wkup:wkup $data/voice/sip.password" \
    "2770 root:wkup $data/messages" "2770 root:wkup $data/spool" "2770 root:wkup $data/spool/jobs" \
    "660 root:wkup $data/wkupinfo.dat" "660 root:wkup $data/calls.log"; do
    path=${expected##* }
    want=${expected% *}
    got=$(mode "$path")
    [ "$got" = "$want" ] || { echo "$path is $got, not $want"; return 1; }
  done
}
check "the data directory, its files and their modes are the package's layout" layout_is_the_packages
check "the voice settings hold no password" grep -qx "password =" $data/voice/zfax.conf
check "the messages go to their own directory" grep -qx "messages = $data/messages" $data/voice/zfax.conf
check "config.dat names the voice directory" sh -c "head -n1 $data/config.dat | tr -d '\r' | grep -qx $data/voice/"
check "the voice program is linked in" test "$(readlink $data/voice/zfax)" = /usr/libexec/wkup/zfax
for page in wkup wkup-init wkup-tick wkup-orders; do
  check "manual page $page(1)" test -f /usr/share/man/man1/$page.1.gz
done
check "manual page zfax(8)" test -f /usr/share/man/man8/zfax.8.gz
check "manual page wkup-pms(8)" test -f /usr/share/man/man8/wkup-pms.8.gz
check "the PMS link's program" test -x /usr/sbin/wkup-pms
check "and an example of its settings" test -f /usr/share/doc/wkup/examples/pms.conf
check "the units pass systemd-analyze verify" systemd-analyze verify /usr/lib/systemd/system/wkup-call.service \
  /usr/lib/systemd/system/wkup-call.timer /usr/lib/systemd/system/wkup-dialer.service \
  /usr/lib/systemd/system/wkup-dialer.path /usr/lib/systemd/system/wkup-pms.service \
  /usr/lib/systemd/system/wkup-pms@.service
check "the timer is persistent" grep -qx "Persistent=true" /usr/lib/systemd/system/wkup-call.timer
check "a stop leaves the call run alone" grep -qx "KillMode=process" /usr/lib/systemd/system/wkup-call.service
check "the dialer runs as wkup in the data directory" sh -c "grep -qx 'ExecStart=/usr/libexec/wkup/zfax dialer --until-idle /var/lib/wkup' /usr/lib/systemd/system/wkup-dialer.service && grep -qx User=wkup /usr/lib/systemd/system/wkup-dialer.service"
check "a job in the spool starts the dialer" grep -qx "DirectoryNotEmpty=/var/lib/wkup/spool/jobs" /usr/lib/systemd/system/wkup-dialer.path
check "the call service waits for the network" sh -c "grep -qx After=network-online.target /usr/lib/systemd/system/wkup-call.service && grep -qx Wants=network-online.target /usr/lib/systemd/system/wkup-call.service"
check "call runs leave the dialer to systemd" test -f /usr/libexec/wkup/dialer-unit
check "only the dialer's path unit is enabled before the operator asks" sh -c \
  'test "$(ls /etc/systemd/system/*/wkup-*)" = /etc/systemd/system/paths.target.wants/wkup-dialer.path'
check "systemctl enable wkup-call.timer" systemctl enable wkup-call.timer
check "the timer is enabled" test -L /etc/systemd/system/timers.target.wants/wkup-call.timer

# Two operators with accounts of their own, in group wkup, share the data.
for operator in alice bob; do
  useradd -m -s /bin/sh "$operator"
  adduser --quiet "$operator" wkup
done
printf 'Name,Phone,WakeTime,Address,City,State,Zip\nRoom 12,555-0112,0700,,,,\n' >/tmp/a.csv
printf 'Name,Phone,WakeTime,Address,City,State,Zip\nRoom 14,555-0114,0700,,,,\n' >/tmp/b.csv
chmod 644 /tmp/a.csv /tmp/b.csv
check "an operator imports" as alice sh -c "umask 022 && wkup-orders $data import /tmp/a.csv"
check "a second operator imports into the same file" as bob sh -c "umask 077 && wkup-orders $data import /tmp/b.csv"
check "the schedule calls both as user wkup" as wkup wkup-tick --now "2026-12-21 07:00" $data
check "calls.log has both calls" sh -c "grep -c 'WKUP0700.zvd 555-01' $data/calls.log | grep -qx 2"
check "the orders are still the group's only after two umasks" test "$(mode $data/wkupinfo.dat)" = "660 root:wkup"
check "calls.log too, after the schedule's calls" test "$(mode $data/calls.log)" = "660 root:wkup"
# Operator bob tries what once made user wkup run a program of his.
as bob sh -c "printf '#!/bin/sh\ntouch /tmp/bob-ran\n' >/tmp/bob-zfax && chmod 755 /tmp/bob-zfax"
check "an operator cannot rename root's config.dat" sh -c "! runuser -u bob -- mv $data/config.dat $data/config.old"
check "nor voice/" sh -c "! runuser -u bob -- mv $data/voice $data/voice.old"
check "nor put a program in voice/" sh -c "! runuser -u bob -- cp /tmp/bob-zfax $data/voice/zfax.new"
check "nor read the SIP password" sh -c "! runuser -u bob -- cat $data/voice/sip.password"
check "an operator's config.dat is refused by the schedule" sh -c \
  "mkdir -p /tmp/bobdir && cp -r $data/. /tmp/bobdir/ && chown -R bob /tmp/bobdir && chmod 1777 /tmp/bobdir &&
   runuser -u wkup -- wkup-tick --now '2026-12-21 07:00' /tmp/bobdir 2>&1 | grep -q 'refused /tmp/bobdir/config.dat: /tmp/bobdir/config.dat belongs to bob'"
check "and no program of bob's ran" test ! -e /tmp/bob-ran
rm -rf /tmp/bobdir /tmp/bob-zfax
check "the desk sees the last calls" sh -c "runuser -u bob -- wkup-orders $data list | grep -q '555-0114 .* logged'"
check "the tick's state is kept in the data directory" test -f $data/tick.state
check "the tick records how its run ended" grep -qx "status 0" $data/tick.last
logmode=$(mode $data/calls.log)
check "logrotate rotates calls.log" logrotate -f -s /tmp/wkup-logrotate.status /etc/logrotate.d/wkup
check "the new calls.log keeps owner, group and mode" test "$(mode $data/calls.log)" = "$logmode"
check "last week's calls.log stays readable" grep -q 'WKUP0700.zvd 555-0114' $data/calls.log.1
rm -f /tmp/wkup-logrotate.status
check "the dialer's command runs as user wkup until stopped" sh -c \
  "timeout --preserve-status -s TERM 3 setpriv --reuid=wkup --regid=wkup --init-groups /usr/libexec/wkup/zfax dialer $data"
check "the dialer keeps its spool in the data directory" test -d $data/spool
check "wkup-init's last line names a command that runs" sh -c \
  "last=\$(runuser -u alice -- wkup-init /home/alice/desk | tail -n1); cmd=\${last##*: }; test \"\$cmd\" = 'cd /home/alice/desk && wkup' && command -v wkup"

# An upgrade over itself keeps the orders, the log and the settings, and
# mends the modes of an older layout.
chmod 2775 $data $data/voice
chmod 0664 $data/wkupinfo.dat $data/calls.log $data/voice/zfax.conf
chown root:wkup $data/config.dat
sed -i 's/^late_minutes = 15$/late_minutes = 30/' $data/voice/zfax.conf
before=$(cat $data/wkupinfo.dat $data/calls.log $data/voice/zfax.conf | md5sum)
check "apt reinstalls the package over itself" apt-get install -y -q --reinstall --no-install-recommends "$deb"
check "the upgrade keeps orders, log and settings" test "$(cat $data/wkupinfo.dat $data/calls.log $data/voice/zfax.conf | md5sum)" = "$before"
check "the upgrade mends the layout's modes" layout_is_the_packages
check "the timer is still enabled" test -L /etc/systemd/system/timers.target.wants/wkup-call.timer

for operator in alice bob; do userdel -r "$operator" 2>/dev/null; done
rm -f /tmp/a.csv /tmp/b.csv
check "apt purges the package" apt-get purge -y -q wkup
check "the data directory is gone" test ! -e $data
check "the user is gone" sh -c '! getent passwd wkup'
check "the group is gone" sh -c '! getent group wkup'
check "no file of the package is left" sh -c '! dpkg -L wkup'
rm -f /tmp/wkup-check.out
echo "install test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
