#!/bin/sh
# The dialer's SIP user agent against SIPp, through a real registrar and
# proxy (kamailio, digest authentication) to telephones that answer at
# once: 20 orders due at one minute with channels = 20 (when the last is
# answered, counted from the call run's start) beside SIPp placing the same
# 20 calls; 300 orders with channels = 100 (the last answer, the dialer's
# peak memory, its CPU time per call, its REGISTER requests). Runs in a
# private network namespace; needs root, kamailio, sipp.
#   bench/sip_channels_bench.sh BUILD_DIR
set -eu
build=$(cd "${1:?usage: sip_channels_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for tool in sipp kamailio ip unshare; do
  command -v "$tool" >/dev/null || { echo "sip channels: skipped ($tool is not installed)"; exit 0; }
done
[ "$(id -u)" -eq 0 ] || { echo "sip channels: skipped (needs root for a network namespace)"; exit 0; }
exec unshare -n python3 "$here/sip_channels_bench.py" "$build" "$here/../voice/tests/kamailio/registrar.cfg" \
  "$here/sipp/uac_auth.xml"
