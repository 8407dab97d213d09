#!/bin/sh
# The call run of 20 orders due at one minute with the sip backend: how long
# until it returns, once handing the 20 calls over and once as a second
# call run of the same minute (every call dropped). The hand-over makes no
# audio (the dialer does), so espeak-ng and sox, in PATH, are never run by
# it. No call is placed: the SIP engine is given a network interface that
# does not exist, so the dialer's engine never starts and the calls wait
# for it; the dialers are ended afterwards.
#   bench/handover_bench.sh BUILD_DIR
set -eu
build=$(cd "${1:?usage: handover_bench.sh BUILD_DIR}" && pwd)
data=$(mktemp -d)
# The dialers these call runs started: SIGTERM, then SIGKILL after a bound.
end_dialers() {
  # One started detached may show only a moment after its call run returned.
  for _ in $(seq 30); do
    pgrep -f -- "--settings $data/voice " >/dev/null && break
    sleep 0.1
  done
  pkill -TERM -f -- "--settings $data/voice " 2>/dev/null || true
  for _ in $(seq 50); do
    pgrep -f -- "--settings $data/voice " >/dev/null || return 0
    sleep 0.1
  done
  pkill -KILL -f -- "--settings $data/voice " 2>/dev/null || true
}
trap 'end_dialers; rm -rf "$data"' EXIT
python3 - "$data/wkupinfo.dat" <<'PY'
import sys
def field(text, width):
    return text.encode("ascii")[:width].ljust(width, b" ")
with open(sys.argv[1], "wb") as out:
    for i in range(1, 21):
        out.write(field(f"Guest {i}", 30) + field(f"555-{i:04d}", 14) + field("0700", 4) + field("1 Main Street", 25)
                  + field("Springfield", 20) + field("IL", 2) + field("62701", 10))
PY
for picture in brenvale.ovl sorquen2.ovl wkupmain.ovl wkupinp.ovl; do
  cp "$build/images/$picture" "$data/"
done
mkdir "$data/voice" "$data/bin"
ln -s "$build/voice/zfax" "$data/voice/zfax"
printf '%s/voice/\r\n' "$data" >"$data/config.dat"
printf 'backend = sip\nsip_uri = sip:{number}@127.0.0.1\ninterface = zfx-none9\nlate_minutes = 1440\n' >"$data/voice/zfax.conf"
for tool in espeak-ng sox; do ln -s "$(command -v $tool)" "$data/bin/$tool"; done
cd "$data"
for run in "handed over" "handed over again"; do
  start=$(date +%s%N)
  PATH="$data/bin" "$build/app/wkup" WKUP0700 CALL >/dev/null
  end=$(date +%s%N)
  echo "$run: the call run of 20 orders returned in $(( (end - start) / 1000000 )) ms"
done
echo "calls.log: $(grep -c ' -- handed to the dialer as ' calls.log) hand-overs, $(ls spool/jobs | wc -l) jobs waiting"
