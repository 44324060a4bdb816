# Sourced by the real-Go tests, with $here (this folder) and $release set:
# puts Go $release first on PATH (fetched by go_release.sh), or keeps the
# go already there, skipping the test without one; then makes $work, a
# scratch folder that holds every Go setting, cache and home of the run,
# removed on exit. $built_with is the toolchain's GOVERSION, which must
# be Go $release where one is asked for.
. "$here/unavailable.sh"
if [ -n "$release" ]; then
  goroot=$(sh "$here/go_release.sh" "$release") || unavailable "Go $release cannot be had"
  PATH=$goroot/bin:$PATH
fi
command -v go >/dev/null 2>&1 || unavailable "go is not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GOENV="$work/go.env" GOCACHE="$work/cache" GOPATH="$work/gopath" HOME="$work/home"
# GOTOOLCHAIN=local: the release under test, never one it would fetch.
unset GOFLAGS CGO_ENABLED GOROOT
export GOTOOLCHAIN=local
mkdir -p "$HOME"
built_with=$(go env GOVERSION)
case $built_with in
  "go$release" | "go$release".*) ;;
  *) [ -z "$release" ] || { echo "FAIL: the toolchain is $built_with, not Go $release"; exit 1; } ;;
esac
