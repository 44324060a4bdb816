# Sourced by the tests that run zobal with a go of their own: makes $work, a
# scratch folder removed on exit that holds every Go setting, cache and home
# of the run, $work/bin for that go, and the source $work/hello.go.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GOENV="$work/go.env" GOCACHE="$work/cache" GOPATH="$work/gopath" HOME="$work/home"
mkdir -p "$HOME" "$work/bin"
printf 'package main\n\nfunc main() {}\n' >"$work/hello.go"
