#!/bin/sh
# Screenshots of wkup in a real terminal on a virtual X display, to look at
# by hand: the title while it fades in and the main menu.
#   scripts/terminal_shots.sh BUILD_DIR OUT_DIR TERMINAL...   (konsole, xfce4-terminal, lxterminal, xterm, urxvt, st, mlterm)
set -eu
build=$(cd "$1" && pwd); out=$2; shift 2
mkdir -p "$out"
data=$(mktemp -d); trap 'rm -rf "$data"' EXIT
cp "$build"/images/*.ovl "$data"/ && printf '%s/voice\r\n' "$data" >"$data/config.dat"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$data/display" &
xvfb=$!
for i in $(seq 50); do [ -s "$data/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$data/display")"
for term in "$@"; do
  cmd="cd $data && exec $build/app/wkup"
  case $term in
    konsole) konsole --nofork -e sh -c "$cmd" & ;;
    xfce4-terminal) xfce4-terminal --disable-server --geometry 80x25 -x sh -c "$cmd" & ;;
    lxterminal) lxterminal --geometry=80x25 -e sh -c "$cmd" & ;;
    urxvt) urxvt -geometry 80x25+0+0 -e sh -c "$cmd" & ;;
    st) stterm -g 80x25+0+0 -e sh -c "$cmd" & ;;
    mlterm) mlterm -g 80x25+0+0 -e sh -c "$cmd" & ;;
    *) xterm -geometry 80x25+0+0 -e sh -c "$cmd" & ;;
  esac
  pid=$!
  sleep 3.2; import -window root "$out/$term-title1.png"
  sleep 1.2; import -window root "$out/$term-title2.png"
  sleep 6; import -window root "$out/$term-menu.png"
  kill "$pid" 2>/dev/null || true; sleep 0.5; kill -9 "$pid" 2>/dev/null || true
done
kill "$xvfb"; wait "$xvfb" 2>/dev/null || true
