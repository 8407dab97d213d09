#!/bin/sh
# The install test's part in its own mount namespace (see install_test.sh):
# the overlay, then the steps in a chroot of it.
#   in_sandbox.sh WORKDIR PACKAGE.deb
set -eu
work=$1
deb=$2
here=$(dirname "$(realpath "$0")")
mount -t tmpfs tmpfs "$work" || { echo "install test skipped: cannot mount"; exit 0; }
mkdir "$work/upper" "$work/work" "$work/root"
if ! mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$work/root"; then
  echo "install test skipped: no overlay file system"
  exit 0
fi
for fs in proc sys dev; do mount --rbind "/$fs" "$work/root/$fs"; done
mount -t tmpfs tmpfs "$work/root/run"
cp "$deb" "$work/root/tmp/wkup.deb"
cp "$here/steps.sh" "$work/root/tmp/wkup-steps.sh"
status=0
chroot "$work/root" /bin/sh /tmp/wkup-steps.sh /tmp/wkup.deb || status=$?
rm -f "$work/root/tmp/wkup.deb" "$work/root/tmp/wkup-steps.sh"
for fs in proc sys dev run; do umount -l "$work/root/$fs"; done
umount "$work/root"

# What stays in the overlay: only dpkg's and apt's records and logs, and
# the account files as they were.
left=$(cd "$work/upper" && find . \( -type f -o -type l -o -type c \) | sed 's|^\./||' | sort |
  grep -v -E '^(var/lib/dpkg/|var/log/|var/cache/(apt|debconf|ldconfig|man)/|var/lib/apt/|var/cache/private/|etc/ld\.so\.cache$|etc/\.pwd\.lock$|tmp/$)' || true)
for file in $left; do
  case $file in
    # The account tools' backups of the files they changed.
    etc/passwd- | etc/group- | etc/shadow- | etc/gshadow- | etc/subuid- | etc/subgid-) continue ;;
    etc/passwd | etc/group | etc/shadow | etc/gshadow | etc/subuid | etc/subgid)
      if [ -e "/$file" ] && cmp -s "$work/upper/$file" "/$file"; then continue; fi
      if [ ! -e "/$file" ] && [ ! -s "$work/upper/$file" ]; then continue; fi
      ;;
  esac
  echo "FAIL: left behind after the purge: /$file"
  status=1
done
umount "$work"
exit $status
