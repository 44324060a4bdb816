#pragma once
// For the preloaded shims: the mark that proves a shim was loaded.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zobal::testing {

/// Notes, once a program calls through the shim, that program's name as a
/// line of the file ZOBAL_SHIM_MARK names: the test's proof that the shim
/// was loaded into zobal and stands in for the call.
inline void markShimUse() {
  static bool marked = false;
  const char* mark = std::getenv("ZOBAL_SHIM_MARK");
  if (marked || mark == nullptr) return;
  marked = true;
  char path[4096];
  const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (size <= 0) return;
  path[size] = '\0';
  const char* slash = std::strrchr(path, '/');
  if (std::FILE* file = std::fopen(mark, "a")) {
    std::fprintf(file, "%s\n", slash == nullptr ? path : slash + 1);
    std::fclose(file);
  }
}

}  // namespace zobal::testing
