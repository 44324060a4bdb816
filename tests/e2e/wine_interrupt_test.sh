#!/bin/sh
# zobal.exe under wine, interrupted while a build runs, against a stand-in
# go.exe. Ended outright (TerminateProcess by taskkill /f, and SIGKILL of its
# Linux process) while the stand-in and a child of its own write heartbeat
# files every 50 ms: both stop too. On Ctrl+C, which the stand-in sends to
# its console and takes 1 s to end on, while its child lives on through the
# Ctrl+C holding the output pipe: zobal.exe ends after the stand-in, within
# a few seconds (the 500 ms bound, and wine's own time), with
# STATUS_CONTROL_C_EXIT, having started no other command, and the child
# ends with it. A stand-in that ignores Ctrl+C (SetConsoleCtrlHandler(NULL,
# TRUE)) while it builds, and sends two: the second ends its job, zobal.exe
# ends with STATUS_CONTROL_C_EXIT, and the line it had begun is ended with
# one line feed. After each Ctrl+C standard error holds one line, naming
# the settings stored by then: none for sure while the first go env -w
# runs, windows/386 during the first build. A stand-in that ignores Ctrl+C
# and sends one as soon as it runs, as a go.exe misses one that comes
# before it has joined the console: zobal.exe ends it 2 s later, well
# before it would end. A console for Ctrl+C needs a terminal, which
# script(1) provides.
set -eu
zobal=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)

. "$here/unavailable.sh"
. "$here/wine.sh"
. "$here/output_kinds.sh"
for tool in "$wine" "$wineserver" go script; do
  command -v "$tool" >/dev/null 2>&1 || unavailable "$tool is not installed"
done

