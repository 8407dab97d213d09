#!/bin/sh
# wkup-orders beside the plain tools, in one run (hyperfine medians; peak
# memory as the median of five runs' maximum resident size, GNU time):
#   list of 32,767 orders (wake-up times over the day) beside sort of the
#   same orders as CSV, at most 2x and at most 10 MB; once without calls.log,
#   once with a calls.log holding a call of every order;
#   import of 10,000 rows into an empty wkupinfo.dat beside cp + sync of the
#   file it makes: at most 2x.
#   bench/desk_bench.sh BUILD_DIR
set -eu
build=$(cd "${1:?usage: desk_bench.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
orders="$build/desk/wkup-orders"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export LC_ALL=C.UTF-8
for dir in list logged import; do
  mkdir "$data/$dir"
  printf '%s/voice/\r\n' "$data" >"$data/$dir/config.dat"
done
python3 "$here/make_orders.py" "$data/list/wkupinfo.dat" 32767 --spread --calls "$data/logged/calls.log"
cp "$data/list/wkupinfo.dat" "$data/logged/"
"$orders" "$data/list" export >"$data/list.csv"
python3 "$here/make_orders.py" "$data/import/wkupinfo.dat" 10000 --spread
"$orders" "$data/import" export >"$data/rows.csv"
cp "$data/import/wkupinfo.dat" "$data/result.dat"
: >"$data/import/wkupinfo.dat"
"$orders" "$data/import" import "$data/rows.csv" >/dev/null
cmp -s "$data/import/wkupinfo.dat" "$data/result.dat" || {
  echo "desk import did not make the exported orders again"
  exit 1
}

hyperfine -N --warmup 5 --min-runs 40 --export-json "$data/list.json" \
  --command-name "list" "$orders $data/list list" \
  --command-name "list with calls.log" "$orders $data/logged list" \
  --command-name "sort" "sort $data/list.csv"
hyperfine -N --warmup 5 --min-runs 40 --export-json "$data/import.json" \
  --prepare "truncate -s 0 $data/import/wkupinfo.dat" \
  --command-name "import" "$orders $data/import import $data/rows.csv" \
  --prepare "rm -f $data/copy.dat" \
  --command-name "cp + sync" "sh -c 'cp $data/result.dat $data/copy.dat && sync $data/copy.dat'" \
  --prepare "true" \
  --command-name "sh alone" "sh -c 'true'"

# The median of five runs' peak resident size in MB, or "?" without GNU time.
peak() {
  if [ ! -x /usr/bin/time ]; then
    echo "?"
    return
  fi
  for _ in 1 2 3 4 5; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; done |
    sort -n | sed -n 3p | awk '{ printf "%.1f", $1 / 1024 }'
}
[ -x /usr/bin/time ] || echo "GNU time (/usr/bin/time) missing: no memory figures (scripts/deps.sh installs it)"
list_mb=$(peak "$orders" "$data/list" list)
logged_mb=$(peak "$orders" "$data/logged" list)
sort_mb=$(peak sort "$data/list.csv")
python3 - "$data" "$list_mb" "$logged_mb" "$sort_mb" <<'PY'
import json, sys
data, list_mb, logged_mb, sort_mb = sys.argv[1:]

def medians(name):
    return {r["command"]: r["median"] for r in json.load(open(f"{data}/{name}.json"))["results"]}

runs = medians("list")
sort = runs["sort"]
for name, label, mb in (("list", "no calls.log", list_mb), ("list with calls.log", "a call of every order", logged_mb)):
    print(f"desk list, 32767 orders, {label}: {runs[name] * 1e3:.2f} ms median, {mb} MB peak; "
          f"sort of the same CSV {sort * 1e3:.2f} ms, {sort_mb} MB; ratio {runs[name] / sort:.2f} "
          f"(target <= 2, <= 10 MB)")
runs = medians("import")
copy = runs["cp + sync"] - runs["sh alone"]
print(f"desk import, 10000 rows: {runs['import'] * 1e3:.2f} ms median; cp + sync of the result {copy * 1e3:.2f} ms "
      f"(the shell's own {runs['sh alone'] * 1e3:.2f} ms taken off); ratio {runs['import'] / copy:.2f} (target <= 2)")
PY
