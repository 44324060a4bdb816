// Preloaded into a dynamically linked zobal (LD_PRELOAD), puts off each
// read from a pipe by 1 ms, so that a writer that never stops keeps the
// pipe ready at every wait: the kernel's own rules then decide whether a
// signal that came meanwhile reaches the loop (Linux leaves it pending
// while ppoll returns ready descriptors).
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "support/shim_mark.hpp"

// The C library's declarations name their parameters in its own way.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  using Read = ssize_t (*)(int, void*, size_t);
  static const auto real = reinterpret_cast<Read>(::dlsym(RTLD_NEXT, "read"));
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode)) {
    zobal::testing::markShimUse();
    const timespec delay{0, 1000 * 1000};
    ::nanosleep(&delay, nullptr);
  }
  return real(fd, buffer, size);
}
