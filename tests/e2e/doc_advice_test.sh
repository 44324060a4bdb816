#!/bin/sh
# The users' pages' advice, run with the real Go toolchain: the README's
# two sh lines that give a run a fresh copy of the settings file keep the
# user's own stored GOFLAGS in effect, leave the user's file as it was and
# remove the copy, with or without a file to copy; a module's program
# built from outside the module fails; inside a git checkout, every output
# after the first says vcs.modified=true, and both fixes the pages give
# (GOFLAGS=-buildvcs=false, and the .gitignore lines, committed) mend it.
# Each piece is read from the pages (scripts/check-docs --claim), so the
# test fails when they stop saying it. The Go settings live in a scratch
# folder, never the developer's own.
# Usage: doc_advice_test.sh ZOBAL [RELEASE]: the go on PATH, or Go RELEASE
# (fetched by go_release.sh).
set -eu
zobal=$(realpath "$1")
release=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

. "$here/go_scratch.sh"
. "$here/targets.sh"
command -v git >/dev/null 2>&1 || unavailable "git is not installed"
command -v python3 >/dev/null 2>&1 || unavailable "python3 is not installed"
fail() { echo "FAIL: $*"; [ ! -e "$work/console" ] || { echo "--- console:"; cat "$work/console"; }; exit 1; }
claim() { python3 "$root/scripts/check-docs" --claim "$1" "$root" >/dev/null || fail "the pages lost a claim"; }
mkdir -p "$work/bin" "$work/tmp" "$work/hi"
ln -s "$zobal" "$work/bin/zobal"
export PATH="$work/bin:$PATH" TMPDIR="$work/tmp"
built() { [ "$(grep -c '\.\.\. Built ' "$work/console")" -eq "$target_count" ] || fail "$1: not $target_count Built lines"; }
# each WORD: WORD once per target, each followed by a space.
each() { for label in $target_labels; do printf '%s ' "$1"; done; }

# The fresh copy of the settings file, as the README's two lines give it.
claim goenv
advice=$(grep -A1 '^    goenv=\$(mktemp)' "$root/README.md" | sed 's/^    //')
[ "$(echo "$advice" | wc -l)" -eq 2 ] || fail "the README does not give the two lines"
printf 'package main\n\nfunc main() { println("hi") }\n' >"$work/hi/hello.go"
cd "$work/hi"
go env -w GOFLAGS=-trimpath
cp "$GOENV" "$work/own.env"
sh -c "$advice" >"$work/console" 2>&1 || fail "the GOENV lines: status $?"
built "the GOENV lines"
cmp -s "$GOENV" "$work/own.env" || fail "the user's settings changed: $(cat "$GOENV")"
[ -z "$(ls -A "$TMPDIR")" ] || fail "left in TMPDIR: $(ls -A "$TMPDIR")"
for label in $target_labels; do
  output=$(target_output hello "$label")
  go version -m "$output" | grep -q -- '-trimpath=true' || fail "$output: the user's GOFLAGS did not apply"
done
# No settings file to copy: a run of its own all the same.
GOENV="$work/none.env" sh -c "$advice" >"$work/console" 2>&1 || fail "no file to copy: status $?"
built "no file to copy"
[ ! -e "$work/none.env" ] && [ -z "$(ls -A "$TMPDIR")" ] || fail "no file to copy: a file was left"
go env -u GOFLAGS

# A module whose program is ./cmd/app, committed in a git checkout.
app=$work/src/app
mkdir -p "$app/cmd/app"
printf 'module example.com/app\n\ngo 1.19\n' >"$app/go.mod"
printf 'package main\n\nfunc main() { println("app") }\n' >"$app/cmd/app/main.go"
cd "$app"
git init -q
commit() { git add -A && git -c user.name=test -c user.email=test@example.org commit -q -m "$1"; }
commit "The program"
cd "$work/src"
status=0
"$zobal" -p ./app/cmd/app >"$work/console" 2>&1 || status=$?
[ "$status" -eq 1 ] && [ "$(grep -c 'go.mod file not found' "$work/console")" -eq "$target_count" ] ||
  fail "built from outside the module: status $status"

# stamps: each output's vcs.modified, in target order.
stamps() {
  for label in $target_labels; do
    go version -m "$(target_output cmd/app "$label")" | sed -n 's/.*vcs\.modified=//p' | grep . || echo none
  done | tr '\n' ' '
}
cd "$app"
claim vcs
"$zobal" -p ./cmd/app >"$work/console" 2>&1 || fail "in a checkout: status $?"
built "in a checkout"
[ "$(stamps)" = "false $(each true | cut -d' ' -f2-)" ] || fail "in a checkout, vcs.modified: $(stamps)"

without=$(grep -o 'GOFLAGS=-buildvcs=false zobal -p ./cmd/app' "$root/docs/usage.md" | head -n 1)
[ -n "$without" ] || fail "docs/usage.md does not give the GOFLAGS fix"
sh -c "$without" >"$work/console" 2>&1 || fail "$without: status $?"
built "$without"
[ "$(stamps)" = "$(each none)" ] || fail "$without, vcs.modified: $(stamps)"

grep '^      \*-[a-z0-9-]*\(\.exe\)\{0,1\}$' "$root/docs/usage.md" | sed 's/^ *//' >.gitignore
[ "$(wc -l <.gitignore)" -eq "$target_count" ] || fail "docs/usage.md does not give $target_count .gitignore lines"
commit "Ignore zobal's outputs"
"$zobal" -p ./cmd/app >"$work/console" 2>&1 || fail "with .gitignore: status $?"
built "with .gitignore"
[ "$(stamps)" = "$(each false)" ] || fail "with .gitignore, vcs.modified: $(stamps)"
echo "PASS: $built_with: the GOENV lines keep the user's settings and file and leave nothing;" \
  "outside the module each target fails; in a checkout three outputs say modified, and" \
  "-buildvcs=false and the .gitignore lines each mend it"
