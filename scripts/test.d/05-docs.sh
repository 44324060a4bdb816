#!/bin/sh
# Documentation: every relative link and anchor, the paths its commands
# name, and the version in CMakeLists.txt, CHANGELOG.md and the Debian
# changelog (scripts/check-docs). First the check must catch a broken link,
# a missing anchor and a missing script in a small fixture.
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
"$root/scripts/install-packages" python3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/docs" "$work/scripts"
printf '# Usage\n\n## Two words\n' >"$work/docs/usage.md"
printf '#!/bin/sh\n' >"$work/scripts/plain"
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

python3 "$root/scripts/check-docs" "$root"
