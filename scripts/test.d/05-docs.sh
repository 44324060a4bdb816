#!/bin/sh
# Documentation: every relative link and anchor, the paths its commands
# name, and the version in CMakeLists.txt, CHANGELOG.md and the Debian
# changelog (scripts/check-docs). First the check must catch a broken link,
# a missing anchor and a missing script in a small fixture, and a dead link
# inside an archive.
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
"$root/scripts/install-packages" python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# versions DIR V NEWEST: a project() of version V in DIR/CMakeLists.txt, a
# CHANGELOG.md whose newest release is NEWEST, and the Debian changelog that
# follows it.
versions() {
  mkdir -p "$1/packaging/debian"
  printf 'project(zobal VERSION %s LANGUAGES CXX)\n' "$2" >"$1/CMakeLists.txt"
  printf '# Changes\n\n## [%s] - 2026-01-02\n\n## [0.9.0] - 2026-01-01\n' "$3" >"$1/CHANGELOG.md"
  printf 'zobal (@PROJECT_VERSION@) unstable; urgency=medium\n\nzobal (0.9.0) unstable; urgency=medium\n' \
    >"$1/packaging/debian/changelog.in"
}
mkdir -p "$work/docs" "$work/scripts"
printf '# Usage\n\n## Two words\n' >"$work/docs/usage.md"
printf '#!/bin/sh\n' >"$work/scripts/plain"
versions "$work" 1.0.0 1.0.0
cat >"$work/README.md" <<'END'
# Fixture

[good](docs/usage.md#two-words), [file](docs/gone.md),
[anchor](docs/usage.md#three-words), [self](#fixture).

    sh scripts/demo
    scripts/plain
END
if python3 "$root/scripts/check-docs" "$work" >"$work/out"; then
  echo "FAIL: check-docs passed a broken fixture"
  exit 1
fi
for want in "link docs/gone.md: no such file" \
  "link docs/usage.md#three-words: no heading #three-words in docs/usage.md" \
  "scripts/demo: no such file" "scripts/plain is run by its path but is not executable"; do
  grep -qF "$want" "$work/out" || {
    echo "FAIL: check-docs missed: $want"
    cat "$work/out"
    exit 1
  }
done
[ "$(wc -l <"$work/out")" -eq 4 ] || { echo "FAIL: check-docs reported more:"; cat "$work/out"; exit 1; }

# The README's length and first screens, and the claims: a whole checkout
# (it has the manual page) whose README is too long, says the undo too late,
# and says a retired sentence, and whose manual page lacks a claim.
whole=$work/whole
claims="stderr interrupted count note archive vcs goenv"
mkdir -p "$whole/docs"
versions "$whole" 1.0.0 1.0.0
{
  echo "# Fixture"
  echo "cmake -S . -B build -DBUILD_TESTING=OFF && cmake --build build"
  echo "Output: everything, nothing to standard error."
  seq 120 | sed 's/^/line /'
  # After line 100, as one of them holds the undo too.
  for claim in $claims; do
    python3 "$root/scripts/check-docs" --claim "$claim" "$root"
  done
  echo "go env -u GOOS GOARCH"
  seq 80 | sed 's/^/line /'
} >"$whole/README.md"
cp "$whole/README.md" "$whole/docs/usage.md"
python3 "$root/scripts/check-docs" --claim stderr "$root" | sed 's/^/.B /' >"$whole/docs/zobal.1.in"
if python3 "$root/scripts/check-docs" "$whole" >"$work/out"; then
  echo "FAIL: check-docs passed a README of 211 lines"
  exit 1
fi
{
  echo "FAIL: README.md: 211 lines, more than 200"
  echo "FAIL: README.md: not within the first 100 lines: go env -u GOOS GOARCH"
  for claim in $claims; do
    [ "$claim" = stderr ] ||
      echo "FAIL: docs/zobal.1.in: does not say: $(python3 "$root/scripts/check-docs" --claim "$claim" "$root")"
  done
  echo "FAIL: README.md: still says: nothing to standard error"
  echo "FAIL: docs/usage.md: still says: nothing to standard error"
} >"$work/want"
diff "$work/want" "$work/out" || { echo "FAIL: check-docs on the whole fixture"; exit 1; }

# The versions: the check passes a fixture whose three files agree, and
# fails one whose CHANGELOG.md's newest release is not project()'s, and one
# without the Debian changelog.
fixture=$work/versions
mkdir -p "$fixture"
printf '# Fixture\n' >"$fixture/README.md"
versions "$fixture" 1.0.0 1.0.0
python3 "$root/scripts/check-docs" "$fixture" >"$work/out" ||
  { echo "FAIL: check-docs failed versions that agree:"; cat "$work/out"; exit 1; }
for case in "1.0.1:FAIL: CHANGELOG.md: the newest version is not 1.0.0, the one in project()" \
  "gone:FAIL: packaging/debian/changelog.in: no such file, where the version must be"; do
  versions "$fixture" 1.0.0 1.0.0
  case ${case%%:*} in
    gone) rm "$fixture/packaging/debian/changelog.in" ;;
    *) versions "$fixture" 1.0.0 "${case%%:*}" ;;
  esac
  if python3 "$root/scripts/check-docs" "$fixture" >"$work/out"; then
    echo "FAIL: check-docs passed versions that disagree (${case%%:*})"
    exit 1
  fi
  [ "$(cat "$work/out")" = "${case#*:}" ] ||
    { echo "FAIL: check-docs on versions (${case%%:*}) reported:"; cat "$work/out"; exit 1; }
done

# Inside an archive (as 60-release checks the release's): a link to a page
# the archive lacks is named with the archive, and a zip with it passes.
pack=$work/pack/zobal-0-test
mkdir -p "$pack/docs"
cp "$work/docs/usage.md" "$pack/docs/"
printf '# Fixture\n\n[usage](docs/usage.md#two-words), [changes](CHANGELOG.md)\n' >"$pack/README.md"
tar -czf "$work/zobal-0-test.tar.gz" -C "$work/pack" zobal-0-test
if python3 "$root/scripts/check-docs" --archive "$work/zobal-0-test.tar.gz" >"$work/out"; then
  echo "FAIL: check-docs passed an archive with a dead link"
  exit 1
fi
[ "$(cat "$work/out")" = "FAIL: zobal-0-test.tar.gz: README.md:3: link CHANGELOG.md: no such file" ] ||
  { echo "FAIL: check-docs --archive reported:"; cat "$work/out"; exit 1; }
printf '# Changes\n' >"$pack/CHANGELOG.md"
(cd "$work/pack" && python3 -m zipfile -c "$work/zobal-0-test.zip" zobal-0-test)
python3 "$root/scripts/check-docs" --archive "$work/zobal-0-test.zip" >"$work/out" ||
  { echo "FAIL: check-docs --archive failed a good zip:"; cat "$work/out"; exit 1; }

python3 "$root/scripts/check-docs" "$root"
