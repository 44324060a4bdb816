// Preloaded into a dynamically linked zobal (LD_PRELOAD): once a write to
// standard output holding the bytes of ZOBAL_SIGNAL_AT has been made, sends
// zobal SIGTERM from inside that write, as a kill that comes during the
// run's last write.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

// The C library's declarations name their parameters in its own way.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const auto real = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
  const ssize_t written = real(fd, buffer, size);
  const char* marker = std::getenv("ZOBAL_SIGNAL_AT");
  if (fd == STDOUT_FILENO && marker != nullptr && *marker != '\0' &&
      std::string_view{static_cast<const char*>(buffer), size}.find(marker) !=
          std::string_view::npos) {
    ::kill(::getpid(), SIGTERM);
  }
  return written;
}
