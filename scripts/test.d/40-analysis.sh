#!/bin/sh
# Format, clang-tidy and cppcheck; any finding fails the stage.
# clang-tidy and cppcheck take the files of a compile_commands.json made by
# CMake for this host, tests and fuzz targets included. clang-tidy then
# takes the files that only the Windows build compiles, from a MinGW-w64
# configure, with clang's x86_64-w64-mingw32 target and MinGW-w64's headers.
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
"$root/scripts/install-packages" clang clang-format clang-tidy cppcheck \
  libclang-rt-14-dev cmake make libgtest-dev git g++-mingw-w64-x86-64-posix
build="$root/build-analysis"
jobs=$(nproc)

echo "clang-format: every C++ file in the tree"
cd "$root"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DZOBAL_FUZZ=ON >/dev/null
files=$(sed -n 's/^ *"file": "\(.*\)".*/\1/p' "$build/compile_commands.json" |
  sort -u)

echo "clang-tidy: $(echo "$files" | wc -l) files (.clang-tidy)"
# Each file's count of warnings left unshown (system headers) is noise.
status=0
echo "$files" | xargs -P "$jobs" -n 1 clang-tidy -p "$build" --quiet \
  >"$build/clang-tidy.log" 2>&1 || status=$?
grep -v ' warnings\? generated\.$' "$build/clang-tidy.log" || true
[ "$status" -eq 0 ]

# The Windows build needs only configuring for its compile_commands.json.
# clang finds no C++ library in Debian's MinGW-w64 (its GCC folder is named
# "12-posix"), so MinGW-w64's own search path is given, less GCC's compiler
# headers (intrinsics), where clang's own serve.
windows="$root/build-analysis-windows"
cmake -S "$root" -B "$windows" \
  --toolchain "$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON --no-warn-unused-cli >/dev/null
echo "$files" >"$windows/host-files"
windows_files=$(sed -n 's/^ *"file": "\(.*\)".*/\1/p' \
  "$windows/compile_commands.json" | grep -v /googletest/ | sort -u |
  comm -23 - "$windows/host-files")
set -- --extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++
for dir in $(x86_64-w64-mingw32-g++-posix -E -v -x c++ /dev/null 2>&1 |
  sed -n '/^#include <\.\.\.>/,/^End of search/s/^ \(\/.*\)/\1/p' |
  grep -v -e '/include$' -e '/include-fixed$'); do
  set -- "$@" "--extra-arg=-isystem$(realpath "$dir")"
done
set -- "$@" "--extra-arg=-isystem/usr/x86_64-w64-mingw32/include"
echo "clang-tidy, Windows build: $(echo "$windows_files" | wc -l) files"
status=0
echo "$windows_files" | xargs -P "$jobs" -n 1 clang-tidy -p "$windows" \
  --quiet "$@" >"$windows/clang-tidy.log" 2>&1 || status=$?
grep -v ' warnings\? generated\.$' "$windows/clang-tidy.log" || true
[ "$status" -eq 0 ]

# useStlAlgorithm: a loop that pushes a pointer per element reads more
# plainly than std::transform with a back inserter.
echo "cppcheck"
cppcheck --project="$build/compile_commands.json" --library=googletest \
  --library=posix --enable=warning,style,performance,portability \
  --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
  --inline-suppr --error-exitcode=1 -q -j "$jobs"
echo "analysis: no findings"
