#!/bin/sh
# zobal.exe under wine, ended outright while a build runs: its go.exe and
# the process that go.exe started end with it. The go.exe here is a stand-in
# that starts a child of itself and then, like the child, writes a heartbeat
# file every 50 ms until it is ended. Two ways of ending zobal.exe outright:
# TerminateProcess (taskkill /f) and SIGKILL of its Linux process.
set -eu
zobal=$(realpath "$1")

for tool in wine wineserver go; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [ "${CI:-}" = true ]; then echo "FAIL: $tool is not installed"; exit 1; fi
    echo "SKIP: $tool is not installed"; exit 77
  fi
done

work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all LANG=C.UTF-8
unset WINEPATH DISPLAY WAYLAND_DISPLAY
zobal_pid=
cleanup() {
  [ -z "$zobal_pid" ] || kill -KILL "$zobal_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$WINEPREFIX" "$work/bin"
wineserver -p
wine cmd /c exit </dev/null >/dev/null 2>&1

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
fail() { echo "FAIL: $*"; exit 1; }

cat >"$work/standin.go" <<'GO'
package main

import (
	"os"
	"os/exec"
	"path/filepath"
	"strconv"
	"time"
)

// Writes a counter to the file every 50 ms, for ever.
func beat(name string) {
	for i := 0; ; i++ {
		os.WriteFile(name+".tmp", []byte(strconv.Itoa(i)), 0o644)
		os.Rename(name+".tmp", name)
		time.Sleep(50 * time.Millisecond)
	}
}

func main() {
	dir := os.Getenv("ZOBAL_TEST_BEATS")
	if len(os.Args) > 1 && os.Args[1] == "child" {
		beat(filepath.Join(dir, "child"))
	}
	os.WriteFile(filepath.Join(dir, "zobal.pid"),
		[]byte(strconv.Itoa(os.Getppid())), 0o644)
	self, _ := os.Executable()
	if err := exec.Command(self, "child").Start(); err != nil {
		os.Exit(9)
	}
	beat(filepath.Join(dir, "go"))
}
GO
(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" GOCACHE="$work/host-cache" \
  GOENV=off GOOS=windows GOARCH=amd64 CGO_ENABLED=0 \
  "$(command -v go)" build -o "$work/bin/go.exe" standin.go)
printf 'package main\n\nfunc main() {}\n' >"$work/hello.go"

# Waits up to 20 s for FILE to exist.
await() {
  tries=0
  while [ ! -s "$1" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || fail "$2"
    sleep 0.1
  done
}

# Both heartbeats must stop within 5 s: unchanged over 0.5 s.
expect_stopped() {
  tries=0
  while :; do
    before="$(cat "$beats/go")/$(cat "$beats/child")"
    sleep 0.5
    after="$(cat "$beats/go")/$(cat "$beats/child")"
    [ "$before" != "$after" ] || return 0
    tries=$((tries + 1))
    [ "$tries" -lt 10 ] || fail "$1: go.exe or its child still runs ($after)"
  done
}

for way in terminate sigkill; do
  beats="$work/beats-$way"
  mkdir -p "$beats"
  cd "$work"
  ZOBAL_TEST_BEATS=$(windows_path "$beats") \
    WINEPATH=$(windows_path "$work/bin") \
    wine "$zobal" -p hello.go </dev/null >"$work/console" 2>&1 &
  zobal_pid=$!
  await "$beats/child" "$way: the stand-in go.exe and its child never ran"
  await "$beats/go" "$way: the stand-in go.exe never beat"
  case $way in
    terminate)
      wine taskkill /f /pid "$(cat "$beats/zobal.pid")" </dev/null >/dev/null 2>&1 ||
        fail "taskkill could not end zobal.exe"
      ;;
    sigkill) kill -KILL "$zobal_pid" ;;
  esac
  { wait "$zobal_pid" || true; } 2>/dev/null
  zobal_pid=
  expect_stopped "$way"
done
echo "PASS: zobal.exe ended by TerminateProcess or SIGKILL leaves nothing running"
