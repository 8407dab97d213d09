#!/bin/sh
# A flood of calls to the hotel's account during a busy minute: 100 orders
# due at one minute while three SIPp senders send 100 INVITEs a second
# each for 30 s (one past the registrar to the dialer's own port, one a
# stranger through the registrar, one a room through it beyond
# self_service_channels). When the last wake-up call is answered, whether
# the dialer lives, its memory beside its idle figure, and calls.log's
# lines. Runs in a private network namespace; needs root, kamailio, sipp.
#   bench/self_service_flood_bench.sh BUILD_DIR
set -eu
build=$(cd "${1:?usage: self_service_flood_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
for tool in sipp kamailio ip unshare; do
  command -v "$tool" >/dev/null || { echo "self-service flood: skipped ($tool is not installed)"; exit 0; }
done
[ "$(id -u)" -eq 0 ] || { echo "self-service flood: skipped (needs root for a network namespace)"; exit 0; }
exec unshare -n python3 "$here/self_service_flood_bench.py" "$build" "$here/../voice/tests/kamailio/registrar.cfg" \
  "$here/sipp/uac_auth.xml" "$here/../voice/tests/sipp/call_in_flood.xml"
