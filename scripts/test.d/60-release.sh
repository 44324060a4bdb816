#!/bin/sh
# Release: makes dist/ twice with scripts/release, from two clones of the
# checkout's commit in different folders (the second a little later, with
# another time zone and umask), and fails unless every byte matches. Then
# checks the one release: SHA256SUMS, the archives' layout, each binary's
# kind (static ELF, PE importing only Windows' own DLLs), the Windows
# version information and manifest, the Debian packages' fields and
# lintian, and the manual page.
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
"$root/scripts/install-packages" git lintian groff-base binutils \
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 dpkg unzip
version=$(sed -n 's/^project(zobal VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no version in CMakeLists.txt"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- The same commit, two folders, two moments: the same bytes.
if [ -n "$(git -C "$root" status --porcelain)" ]; then
  echo "note: uncommitted changes are not part of this check"
fi
one=$work/one/zobal
two=$work/second/place/zobal-copy
git clone -q "$root" "$one"
git clone -q "$root" "$two"
sh "$one/scripts/release" >"$work/one.log" 2>&1 &
first=$!
# Started a little later, so that any time taken from the clock would differ.
(sleep 3 && umask 077 && TZ=Pacific/Kiritimati sh "$two/scripts/release") >"$work/two.log" 2>&1 &
second=$!
wait "$first" || { cat "$work/one.log"; exit 1; }
wait "$second" || { cat "$work/two.log"; exit 1; }
if ! diff -r "$one/dist" "$two/dist" >/dev/null; then
  "$root/scripts/install-packages" diffoscope-minimal
  for file in "$one"/dist/*; do
    name=$(basename "$file")
    cmp -s "$file" "$two/dist/$name" && continue
    fail "$name differs between the two builds"
    diffoscope "$file" "$two/dist/$name" | head -n 200 || true
  done
  exit 1
fi
echo "two builds in two folders: identical"
dist=$one/dist

# --- Exactly the files of the release, and SHA256SUMS over the others.
expected="SHA256SUMS
zobal-$version-linux-386.tar.gz
zobal-$version-linux-amd64.tar.gz
zobal-$version-linux-arm64.tar.gz
zobal-$version-windows-386.zip
zobal-$version-windows-amd64.zip
zobal_${version}_amd64.deb
zobal_${version}_arm64.deb
zobal_${version}_i386.deb"
[ "$(cd "$dist" && LC_ALL=C ls)" = "$expected" ] || fail "dist/ holds: $(ls "$dist")"
(cd "$dist" && sha256sum --strict -c SHA256SUMS >/dev/null) || fail "SHA256SUMS does not verify"
[ "$(awk '{ print $2 }' "$dist/SHA256SUMS")" = "$(echo "$expected" | sed 1d)" ] ||
  fail "SHA256SUMS does not list exactly the other files"

# --- Archives: the layout, and each binary of its kind.
elf() { # FILE CLASS MACHINE
  header=$(readelf -h "$1")
  printf '%s\n' "$header" | grep -q "Class: *$2\$" || fail "$1: not $2"
  printf '%s\n' "$header" | grep -q "Machine: *$3\$" || fail "$1: not $3"
  ! readelf -lW "$1" | grep -q 'program interpreter' || fail "$1: has an interpreter"
  ! readelf -dW "$1" 2>/dev/null | grep -q NEEDED || fail "$1: needs shared libraries"
}
# Two little-endian bytes at OFFSET, as hex.
bytes16() { od -An -tx1 -j "$2" -N 2 "$1" | awk '{ print $2 $1 }'; }
pe() { # FILE MACHINE OBJDUMP
  file=$1
  header=$(od -An -tu4 -j 60 -N 4 "$file" | tr -d ' ')
  [ "$(od -An -c -j "$header" -N 2 "$file" | tr -d ' ')" = PE ] || fail "$file: no PE header"
  [ "$(bytes16 "$file" $((header + 4)))" = "$2" ] || fail "$file: machine is not 0x$2"
  headers=$($3 -p "$file")
  for dll in $(printf '%s\n' "$headers" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    case $(echo "$dll" | tr '[:upper:]' '[:lower:]') in
      kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | ntdll.dll | ws2_32.dll | \
        shell32.dll | ole32.dll | api-ms-win-*.dll) ;;
      *) fail "$file imports $dll" ;;
    esac
  done
  printf '%s\n' "$headers" | grep -q 'Time/Date.*1970' || fail "$file: has a link time"

  # The resource section, and in it the version information's strings and
  # the manifest: the leaf under type 24 (RT_MANIFEST).
  rsrc=$(printf '%s\n' "$headers" | sed -n 's/^Entry 2 \([0-9a-f]*\) .*\[\.rsrc\]$/\1/p')
  "${3%objdump}objcopy" -O binary --only-section=.rsrc "$file" "$file.rsrc"
  strings=$(strings -a -el "$file.rsrc" | tr '\n' '|')
  for pair in "FileVersion|$version" "ProductVersion|$version" "ProductName|zobal" \
    "OriginalFilename|zobal.exe" "FileDescription|Multi-OS Golang compiler (windows)" \
    "LegalCopyright|$(grep -m1 '^Copyright' "$root/LICENSE")"; do
    case "|$strings" in *"|$pair|"*) ;; *) fail "$file: version information lacks $pair" ;; esac
  done
  leaf=$(printf '%s\n' "$headers" | awk '
    /Entry: ID: 0x0000(10|18),/ { type = $4 }
    /Leaf: Addr:/ && type == "0x000018," { sub(",", "", $4); sub(",", "", $6); print $4, $6; exit }')
  [ -n "$leaf" ] || { fail "$file: no manifest"; return; }
  address=${leaf% *}
  size=${leaf#* }
  dd if="$file.rsrc" of="$file.manifest" bs=1 skip=$((address - 0x$rsrc)) count=$((size)) \
    2>/dev/null
  for want in 'level="asInvoker"' '<longPathAware[^>]*>true</longPathAware>' \
    'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'; do
    grep -q "$want" "$file.manifest" || fail "$file: manifest lacks $want"
  done
}

mkdir "$work/x"
for arch in amd64 386; do
  name=zobal-$version-windows-$arch
  [ "$(unzip -Z1 "$dist/$name.zip")" = "$name/LICENSE
$name/README.md
$name/zobal.exe" ] || fail "$name.zip: unexpected layout"
  unzip -q "$dist/$name.zip" -d "$work/x"
  cmp -s "$work/x/$name/LICENSE" "$root/LICENSE" || fail "$name.zip: LICENSE differs"
done
pe "$work/x/zobal-$version-windows-amd64/zobal.exe" 8664 x86_64-w64-mingw32-objdump
pe "$work/x/zobal-$version-windows-386/zobal.exe" 014c i686-w64-mingw32-objdump

for target in amd64:ELF64:"Advanced Micro Devices X86-64":amd64 \
  386:ELF32:"Intel 80386":i386 arm64:ELF64:AArch64:arm64; do
  arch=${target%%:*}
  rest=${target#*:}
  class=${rest%%:*}
  rest=${rest#*:}
  machine=${rest%:*}
  debarch=${rest##*:}
  name=zobal-$version-linux-$arch
  [ "$(tar -tzf "$dist/$name.tar.gz")" = "$name/
$name/LICENSE
$name/README.md
$name/bin/
$name/bin/zobal
$name/share/
$name/share/man/
$name/share/man/man1/
$name/share/man/man1/zobal.1" ] || fail "$name.tar.gz: unexpected layout"
  [ -z "$(tar -tvzf "$dist/$name.tar.gz" | awk '$2 != "0/0"')" ] || fail "$name.tar.gz: owner not 0:0"
  tar -xzf "$dist/$name.tar.gz" -C "$work/x"
  elf "$work/x/$name/bin/zobal" "$class" "$machine"

  # The Debian package: its fields, its files, the same program and manual.
  deb=$dist/zobal_${version}_$debarch.deb
  for field in Package:zobal Version:"$version" Architecture:"$debarch" Section:devel \
    Recommends:golang-go Depends: Pre-Depends:; do
    [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || fail "$deb: ${field%%:*} is not '${field#*:}'"
  done
  for field in Maintainer Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$deb: no $field"
  done
  dpkg-deb -x "$deb" "$work/x/deb-$debarch"
  files=$(cd "$work/x/deb-$debarch" && find . -type f | LC_ALL=C sort)
  [ "$files" = "./usr/bin/zobal
./usr/share/doc/zobal/changelog.gz
./usr/share/doc/zobal/copyright
./usr/share/lintian/overrides/zobal
./usr/share/man/man1/zobal.1.gz" ] || fail "$deb holds: $files"
  cmp -s "$work/x/deb-$debarch/usr/bin/zobal" "$work/x/$name/bin/zobal" ||
    fail "$deb: zobal differs from $name.tar.gz's"
  gzip -dc "$work/x/deb-$debarch/usr/share/man/man1/zobal.1.gz" |
    cmp -s - "$work/x/$name/share/man/man1/zobal.1" || fail "$deb: manual differs"
  # No error or warning, and the static binary's the only override used.
  # (With --show-overrides lintian's status counts the overridden tag too.)
  report=$(lintian --show-overrides "$deb" 2>&1) || true
  tags=$(printf '%s\n' "$report" | grep -E '^[EWO]:' || true)
  [ "$tags" = "O: zobal: statically-linked-binary [usr/bin/zobal]" ] ||
    fail "$deb: lintian reports: $report"
done

# --- The manual page: groff finds nothing to warn about.
man=$work/x/zobal-$version-linux-amd64/share/man/man1/zobal.1
warnings=$(groff -man -ww -z "$man" 2>&1)
[ -z "$warnings" ] || fail "zobal.1: $warnings"
grep -q "^\.TH ZOBAL 1 .*\"zobal $version\"" "$man" || fail "zobal.1 does not name $version"

[ "$failures" -eq 0 ] || { echo "$failures release checks failed"; exit 1; }
echo "release $version: 9 files, reproducible, all checks passed"
