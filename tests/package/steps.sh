#!/bin/sh
# The install test's steps, as root in a throwaway copy of the machine:
# install with apt, two operators and the schedule share the data
# directory, the service's own files are out of every operator's and
# every other user's reach, the units pass systemd-analyze verify, an
# upgrade over itself keeps the data and the settings, a purge keeps the
# guests' data unless asked, and then removes it all.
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
# Another dpkg or apt on the machine (its lock is this copy's too) is
# waited for, within a bound, instead of failing.
apt_get() { apt-get -o DPkg::Lock::Timeout=600 "$@"; }

export DEBIAN_FRONTEND=noninteractive
check "apt installs the package" apt_get install -y -q --no-install-recommends "$deb"
check "the system user wkup" sh -c 'getent passwd wkup | grep -q ":/var/lib/wkup:/usr/sbin/nologin$"'
check "the system group wkup" getent group wkup
# The layout (README, "The Debian package"): root's what names the programs
# user wkup runs, the group's what operators and the schedule write, the
# guests' data for the group only, the SIP password for user wkup only.
layout_is_the_packages() {
  for expected in "3775 root:wkup $data" "644 root:root $data/config.dat" "755 root:wkup $data/voice" \
    "640 root:wkup $data/voice/zfax.conf" "600 wkup:wkup $data/voice/sip.password" \
    "2750 wkup:wkup $data/service" "2770 root:wkup $data/spool" "2770 root:wkup $data/spool/jobs" \
    "3770 root:wkup $data/messages" \
    "660 root:wkup $data/wkupinfo.dat" "660 root:wkup $data/calls.log"; do
    path=${expected##* }
    want=${expected% *}
    got=$(mode "$path")
    [ "$got" = "$want" ] || { echo "$path is $got, not $want"; return 1; }
  done
}
check "the data directory, its files and their modes are the package's layout" layout_is_the_packages
check "the voice settings hold no password" grep -qx "password =" $data/voice/zfax.conf
check "the voice settings are the shipped ones" cmp $data/voice/zfax.conf /usr/share/wkup/zfax.conf
check "the package ships its README and voice/README.md" sh -c \
  "zcat /usr/share/doc/wkup/README.md.gz | grep -q '^## The Debian package' && zcat /usr/share/doc/wkup/voice/README.md.gz | grep -q '^# zfax'"
check "espeak-ng and sox are installed with it" sh -c "command -v espeak-ng && command -v sox"
check "config.dat names the voice directory" sh -c "head -n1 $data/config.dat | tr -d '\r' | grep -qx $data/voice/"
check "the voice program is linked in" test "$(readlink $data/voice/zfax)" = /usr/libexec/wkup/zfax
for page in wkup wkup-init wkup-tick wkup-orders; do
  check "manual page $page(1)" test -f /usr/share/man/man1/$page.1.gz
done
check "manual page zfax(8)" test -f /usr/share/man/man8/zfax.8.gz
check "manual page wkup-pms(8)" test -f /usr/share/man/man8/wkup-pms.8.gz
check "the PMS link's program" test -x /usr/sbin/wkup-pms
check "and an example of its settings" test -f /usr/share/doc/wkup/examples/pms.conf
units=/usr/lib/systemd/system
check "the units pass systemd-analyze verify" systemd-analyze verify $units/wkup-call.service $units/wkup-call.timer \
  $units/wkup-dialer.service $units/wkup-dialer.path $units/wkup-dialer-retry.service $units/wkup-dialer-retry.timer \
  $units/wkup-dialer-retry.path $units/wkup-pms.service
check "and so do their templates' instances" systemd-analyze verify wkup-call@north.service wkup-call@north.timer \
  wkup-dialer@north.service wkup-dialer@north.path wkup-dialer-retry@north.service wkup-dialer-retry@north.timer \
  wkup-dialer-retry@north.path wkup-pms@north.service
check "an instance runs in its own data directory" sh -c \
  "systemctl cat wkup-dialer@north.service >/dev/null 2>&1 || true; grep -qx 'ExecStart=/usr/bin/wkup-tick /var/lib/wkup-%i' $units/wkup-call@.service && grep -qx 'ReadWritePaths=/var/lib/wkup-%i' $units/wkup-dialer@.service && grep -qx 'ExecStart=/usr/sbin/wkup-pms /var/lib/wkup-%i' $units/wkup-pms@.service"
check "the dialer's restarts are limited" sh -c \
  "grep -qx StartLimitBurst=3 $units/wkup-dialer.service && grep -qx RestartSec=30s $units/wkup-dialer.service && grep -qx OnFailure=wkup-dialer-retry.timer $units/wkup-dialer.service"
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
   rm -rf /tmp/bobdir/service &&
   runuser -u wkup -- wkup-tick --now '2026-12-21 07:00' /tmp/bobdir 2>&1 | grep -q 'refused /tmp/bobdir/config.dat: /tmp/bobdir/config.dat belongs to bob'"
check "and no program of bob's ran" test ! -e /tmp/bob-ran
rm -rf /tmp/bobdir /tmp/bob-zfax
check "the desk sees the last calls" sh -c "runuser -u bob -- wkup-orders $data list | grep -q '555-0114 .* logged'"
check "the tick's state is kept in the service's folder" test "$(mode $data/service/tick.state)" = "640 wkup:wkup"
check "the tick records how its run ended" grep -qx "status 0" $data/service/tick.last
check "its lock only user wkup can open" test "$(mode $data/service/tick.lock)" = "600 wkup:wkup"
check "nothing of the schedule's is left in the data directory" sh -c "! ls $data/tick.*"

# The service's files against operator bob (group wkup) and carol, a user
# outside it, whatever their umask: planted, rewritten, held.
useradd -m -s /bin/sh carol
for who in bob carol; do
  for file in tick.state tick.last tick.lock new-file; do
    check "$who cannot write service/$file" sh -c "! runuser -u $who -- sh -c 'umask 000; echo 0 >>$data/service/$file'"
  done
  check "$who cannot open the schedule's lock, not even to read" sh -c \
    "! runuser -u $who -- flock -n -s $data/service/tick.lock true"
  check "$who cannot make the messages the dialer makes" sh -c "! runuser -u $who -- mkdir $data/service/messages"
  check "nor put a recording in voice/" sh -c "! runuser -u $who -- cp /etc/hostname $data/voice/WKUP0700.zvd"
  check "$who cannot run the schedule, which is user wkup's" sh -c \
    "runuser -u $who -- wkup-tick --now '2026-12-21 07:00' $data 2>&1 | grep -q 'refused $data/service: $data/service belongs to wkup'"
done
check "carol cannot even look into it" sh -c "! runuser -u carol -- ls $data/service"
# Root's recording in messages/ (sticky), where the release before's
# settings point: no operator replaces it.
sox -n -r 8000 -c 1 -b 16 -e signed-integer -t wav $data/messages/WKUP0700.zvd synth 1 sine 1000 2>/dev/null ||
  cp /etc/hostname $data/messages/WKUP0700.zvd
check "bob cannot rewrite root's recording in messages/" sh -c "! runuser -u bob -- sh -c 'echo x >$data/messages/WKUP0700.zvd'"
check "nor rename his own over it" sh -c \
  "runuser -u bob -- sh -c 'echo x >$data/messages/bob.zvd' && ! runuser -u bob -- mv -f $data/messages/bob.zvd $data/messages/WKUP0700.zvd"
check "nor remove it" sh -c "! runuser -u bob -- rm -f $data/messages/WKUP0700.zvd && test -f $data/messages/WKUP0700.zvd"
rm -f $data/messages/WKUP0700.zvd $data/messages/bob.zvd
check "an operator reads the health check's files" as bob cat $data/service/tick.last
# The schedule's state gone (root removed a damaged one): bob plants one a
# day ahead where the release before kept it, and holds its old lock.
rm -f $data/service/tick.state
as bob sh -c "echo \$((\$(date -d '2026-12-22 06:59' +%s) / 60 * 60)) x >$data/tick.state && : >$data/tick.lock"
runuser -u bob -- flock $data/tick.lock sleep 8 >/dev/null 2>&1 &
holder=$!
sleep 1
t0=$(date +%s)
as wkup wkup-tick --now "2026-12-21 07:00" $data >/tmp/wkup-tick.out 2>&1
check "the due minute is called all the same" sh -c "test \$(grep -c 'WKUP0700.zvd 555-01' $data/calls.log) -eq 4"
check "at once, not after bob's lock" test $(($(date +%s) - t0)) -lt 10
check "and bob's state is named and never read" grep -q "ignored $data/tick.state: $data/tick.state belongs to bob" /tmp/wkup-tick.out
wait "$holder" 2>/dev/null || true
rm -f $data/tick.state $data/tick.lock /tmp/wkup-tick.out
# What the check says to each of them.
check "the health check works for an operator" sh -c \
  "runuser -u bob -- wkup-orders $data status | grep -q '^settings: .*readable by user wkup'"
carol_status=0
runuser -u carol -- wkup-orders $data status >/tmp/wkup-status.out 2>&1 || carol_status=$?
check "and tells a user outside the group why it cannot look" sh -c \
  "test $carol_status -ge 2 && grep -q 'Permission denied' /tmp/wkup-status.out"
sed 's/^/    carol: /' /tmp/wkup-status.out
rm -f /tmp/wkup-status.out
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
# mends the modes of an older layout; a service/ that bob made first (as
# before a release that makes it) is moved aside and made anew.
chmod 2775 $data $data/voice
chmod 0664 $data/wkupinfo.dat $data/calls.log $data/voice/zfax.conf
chown root:wkup $data/config.dat
rm -rf $data/service
as bob sh -c "mkdir $data/service && echo 0 x >$data/service/tick.state && chmod 777 $data/service"
sed -i 's/^late_minutes = 15$/late_minutes = 30/' $data/voice/zfax.conf
before=$(cat $data/wkupinfo.dat $data/calls.log $data/voice/zfax.conf | md5sum)
# Another dpkg holds the package lock for a few seconds: apt waits for it.
python3 -c 'import fcntl, time; f = open("/var/lib/dpkg/lock-frontend", "w"); fcntl.lockf(f, fcntl.LOCK_EX); time.sleep(6)' &
other=$!
sleep 1
t0=$(date +%s)
check "apt reinstalls the package over itself" apt_get install -y -q --reinstall --no-install-recommends "$deb"
check "once the other dpkg is done" test $(($(date +%s) - t0)) -ge 4
wait "$other" 2>/dev/null || true
check "the upgrade keeps orders, log and settings" test "$(cat $data/wkupinfo.dat $data/calls.log $data/voice/zfax.conf | md5sum)" = "$before"
check "and puts the release's settings beside yours" cmp $data/voice/zfax.conf.dpkg-dist /usr/share/wkup/zfax.conf
check "the upgrade mends the layout's modes" layout_is_the_packages
check "bob's service/ is moved aside, closed" sh -c \
  "test \"\$(stat -c '%a %U' $data/service.untrusted-*)\" = '700 root' && test -f $data/service.untrusted-*/tick.state"
check "and the service's own made anew, empty" sh -c "test -z \"\$(ls -A $data/service)\""
check "the timer is still enabled" test -L /etc/systemd/system/timers.target.wants/wkup-call.timer

# A source install shared by a group without systemd (README, "The data
# directory"): alice's crontab runs the schedule, so she is the service
# user.
addgroup --quiet wakeup && adduser --quiet alice wakeup && adduser --quiet bob wakeup
check "wkup-init --shared wakeup --service-user alice" wkup-init --shared wakeup --service-user alice /srv/wakeup
check "service/ is alice's alone" test "$(mode /srv/wakeup/service)" = "2750 alice:wakeup"
check "her schedule runs" as alice wkup-tick --now "2026-12-21 07:00" /srv/wakeup
check "and keeps its files there" test "$(mode /srv/wakeup/service/tick.state)" = "640 alice:wakeup"
check "bob's is refused" sh -c \
  "runuser -u bob -- wkup-tick --now '2026-12-21 07:01' /srv/wakeup 2>&1 | grep -q 'refused /srv/wakeup/service: /srv/wakeup/service belongs to alice'"
check "bob reads her health check's files" as bob cat /srv/wakeup/service/tick.last
rm -rf /srv/wakeup
delgroup --quiet wakeup

# A second property beside it, as README's "Several properties" makes it.
check "wkup-init lays an instance's directory out" wkup-init --shared wkup /var/lib/wkup-north
check "with the service's folder for user wkup" test "$(mode /var/lib/wkup-north/service)" = "2750 wkup:wkup"

for operator in alice bob carol; do userdel -r "$operator" 2>/dev/null; done
rm -f /tmp/a.csv /tmp/b.csv
apt_get purge -y -q wkup >/tmp/wkup-purge.out 2>&1
check "apt purges the package" grep -q "^Purging configuration files for wkup" /tmp/wkup-purge.out
check "and keeps the guests' data" sh -c "test -s $data/wkupinfo.dat && test -f /var/lib/wkup-north/config.dat"
check "with the user and group that own it" sh -c 'getent passwd wkup && getent group wkup'
check "saying so" grep -q "^wkup: kept /var/lib/wkup (the wake-up orders, calls.log and the SIP password" /tmp/wkup-purge.out
check "without a word of the group deluser keeps" sh -c \
  "! grep -v '^wkup: kept' /tmp/wkup-purge.out | grep -i -e deluser -e 'not removed' -e 'not empty'"
sed 's/^/    purge: /' /tmp/wkup-purge.out
check "an install after it uses the data kept" sh -c \
  "apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends $deb && wkup-orders $data list | grep -q 555-0114"
echo "wkup wkup/purge_data boolean true" | debconf-set-selections
apt_get purge -y -q wkup >/tmp/wkup-purge.out 2>&1
check "asked to, a purge removes the data directories" sh -c "test ! -e $data && test ! -e /var/lib/wkup-north"
check "the user is gone" sh -c '! getent passwd wkup'
check "the group is gone" sh -c '! getent group wkup'
check "without a word of the group" sh -c "! grep -i -e deluser -e 'not removed' -e 'not empty' /tmp/wkup-purge.out"
check "no file of the package is left" sh -c '! dpkg -L wkup'
rm -f /tmp/wkup-check.out /tmp/wkup-purge.out
echo "install test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
