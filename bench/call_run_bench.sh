#!/bin/sh
# The whole call run over 32,767 orders (3,440,535 bytes) with one due order,
# no terminal, side by side with cat of the same file. Target: at most 3x.
#   bench/call_run_bench.sh BUILD_DIR
set -eu
build=$(cd "${1:?usage: call_run_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
python3 "$here/make_orders.py" "$data/wkupinfo.dat" 32767 --due 16384
for picture in brenvale.ovl sorquen2.ovl wkupmain.ovl wkupinp.ovl; do
  cp "$build/images/$picture" "$data/" 2>/dev/null || true
done
printf '%s\r\n' "$build/tests/tools/fakevoice" >"$data/config.dat"
cd "$data"
hyperfine -N --warmup 10 --min-runs 50 --export-json "$data/result.json" \
  --command-name "wkup call run" "$build/app/wkup WKUP0700 CALL" \
  --command-name "cat" "cat wkupinfo.dat"
python3 - "$data/result.json" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
wkup, cat = runs["wkup call run"], runs["cat"]
print(f"call run {wkup * 1e3:.2f} ms, cat {cat * 1e3:.2f} ms (medians), ratio {wkup / cat:.2f} (target <= 3)")
PY