work=$(mktemp -d)
zobal_pid=
cleanup() {
  [ -z "$zobal_pid" ] || kill -KILL "$zobal_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/bin"
fresh_prefix "$work/prefix"

. "$here/windows_path.sh"
fail() { echo "FAIL: $*"; exit 1; }

cat >"$work/standin.go" <<'GO'
package main

import (
	"os"
	"os/exec"
	"os/signal"
	"path/filepath"
	"strconv"
	"strings"
	"syscall"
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

// Starts the child on this process's own output, and once it beats sends
// Ctrl+C to every process of the console, then ends 1 s after it has come,
// leaving the child behind.
func interrupt(dir string, self string) {
	caught := make(chan os.Signal, 1)
	signal.Notify(caught, os.Interrupt)
	child := exec.Command(self, "child")
	child.Stdout, child.Stderr = os.Stdout, os.Stderr
	if child.Start() != nil {
		os.Exit(9)
	}
	for start := time.Now(); ; time.Sleep(10 * time.Millisecond) {
		if _, err := os.Stat(filepath.Join(dir, "child")); err == nil {
			break
		}
		if time.Since(start) > time.Minute {
			os.Exit(7)
		}
	}
	generate := syscall.NewLazyDLL("kernel32.dll").NewProc("GenerateConsoleCtrlEvent")
	if ok, _, _ := generate.Call(syscall.CTRL_C_EVENT, 0); ok == 0 {
		os.Exit(9)
	}
	select {
	case <-caught:
	case <-time.After(10 * time.Second):
		os.Exit(8)
	}
	time.Sleep(time.Second)
	os.WriteFile(filepath.Join(dir, "ended"),
		[]byte(strconv.FormatInt(time.Now().UnixMilli(), 10)), 0o644)
	os.Exit(2)
}

// Ignores Ctrl+C from now on, sends two to every process of the console,
// 1 s apart, and beats on. The time of the second is written before it is
// sent, once this process has outlived the first.
func ignore(dir string) {
	kernel32 := syscall.NewLazyDLL("kernel32.dll")
	if ok, _, _ := kernel32.NewProc("SetConsoleCtrlHandler").Call(0, 1); ok == 0 {
		os.Exit(9)
	}
	generate := kernel32.NewProc("GenerateConsoleCtrlEvent")
	for i := 0; i < 2; i++ {
		time.Sleep(time.Second)
		if i == 1 {
			os.WriteFile(filepath.Join(dir, "second"),
				[]byte(strconv.FormatInt(time.Now().UnixMilli(), 10)), 0o644)
		}
		if ok, _, _ := generate.Call(syscall.CTRL_C_EVENT, 0); ok == 0 {
			os.Exit(9)
		}
	}
	beat(filepath.Join(dir, "go"))
}

// Ignores Ctrl+C, as a go.exe does that has not joined the console yet,
// sends one to every process of the console as soon as it runs, and beats
// for a minute. How long after its creation it sent it, and when, in ms,
// are written first.
func missed(dir string) {
	kernel32 := syscall.NewLazyDLL("kernel32.dll")
	if ok, _, _ := kernel32.NewProc("SetConsoleCtrlHandler").Call(0, 1); ok == 0 {
		os.Exit(9)
	}
	var created, exited, kernel, user syscall.Filetime
	self, _ := syscall.GetCurrentProcess()
	if syscall.GetProcessTimes(self, &created, &exited, &kernel, &user) != nil {
		os.Exit(9)
	}
	now := time.Now()
	os.WriteFile(filepath.Join(dir, "after-start"),
		[]byte(strconv.FormatInt((now.UnixNano()-created.Nanoseconds())/1e6, 10)), 0o644)
	os.WriteFile(filepath.Join(dir, "sent"),
		[]byte(strconv.FormatInt(now.UnixMilli(), 10)), 0o644)
	generate := kernel32.NewProc("GenerateConsoleCtrlEvent")
	if ok, _, _ := generate.Call(syscall.CTRL_C_EVENT, 0); ok == 0 {
		os.Exit(9)
	}
	for i := 0; i < 1200; i++ {
		os.WriteFile(filepath.Join(dir, "go"), []byte(strconv.Itoa(i)), 0o644)
		time.Sleep(50 * time.Millisecond)
	}
	os.Exit(3)
}

func main() {
	dir := os.Getenv("ZOBAL_TEST_BEATS")
	self, _ := os.Executable()
	if len(os.Args) > 1 && os.Args[1] == "child" {
		// Lives through a Ctrl+C: the signal is taken and never read.
		signal.Notify(make(chan os.Signal, 1), os.Interrupt)
		beat(filepath.Join(dir, "child"))
	}
	runs, _ := os.OpenFile(filepath.Join(dir, "runs"),
		os.O_APPEND|os.O_CREATE|os.O_WRONLY, 0o644)
	runs.WriteString(strings.Join(os.Args[1:], " ") + "\n")
	runs.Close()
	if os.Getenv("ZOBAL_TEST_CTRL_C") != "" {
		interrupt(dir, self)
	}
	if os.Getenv("ZOBAL_TEST_IGNORE") != "" {
		if os.Args[1] != "build" {
			os.Exit(0)
		}
		ignore(dir)
	}
	if os.Getenv("ZOBAL_TEST_MISSED") != "" {
		if os.Args[1] != "build" {
			os.Exit(0)
		}
		missed(dir)
	}
	os.WriteFile(filepath.Join(dir, "zobal.pid"),
		[]byte(strconv.Itoa(os.Getppid())), 0o644)
	if err := exec.Command(self, "child").Start(); err != nil {
		os.Exit(9)
	}
	beat(filepath.Join(dir, "go"))
}
GO
# The stand-in is a program for zobal.exe's own Windows. Go 1.19's
# windows/arm64 runtime loses a Ctrl+C, which comes on a thread it did not
# start ("signal received on thread not created by Go"); 1.27's takes it.
goarch=$(windows_goarch "$zobal")
host_go=$(command -v go)
if [ "$goarch" = arm64 ]; then
  host_go=$(sh "$here/go_release.sh" 1.27)/bin/go || unavailable "Go 1.27 cannot be had"
fi
(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work" GOCACHE="$work/host-cache" \
  GOENV=off GOTOOLCHAIN=local GOOS=windows GOARCH="$goarch" CGO_ENABLED=0 \
  "$host_go" build -o "$work/bin/go.exe" standin.go)
printf 'package main\n\nfunc main() {}\n' >"$work/hello.go"

# Waits up to 60 s (wine starts slowly on a busy machine) for FILE to exist.
await() {
  tries=0
  while [ ! -s "$1" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 600 ] || fail "$2"
    sleep 0.1
  done
}

# Both heartbeats (those there are) must stop within 30 s: unchanged over
# 1 s. Left running they beat for ever, so the limit is room for wine
# under load, not a measure.
beat_state() { cat "$beats/go" "$beats/child" 2>/dev/null | tr '\n' / || true; }
expect_stopped() {
  tries=0
  while :; do
    before=$(beat_state)
    sleep 1
    after=$(beat_state)
    [ "$before" != "$after" ] || return 0
    tries=$((tries + 1))
    [ "$tries" -lt 30 ] || fail "$1: go.exe or its child still runs ($after)"
  done
}

cd "$work"
for way in terminate sigkill; do
  beats="$work/beats-$way"
  mkdir -p "$beats"
  ZOBAL_TEST_BEATS=$(windows_path "$beats") \
    WINEPATH=$(windows_path "$work/bin") \
    "$wine" "$zobal" -p hello.go </dev/null >"$work/console" 2>&1 &
  zobal_pid=$!
  await "$beats/child" "$way: the stand-in go.exe and its child never ran"
  await "$beats/go" "$way: the stand-in go.exe never beat"
  case $way in
    terminate)
      "$wine" taskkill /f /pid "$(cat "$beats/zobal.pid")" </dev/null >/dev/null 2>&1 ||
        fail "taskkill could not end zobal.exe"
      ;;
    sigkill) kill -KILL "$zobal_pid" ;;
  esac
  { wait "$zobal_pid" || true; } 2>/dev/null
  zobal_pid=
  expect_stopped "$way"
done

# Ctrl+C: zobal.exe's status, whether the stand-in had ended by then and
# when (in ms) are recorded as soon as zobal.exe is gone.
beats="$work/beats-ctrl-c"
mkdir -p "$beats"
cat >"$work/ctrl-c.sh" <<SH
"$wine" "$zobal" -p hello.go 2>"$beats/err"
echo \$? >"$beats/status"
date +%s%3N >"$beats/zobal-ended"
[ ! -e "$beats/ended" ] || echo ended >>"$beats/status"
SH
ZOBAL_TEST_BEATS=$(windows_path "$beats") ZOBAL_TEST_CTRL_C=1 \
  WINEPATH=$(windows_path "$work/bin") \
  timeout 120 script -qec "sh '$work/ctrl-c.sh'" /dev/null </dev/null >"$work/console" 2>&1 ||
  fail "ctrl-c: script or zobal.exe did not end"
# 58: the low byte of STATUS_CONTROL_C_EXIT (0xC000013A), as wine reports it.
[ "$(cat "$beats/status" 2>/dev/null)" = "58
ended" ] || fail "ctrl-c: status and end: $(cat "$beats/status" 2>/dev/null | tr '\n' ' ')"
[ "$(cat "$beats/runs")" = "env -w GOOS=windows" ] ||
  fail "ctrl-c: commands run: $(tr '\n' ';' <"$beats/runs")"
# The child held the pipe from before the Ctrl+C to the end, and would for
# ever. zobal.exe waits 500 ms at most; the 60 s limit is room for wine's
# own start and end of processes under load (several times slower under
# qemu with the suite on every core), not a measure of that bound.
# standard_error NAME WANT: the one line zobal.exe wrote there.
standard_error() {
  drop_wine_lines "$beats/err"
  [ "$(cat "$beats/err")" = "$2" ] || fail "$1: standard error: $(cat "$beats/err")"
}
standard_error ctrl-c "zobal: interrupted; go's stored settings are now GOOS=windows (or as before); to undo: go env -u GOOS"
late=$(($(cat "$beats/zobal-ended") - $(cat "$beats/ended")))
echo "ctrl-c: zobal.exe ended $late ms after go.exe"
[ "$late" -le 60000 ] || fail "ctrl-c: zobal.exe ended $late ms after go.exe"
expect_stopped ctrl-c

# A build that ignores Ctrl+C: the first is passed on, and waited for; the
# second ends the build's job. Standard output is a file, so the console's
# bytes can be compared; the terminal stays zobal.exe's console.
beats="$work/beats-ignored"
mkdir -p "$beats"
cat >"$work/ignored.sh" <<SH
"$wine" "$zobal" -p hello.go >"$beats/out" 2>"$beats/err"
echo \$? >"$beats/status"
date +%s%3N >"$beats/zobal-ended"
SH
ZOBAL_TEST_BEATS=$(windows_path "$beats") ZOBAL_TEST_IGNORE=1 \
  WINEPATH=$(windows_path "$work/bin") \
  timeout 120 script -qec "sh '$work/ignored.sh'" /dev/null </dev/null >"$work/console" 2>&1 ||
  fail "ignored: script or zobal.exe did not end"
[ "$(cat "$beats/status" 2>/dev/null)" = 58 ] ||
  fail "ignored: status $(cat "$beats/status" 2>/dev/null)"
printf 'Dir: \nFile: hello.go\n1) Compiling windows-386 - (windows compiler)... \n' >"$work/expected-ignored"
cmp -s "$beats/out" "$work/expected-ignored" || fail "ignored: console: $(od -c "$beats/out")"
standard_error ignored "zobal: interrupted; go's stored settings are now GOOS=windows GOARCH=386; to undo: go env -u GOOS GOARCH"
[ -s "$beats/second" ] || fail "ignored: the stand-in did not outlive the first Ctrl+C"
late=$(($(cat "$beats/zobal-ended") - $(cat "$beats/second")))
echo "ignored: zobal.exe ended $late ms after the second Ctrl+C"
[ "$late" -le 60000 ] || fail "ignored: zobal.exe ended $late ms after the second Ctrl+C"
expect_stopped ignored
# A build that misses the first Ctrl+C, which comes right after its start:
# ended 2 s after it (Lifecycle::Options::missedInterruption), well before
# it would end by itself a minute later. Where wine took more than 1.5 s
# to start the stand-in, the Ctrl+C did not come shortly after the start,
# and the bound is not checked.
beats="$work/beats-missed"
mkdir -p "$beats"
cat >"$work/missed.sh" <<SH
"$wine" "$zobal" -p hello.go >"$beats/out"
echo \$? >"$beats/status"
date +%s%3N >"$beats/zobal-ended"
SH
ZOBAL_TEST_BEATS=$(windows_path "$beats") ZOBAL_TEST_MISSED=1 \
  WINEPATH=$(windows_path "$work/bin") \
  timeout 120 script -qec "sh '$work/missed.sh'" /dev/null </dev/null >"$work/console" 2>&1 ||
  fail "missed: script or zobal.exe did not end"
[ "$(cat "$beats/status" 2>/dev/null)" = 58 ] ||
  fail "missed: status $(cat "$beats/status" 2>/dev/null)"
after_start=$(cat "$beats/after-start")
late=$(($(cat "$beats/zobal-ended") - $(cat "$beats/sent")))
echo "missed: Ctrl+C $after_start ms after go.exe's start; zobal.exe ended $late ms after it"
if [ "$after_start" -le 1500 ]; then
  [ "$late" -le 30000 ] || fail "missed: zobal.exe ended $late ms after the Ctrl+C"
fi
expect_stopped missed
echo "PASS: zobal.exe ended by TerminateProcess or SIGKILL leaves nothing" \
  "running; on Ctrl+C it waits for go.exe, not for what go.exe left on" \
  "its pipe, then ends with 0xC000013A and the leftover with it; a second" \
  "Ctrl+C ends a build that ignores the first, and the open line is ended;" \
  "a build that missed the first Ctrl+C is ended after 2 s;" \
  "standard error names the settings stored"
