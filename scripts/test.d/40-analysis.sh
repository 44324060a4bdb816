#!/bin/sh
# Format, clang-tidy and cppcheck; any finding fails the stage.
# clang-tidy and cppcheck take the files of a compile_commands.json made by
# CMake for this host, tests and fuzz targets included, so sources for other
# platforms stay out of it by themselves.
set -eu
root=${ZOBAL_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
"$root/scripts/install-packages" clang clang-format clang-tidy cppcheck \
  libclang-rt-14-dev cmake make libgtest-dev git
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

# useStlAlgorithm: a loop that pushes a pointer per element reads more
# plainly than std::transform with a back inserter.
echo "cppcheck"
cppcheck --project="$build/compile_commands.json" --library=googletest \
  --library=posix --enable=warning,style,performance,portability \
  --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
  --inline-suppr --error-exitcode=1 -q -j "$jobs"
echo "analysis: no findings"
