# The container test's README machine (sourced by nspawn_test.sh): each
# part a function, readme_machine runs them in order.
# shellcheck shell=sh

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

# The PMS link: wkup-pms.service enabled, the simulator as the hotel's
# PMS on 127.0.0.1:5010, room 101 ringing 555-0111 at the telephone.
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
  pms_link
  readme_self_service
  the_end
  purge_keeps_data 555-0101
}
