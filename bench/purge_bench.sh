#!/bin/sh
# A purge of 32,767 orders with every second one deleted, side by side with
# copying the same file and flushing it to disk (cp, then sync FILE).
# Target: at most 2x.
#   bench/purge_bench.sh BUILD_DIR
set -eu
build=$(cd "${1:?usage: purge_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
python3 "$here/make_orders.py" "$data/orders.dat" 32767 --deleted-every 2
cd "$data"
hyperfine -N --warmup 3 --min-runs 30 --export-json "$data/result.json" \
  --prepare "cp orders.dat wkupinfo.dat" \
  --command-name "purge" "$build/tests/tools/wkup_records_tool purge" \
  --prepare "rm -f copy.dat" \
  --command-name "cp + sync" "sh -c 'cp orders.dat copy.dat && sync copy.dat'" \
  --prepare "true" \
  --command-name "sh alone" "sh -c 'true'"
python3 - "$data/result.json" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
purge, copy = runs["purge"], runs["cp + sync"] - runs["sh alone"]
print(f"purge {purge * 1e3:.2f} ms, cp + sync {copy * 1e3:.2f} ms (medians; the shell's own "
      f"{runs['sh alone'] * 1e3:.2f} ms taken off), ratio {purge / copy:.2f} (target <= 2)")
PY
