#!/bin/sh
# Release: makes dist/ twice with scripts/release, from two clones of the
# checkout's commit in different folders (the second a little later, with
# another time zone and umask), and fails unless every byte matches. Then
# checks the one release: SHA256SUMS, the archives' layout and the
# documentation they carry (its links resolve inside each), each binary's
# kind (static ELF, PE importing exactly the DLLs docs/windows.md names;
# Mach-O importing only libSystem, the arm64 one signed ad hoc; FreeBSD
# ELF), the Windows version information and manifest, the Debian
# packages' fields, program (dynamic) and lintian, and the manual page;
# then the install channels' files (scripts/check-channels), made with a
# test URL and homepage.
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
"$root/scripts/install-packages" git lintian groff-base binutils llvm dpkg unzip python3
version=$(sed -n 's/^project(zobal VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no version in CMakeLists.txt"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# lintian_clean DEB: lintian ends with status 0 (no tag at its failure
# level, and the package could be read) and reports no error or warning,
# and no override: --show-overrides shows any used.
lintian_clean() {
  status=0
  report=$(lintian --show-overrides "$1" 2>&1) || status=$?
  tags=$(printf '%s\n' "$report" | grep -E '^[EWO]:' || true)
  [ "$status" -eq 0 ] && [ -z "$tags" ] || fail "$1: lintian (status $status) reports: $report"
}
# --lintian DEB: that check alone (scripts/check-tests plants a lintian
# that fails).
if [ "${1:-}" = --lintian ]; then
  lintian_clean "$2"
  [ "$failures" -eq 0 ] || exit 1
  echo "lintian: $2 is clean"
  exit 0
fi

# --- The same commit, two folders, two moments: the same bytes.
if [ -n "$(git -C "$root" status --porcelain)" ]; then
  echo "note: uncommitted changes are not part of this check"
fi
one=$work/one/zobal
two=$work/second/place/zobal-copy
git clone -q "$root" "$one"
# The manifests name their downloads under the release's URL, and the
# project's homepage, which the Windows Installer packages name too: test
# ones; the newest release's folder as a publisher gives it.
export ZOBAL_RELEASE_URL="https://zobal.invalid/releases/$version"
export ZOBAL_HOMEPAGE="https://zobal.invalid/zobal"
export ZOBAL_LATEST_URL="https://zobal.invalid/releases/latest"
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
zobal-$version-freebsd-amd64.tar.gz
zobal-$version-linux-386.tar.gz
zobal-$version-linux-amd64.tar.gz
zobal-$version-linux-arm64.tar.gz
zobal-$version-macos-amd64.tar.gz
zobal-$version-macos-arm64.tar.gz
zobal-$version-windows-386.msi
zobal-$version-windows-386.zip
zobal-$version-windows-amd64.msi
zobal-$version-windows-amd64.zip
zobal-$version-windows-arm64.zip
zobal-$version.tar.gz
zobal_${version}_amd64.deb
zobal_${version}_arm64.deb
zobal_${version}_i386.deb"
[ "$(cd "$dist" && LC_ALL=C ls -p | grep -v /)" = "$expected" ] || fail "dist/ holds: $(ls "$dist")"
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
  no_unneeded_sections "$1"
}
no_unneeded_sections() { # FILE
  ! readelf -SW "$1" | grep -Eq '\] \.(comment|note) ' || fail "$1: has a .comment or .note section"
}
# Two little-endian bytes at OFFSET, as hex.
bytes16() { od -An -tx1 -j "$2" -N 2 "$1" | awk '{ print $2 $1 }'; }
# The DLLs the row of docs/windows.md's import table that starts with $1
# ("x86", "Arm") names, in lower case, one a line, sorted.
claimed_imports() {
  grep "^| $1" "$root/docs/windows.md" | grep -o '`[^`]*\.dll`' | tr -d '`' |
    tr '[:upper:]' '[:lower:]' | sort -u
}
pe() { # FILE MACHINE
  file=$1
  header=$(od -An -tu4 -j 60 -N 4 "$file" | tr -d ' ')
  [ "$(od -An -c -j "$header" -N 2 "$file" | tr -d ' ')" = PE ] || fail "$file: no PE header"
  [ "$(bytes16 "$file" $((header + 4)))" = "$2" ] || fail "$file: machine is not 0x$2"
  # Exactly the DLLs docs/windows.md's table claims for its kind.
  case $2 in aa64) kind=Arm ;; *) kind=x86 ;; esac
  claimed=$(claimed_imports "$kind")
  [ -n "$claimed" ] || fail "docs/windows.md's table names no imports for $kind"
  imports=$(llvm-readobj --coff-imports "$file" | sed -n 's/^ *Name: //p' |
    tr '[:upper:]' '[:lower:]' | sed 's/^api-ms-win-crt-.*\.dll$/api-ms-win-crt-*.dll/' |
    sort -u)
  [ "$imports" = "$claimed" ] ||
    fail "$file imports $(printf '%s' "$imports" | tr '\n' ' '), docs/windows.md claims $(printf '%s' "$claimed" | tr '\n' ' ')"
  # GNU ld leaves the link time out; LLD (-Brepro, Zig's windows-arm64)
  # writes a hash of the contents there, which the two builds compare.
  stamp=$(llvm-readobj --file-headers "$file" | sed -n 's/^ *TimeDateStamp: //p')
  case $2:$stamp in
    aa64:*) ;;
    *:"1970-01-01 00:00:00 (0x0)") ;;
    *) fail "$file: has a link time ($stamp)" ;;
  esac

  # The version information's strings, and the manifest: the data of the
  # resource of type 24 (RT_MANIFEST), found through the .rsrc section.
  strings=$(strings -a -el "$file" | tr '\n' '|')
  for pair in "FileVersion|$version" "ProductVersion|$version" "ProductName|zobal" \
    "OriginalFilename|zobal.exe" "FileDescription|Multi-OS Golang compiler (windows)" \
    "LegalCopyright|$(grep -m1 '^Copyright' "$root/LICENSE")"; do
    case "|$strings" in *"|$pair|"*) ;; *) fail "$file: version information lacks $pair" ;; esac
  done
  resources=$(llvm-readobj --coff-resources "$file")
  printf '%s\n' "$resources" | grep -q 'Type: VERSIONINFO (ID 16)' || fail "$file: no version information"
  leaf=$(printf '%s\n' "$resources" | awk '
    /Type: / { type = $2 }
    type == "MANIFEST" && /DataRVA:/ { address = $2 }
    type == "MANIFEST" && /DataSize:/ { print address, $2; exit }')
  [ -n "$leaf" ] || { fail "$file: no manifest"; return; }
  section=$(llvm-readobj --sections "$file" | awk '
    /Name: \.rsrc / { found = 1 }
    found && /VirtualAddress:/ { address = $2 }
    found && /PointerToRawData:/ { print address, $2; exit }')
  offset=$((${leaf% *} - ${section% *} + ${section#* }))
  dd if="$file" of="$file.manifest" bs=1 skip="$offset" count="${leaf#* }" 2>/dev/null
  for want in 'level="asInvoker"' '<longPathAware[^>]*>true</longPathAware>' \
    'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'; do
    grep -q "$want" "$file.manifest" || fail "$file: manifest lacks $want"
  done
}

# What every archive holds beside the program: the documentation the README
# links to, at the sources' paths, every page of docs/ and docs/contributing/,
# and the example.
notes="CHANGELOG.md HACKING.md LICENSE README.md $(cd "$one" && echo docs/*.md docs/contributing/*.md)
examples/hello/hello.go"
# The sorted listing of an archive NAME whose top folder holds the notes and
# the further files given (folders with their trailing /).
layout() { # NAME FILE...
  name=$1
  shift
  for file in $notes docs/ docs/contributing/ examples/ examples/hello/ "$@"; do echo "$name/$file"; done |
    { echo "$name/"; LC_ALL=C sort; }
}
# The notes unpacked from archive NAME are those of the commit built.
same_notes() { # NAME
  for file in $notes; do
    cmp -s "$work/x/$1/$file" "$one/$file" || fail "$1: $file differs from the sources'"
  done
}

# A tar.gz's layout and owners; unpacked into $work/x.
tarball() { # NAME
  [ "$(tar -tzf "$dist/$1.tar.gz" | LC_ALL=C sort)" = "$(layout "$1" bin/ bin/zobal share/ \
    share/man/ share/man/man1/ share/man/man1/zobal.1)" ] || fail "$1.tar.gz: unexpected layout"
  [ -z "$(tar -tvzf "$dist/$1.tar.gz" | awk '$2 != "0/0"')" ] || fail "$1.tar.gz: owner not 0:0"
  tar -xzf "$dist/$1.tar.gz" -C "$work/x"
  same_notes "$1"
}

mkdir "$work/x"
for arch in amd64 386 arm64; do
  name=zobal-$version-windows-$arch
  # A zip lists no entry for its top folder.
  [ "$(unzip -Z1 "$dist/$name.zip" | LC_ALL=C sort)" = "$(layout "$name" zobal.exe | sed 1d)" ] ||
    fail "$name.zip: unexpected layout"
  unzip -q "$dist/$name.zip" -d "$work/x"
  same_notes "$name"
done
# Every link of every page resolves inside its archive.
python3 "$root/scripts/check-docs" --archive "$dist"/*.zip "$dist"/*.tar.gz ||
  fail "links inside the archives"
pe "$work/x/zobal-$version-windows-amd64/zobal.exe" 8664
pe "$work/x/zobal-$version-windows-386/zobal.exe" 014c
pe "$work/x/zobal-$version-windows-arm64/zobal.exe" aa64

for target in amd64:ELF64:"Advanced Micro Devices X86-64":amd64 \
  386:ELF32:"Intel 80386":i386 arm64:ELF64:AArch64:arm64; do
  arch=${target%%:*}
  rest=${target#*:}
  class=${rest%%:*}
  rest=${rest#*:}
  machine=${rest%:*}
  debarch=${rest##*:}
  name=zobal-$version-linux-$arch
  tarball "$name"
  elf "$work/x/$name/bin/zobal" "$class" "$machine"

  # The Debian package: its fields, its files, its program (dynamic, of
  # the same kind, needing the C and C++ libraries its Depends names) and
  # the same manual.
  deb=$dist/zobal_${version}_$debarch.deb
  for field in Package:zobal Version:"$version" Architecture:"$debarch" Section:devel \
    Recommends:golang-go Pre-Depends:; do
    [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || fail "$deb: ${field%%:*} is not '${field#*:}'"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  printf '%s\n' "$depends" | grep -Eqx 'libc6 \(>= [0-9.]+\), libgcc-s1 \(>= [0-9.]+\), libstdc\+\+6( \(>= [0-9.]+\))?' ||
    fail "$deb: Depends is '$depends'"
  for field in Maintainer Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "$deb: no $field"
  done
  dpkg-deb -x "$deb" "$work/x/deb-$debarch"
  files=$(cd "$work/x/deb-$debarch" && find . -type f | LC_ALL=C sort)
  [ "$files" = "./usr/bin/zobal
./usr/share/doc/zobal/changelog.gz
./usr/share/doc/zobal/copyright
./usr/share/man/man1/zobal.1.gz" ] || fail "$deb holds: $files"
  program=$work/x/deb-$debarch/usr/bin/zobal
  header=$(readelf -h "$program")
  printf '%s\n' "$header" | grep -q "Class: *$class\$" && printf '%s\n' "$header" | grep -q "Machine: *$machine\$" ||
    fail "$deb: zobal is not $class $machine"
  needed=$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort | tr '\n' ' ')
  [ "$needed" = "libc.so.6 libgcc_s.so.1 libstdc++.so.6 " ] || fail "$deb: zobal needs $needed"
  no_unneeded_sections "$program"
  if [ "$arch" = amd64 ]; then
    "$program" -h 2>&1 | grep -q '^usage: zobal' || fail "$deb: zobal does not run"
  fi
  gzip -dc "$work/x/deb-$debarch/usr/share/man/man1/zobal.1.gz" |
    cmp -s - "$work/x/$name/share/man/man1/zobal.1" || fail "$deb: manual differs"
  lintian_clean "$deb"
done

# --- macOS and FreeBSD, which cannot run here: the header and the imports.
# Mach-O: the processor, libSystem alone, and for arm64 (which macOS runs
# only signed) an ad-hoc signature: the CodeDirectory's flags hold
# CS_ADHOC (0x2).
for target in arm64:ARM64 amd64:X86_64; do
  name=zobal-$version-macos-${target%:*}
  tarball "$name"
  program=$work/x/$name/bin/zobal
  headers=$(llvm-objdump --macho --private-headers "$program")
  printf '%s\n' "$headers" | awk '/cputype/ { getline; print $2; exit }' |
    grep -qx "${target#*:}" || fail "$name: not a ${target#*:} Mach-O executable"
  libraries=$(llvm-objdump --macho --dylibs-used "$program" | sed 1d | awk '{ print $1 }')
  [ "$libraries" = /usr/lib/libSystem.B.dylib ] || fail "$name: links $libraries"
  [ "${target%:*}" = arm64 ] || continue
  signature=$(printf '%s\n' "$headers" | awk '/cmd LC_CODE_SIGNATURE/ { found = 1 }
    found && /dataoff/ { print $2; exit }')
  [ -n "$signature" ] || { fail "$name: not signed"; continue; }
  # The SuperBlob (0xfade0cc0), its first index entry's offset, and there
  # the CodeDirectory (0xfade0c02), big-endian.
  be32() { od -An -tx1 -j "$1" -N 4 "$program" | tr -d ' \n'; }
  directory=$((signature + 0x$(be32 $((signature + 16)))))
  if [ "$(be32 "$signature")" != fade0cc0 ] || [ "$(be32 "$directory")" != fade0c02 ] ||
    [ $((0x$(be32 $((directory + 12))) & 2)) -ne 2 ]; then
    fail "$name: no ad-hoc signature"
  fi
done

# FreeBSD: an x86-64 ELF program that FreeBSD's loader takes as its own:
# LLD leaves the header's OS ABI at System V, so the system knows it by the
# ABI note; it needs FreeBSD's C library and threads only.
name=zobal-$version-freebsd-amd64
tarball "$name"
program=$work/x/$name/bin/zobal
readelf -h "$program" | grep -q 'Machine: *Advanced Micro Devices X86-64$' ||
  fail "$name: not x86-64"
readelf -h "$program" | grep -Eq 'OS/ABI: *UNIX - (FreeBSD|System V)$' || fail "$name: OS ABI"
llvm-readelf -n "$program" | grep -q 'FreeBSD .*NT_FREEBSD_ABI_TAG' || fail "$name: no FreeBSD ABI note"
readelf -lW "$program" | grep -q 'program interpreter: /libexec/ld-elf.so.1' ||
  fail "$name: not for FreeBSD's loader"
needed=$(readelf -dW "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort | tr '\n' ' ')
[ "$needed" = "libc.so.7 libthr.so.3 " ] || fail "$name: needs $needed"

# --- The manual page: groff finds nothing to warn about.
man=$work/x/zobal-$version-linux-amd64/share/man/man1/zobal.1
warnings=$(groff -man -ww -z "$man" 2>&1)
[ -z "$warnings" ] || fail "zobal.1: $warnings"
grep -q "^\.TH ZOBAL 1 .*\"zobal $version\"" "$man" || fail "zobal.1 does not name $version"

sh "$root/scripts/check-channels" "$dist" "$version" || fail "the install channels' files"

[ "$failures" -eq 0 ] || { echo "$failures release checks failed"; exit 1; }
echo "release $version: $(echo "$expected" | wc -l) files, reproducible, all checks passed"
