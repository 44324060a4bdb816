#!/bin/sh
# Prints the GOROOT of Go release VERSION (1.19, 1.24, ...), fetching it if
# need be. Debian 12's own Go (installed as golang-VERSION-go) is taken from
# /usr/lib; any other release comes from Debian's later suites, downloaded
# with apt through a private source list and state (the machine's own
# sources and installed packages stay as they are), and unpacked into
# ~/.cache/zobal/go-VERSION, which later runs take as it is.
# Usage: go_release.sh VERSION
set -eu
[ $# -eq 1 ] || { echo "usage: go_release.sh VERSION" >&2; exit 2; }
version=$1
case $version in
  *[!0-9.]* | '' | .* | *.) echo "go_release.sh: bad version '$version'" >&2; exit 2 ;;
esac

if [ -x "/usr/lib/go-$version/bin/go" ]; then
  echo "/usr/lib/go-$version"
  exit 0
fi
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zobal
release=$cache/go-$version
goroot=$release/usr/lib/go-$version
[ -f "$release/.complete" ] && { echo "$goroot"; exit 0; }

mkdir -p "$cache"
# One fetch at a time (CTest runs tests in parallel); whoever waited finds
# the release ready.
exec 9>"$cache/.go-release.lock"
flock 9
[ -f "$release/.complete" ] && { echo "$goroot"; exit 0; }

# The archive the machine itself uses for its release, read from its own
# apt configuration, serves the other suites as well.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
# shellcheck disable=SC2016 # apt fills in $(RELEASE) and $(REPO_URI)
archive=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 2>/dev/null |
  awk -v suite="$codename" '$1 == suite { print $2; exit }')
[ -n "$archive" ] || { echo "go_release.sh: no archive for $codename in apt's sources" >&2; exit 1; }

staging=$(mktemp -d "$cache/.go-$version-XXXXXX")
trap 'rm -rf "$staging"' EXIT
state=$staging/apt
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/parts" "$state/debs"
cat >"$state/sources.list" <<EOT
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive ${codename}-backports main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive sid main
EOT
private_apt() {
  apt-get -q -o Dir::Etc::SourceList="$state/sources.list" \
    -o Dir::Etc::SourceParts="$state/parts" \
    -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts="$state/parts" \
    -o Dir::State::Lists="$state/lists" -o Dir::State::status=/dev/null \
    -o Dir::Cache="$state/cache" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= \
    -o APT::Architectures=amd64 -o Acquire::Languages=none "$@"
}
private_apt update >"$state/update.log" 2>&1 || {
  cat "$state/update.log" >&2
  echo "go_release.sh: apt-get update failed" >&2
  exit 1
}
(cd "$state/debs" && private_apt download "golang-$version-go" "golang-$version-src") \
  >"$state/download.log" 2>&1 || {
  cat "$state/download.log" >&2
  echo "go_release.sh: Go $version is not in ${codename}-backports, trixie or sid" >&2
  exit 1
}
for deb in "$state/debs"/*.deb; do
  dpkg -x "$deb" "$staging/root"
done
new_goroot=$staging/root/usr/lib/go-$version
"$new_goroot/bin/go" version >/dev/null
# Some of these packages leave out the time zone database; the toolchain
# build wants the file to exist, and an empty archive serves.
if [ ! -e "$new_goroot/lib/time/zoneinfo.zip" ]; then
  # A link into a part of the tree that was not packaged is replaced.
  [ -e "$new_goroot/lib" ] || rm -f "$new_goroot/lib"
  mkdir -p "$new_goroot/lib/time"
  { printf 'PK\005\006' && head -c 18 /dev/zero; } >"$new_goroot/lib/time/zoneinfo.zip"
fi
touch "$staging/root/.complete"
mv -T "$staging/root" "$release"
echo "$goroot"
