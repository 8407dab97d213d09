#!/bin/sh
# Prints the path of the package of the release before this one
# (tests/package/previous_release: VERSION COMMIT), built from its commit
# the first time and kept in CACHE. Fails, with the reason on standard
# error, where the commit is not in this repository; with --kept, where it
# was not built before.
#   previous_release.sh CACHE [--kept]
set -eu
here=$(dirname "$(realpath "$0")")
cache=$1
read -r version commit <<EOT
$(grep -v '^#' "$here/previous_release")
EOT
deb=$cache/wkup_${version}_$(dpkg --print-architecture)-${commit}.deb
if [ -s "$deb" ]; then
  echo "$deb"
  exit 0
fi
[ "${2:-}" != --kept ] || { echo "the package of $version is not built yet" >&2; exit 1; }
repo=$(git -C "$here" rev-parse --show-toplevel 2>/dev/null) || { echo "not a git checkout" >&2; exit 1; }
git -C "$repo" cat-file -e "$commit^{commit}" 2>/dev/null || { echo "commit $commit of $version is not here" >&2; exit 1; }
work=$(mktemp -d /tmp/wkup-previous-XXXXXX)
trap 'rm -rf "$work"' EXIT
git -C "$repo" archive "$commit" | tar -x -C "$work"
echo "building the package of $version ($commit) once, into $cache" >&2
(cd "$work" && scripts/package.sh) >"$cache/previous-build.log" 2>&1 || {
  echo "cannot build $version (see $cache/previous-build.log)" >&2
  exit 1
}
cp "$work"/build-deb/wkup_"$version"_*.deb "$deb.new"
mv "$deb.new" "$deb"
echo "$deb"
