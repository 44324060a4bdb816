#!/bin/sh
# What five sentences of the README, docs/usage.md and the manual page say,
# run: a refused ZOBAL_JOBS is reported on standard error alone; an
# interrupted run leaves the settings of the target it was working on, and
# says so on standard error in the line the pages give; a failed build's
# report counts every further line, beyond what zobal keeps; a package that
# is not main fails each target with the words the pages give.
# Each sentence is read from the pages (scripts/check-docs --claim), so the
# test fails when the pages stop saying it. A stand-in go records its
# settings in the test's folder.
# Usage: doc_claims_test.sh ZOBAL ROOT
set -eu
zobal=$(realpath "$1")
root=$2
here=$(cd "$(dirname "$0")" && pwd)

. "$here/unavailable.sh"
command -v python3 >/dev/null 2>&1 || unavailable "python3 is not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/go" <<'GO'
#!/bin/sh
case $1 in
  env) [ "$2" != -w ] || echo "$3" >>"$CLAIMS_FOLDER/settings" ;;
  build)
    case ${CLAIMS_BUILD:-} in
      flood) seq "$CLAIMS_LINES"; exit 2 ;;
      wait) : >"$CLAIMS_FOLDER/building"; exec sleep 30 ;;
      archive) printf '!<arch>\n__.PKGDEF       0           0     0     644     0         `\n' >"$3"; exit 0 ;;
    esac
    : >"$3" ;;
esac
GO
chmod +x "$work/bin/go"
export PATH="$work/bin:$PATH" CLAIMS_FOLDER="$work"
unset ZOBAL_JOBS CLAIMS_BUILD
: >"$work/hello.go"
cd "$work"

fail() { echo "FAIL: $*"; exit 1; }
claim() { python3 "$root/scripts/check-docs" --claim "$1" "$root" || fail "the pages lost a claim"; }
stored() { # the GOOS/GOARCH pair the settings end with
  echo "$(grep '^GOOS=' settings | tail -n 1 | cut -d= -f2)/$(grep '^GOARCH=' settings | tail -n 1 | cut -d= -f2)"
}

claim stderr >/dev/null
status=0
ZOBAL_JOBS=many "$zobal" -p hello.go >out 2>err || status=$?
[ "$status" -eq 1 ] || fail "a refused ZOBAL_JOBS: status $status"
[ ! -s out ] || fail "a refused ZOBAL_JOBS wrote to standard output: $(cat out)"
grep -q '^zobal: ZOBAL_JOBS="many"' err || fail "a refused ZOBAL_JOBS: standard error holds '$(cat err)'"

# A shell starts a background command with SIGINT ignored, which zobal
# would keep; python3 gives it back its default action first.
with_sigint() {
  exec python3 -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.execv(sys.argv[1], sys.argv[1:])' "$@"
}
target=$(claim interrupted | sed -n 's#.*(\([a-z0-9]*/[a-z0-9]*\) when stopped in the first build).*#\1#p')
[ -n "$target" ] || fail "no target in the interruption's sentence"
# The line after an interruption in the first build, as the pages give it.
note=$(claim note)
case $note in *"GOOS=${target%/*} GOARCH=${target#*/};"*) ;; *) fail "the pages' line names no $target: $note" ;; esac
. "$here/targets.sh"
for jobs in 1 "$target_count"; do
  rm -f settings building
  ZOBAL_JOBS=$jobs CLAIMS_BUILD=wait with_sigint "$zobal" -p hello.go >out 2>err &
  pid=$!
  tries=0
  until [ -e building ]; do
    tries=$((tries + 1))
    [ "$tries" -lt 300 ] || { kill -KILL "$pid"; fail "no build started"; }
    sleep 0.1
  done
  kill -INT "$pid"
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 130 ] || fail "ZOBAL_JOBS=$jobs: interrupted, status $status"
  # One at a time, the first build is the first target's; all at once
  # start after all the settings are written, which end with the last
  # target's.
  want=$target
  [ "$jobs" -eq 1 ] || want=$last_os/$last_arch
  [ "$(stored)" = "$want" ] || fail "ZOBAL_JOBS=$jobs: interrupted, the settings hold $(stored), not $want"
  [ "$(cat err)" = "$(echo "$note" | sed "s#GOOS=[^ ]* GOARCH=[^;]*;#GOOS=${want%/*} GOARCH=${want#*/};#")" ] ||
    fail "ZOBAL_JOBS=$jobs: interrupted, standard error holds '$(cat err)'"
done

# 20,000 lines of build output are some 108 KiB, beyond the 64 KiB zobal
# keeps; the report shows 20 and counts the other 19,980.
claim count >/dev/null
status=0
CLAIMS_BUILD=flood CLAIMS_LINES=20000 "$zobal" -p hello.go >out || status=$?
[ "$status" -eq 1 ] || fail "failed builds: status $status"
sed -n '/^1)/,/^2)/p' out >report
[ "$(sed -n '2,21p' report)" = "$(seq 20 | sed 's/^/    /')" ] || fail "the report's first 20 lines: $(head -n 22 report)"
[ "$(sed -n 22p report)" = "    ... 19980 more lines" ] || fail "the report counts '$(sed -n 22p report)', not 19980 more lines"
# Go writes a package that is not main as an archive, and says it built.
refused=$(claim archive)
rm -f hello-*
status=0
CLAIMS_BUILD=archive "$zobal" -p hello.go >out || status=$?
[ "$status" -eq 1 ] || fail "archives: status $status"
n=0
for label in $target_labels; do
  n=$((n + 1))
  printf '%s) Compiling %s - (windows compiler)... %s\n' "$n" "$label" "$refused"
done >want
[ "$(sed 1,2d out)" = "$(cat want)" ] || fail "archives: $(cat out)"
! ls hello-* >/dev/null 2>&1 || fail "archives left: $(ls hello-*)"
echo "PASS: ZOBAL_JOBS refused on standard error, $target left by an interruption and named there," \
  "19980 more lines counted, archives refused and removed"
