#!/bin/sh
# 20 orders due at one minute through the whole way (call run, zfax, spool,
# dialer, SIP engine) to telephones that answer at once, behind a real
# registrar (kamailio), side by side with channels = 1 (call by call) and
# channels = 20: how long the call run takes, when the last of the 20 is
# answered (counted from the call run's start), and how many REGISTER
# requests the account sent. Runs in a private network namespace; needs
# root, baresip, kamailio, sox.
#   bench/sip_channels_bench.sh BUILD_DIR
set -eu
build=$(cd "${1:?usage: sip_channels_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for tool in baresip kamailio ip unshare; do
  command -v "$tool" >/dev/null || { echo "sip channels: skipped ($tool is not installed)"; exit 0; }
done
[ "$(id -u)" -eq 0 ] || { echo "sip channels: skipped (needs root for a network namespace)"; exit 0; }
exec unshare -n python3 "$here/sip_channels_bench.py" "$build" "$here/../voice/tests/kamailio/registrar.cfg"
