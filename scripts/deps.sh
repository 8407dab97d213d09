#!/bin/sh
# Makes sure the Debian packages that wkup builds and tests with are there:
# installs the missing ones when run as root, otherwise names them and fails.
set -eu

packages="cmake ninja-build g++ pkg-config libncurses-dev libre-dev libssl-dev zlib1g-dev ncurses-term googletest libgtest-dev libgmock-dev \
libvterm-dev tmux clang libclang-rt-14-dev hyperfine sox espeak-ng baresip-core linphone-cli sip-tester iproute2 \
util-linux python3 man-db xterm rxvt-unicode stterm mlterm screen xvfb xfonts-base xdotool x11-utils imagemagick kamailio \
kamailio-tls-modules tcpdump openssl \
tzdata dpkg-dev lintian fakeroot adduser systemd logrotate debootstrap systemd-container faketime"
# bench/: the programs the desk and terminal figures are measured beside.
packages="$packages nano dialog time"
[ "${1:-}" = "--build-only" ] && packages="cmake ninja-build g++ pkg-config libncurses-dev libre-dev libssl-dev zlib1g-dev"
[ "${1:-}" = "--package" ] && packages="cmake ninja-build g++ pkg-config libncurses-dev libre-dev libssl-dev zlib1g-dev dpkg-dev lintian adduser systemd"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
else
  echo "These Debian packages are missing:$missing" >&2
  echo "Install them with: sudo apt-get install$missing" >&2
  exit 1
fi
