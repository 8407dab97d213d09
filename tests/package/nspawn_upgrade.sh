# The container test's upgrade machine (sourced by nspawn_test.sh): the
# release before installed and used, then upgraded.
# shellcheck shell=sh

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
