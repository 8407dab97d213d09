# The container test's shared parts (tests/package/nspawn_test.sh sources
# it inside a machine's mount namespace): running commands in the machine,
# the checks and bounded waits, booting and halting it, the README's code
# blocks, the far end (kamailio, the SIPp telephone, the capture) and what
# the telephone heard.
# shellcheck shell=sh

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
# The report goes to the output, which check shows when the status is another.
status_is() {
  inside wkup-orders $data status
  test $? -eq "$1"
}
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
