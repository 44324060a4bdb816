// Preloaded into a dynamically linked zobal (LD_PRELOAD), gives ppoll and
// pselect the BSD rule for signals their mask lets in: FreeBSD, OpenBSD
// and NetBSD deliver such a signal on the way out of the call even when
// descriptors are ready, where Linux delivers it only with EINTR. Each call
// is also put off by 20 ms, so that a child has ended, and its SIGCHLD is
// pending, by the time the call looks at its pipe.
#include <dlfcn.h>
#include <poll.h>
#include <sys/select.h>

#include <csignal>
#include <ctime>

#include "support/shim_mark.hpp"

namespace {

void putOff() {
  const timespec delay{0, 20 * 1000 * 1000};
  ::nanosleep(&delay, nullptr);
}

/// Lets in what `mask` lets in, for a moment: a pending signal is
/// delivered now, its handler run after the call has returned.
void deliverPending(const sigset_t* mask) {
  if (mask == nullptr) return;
  sigset_t old;
  ::sigprocmask(SIG_SETMASK, mask, &old);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The C library's declarations name their parameters in its own way.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout,
                     const sigset_t* mask) {
  using Ppoll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
  static const auto real = next<Ppoll>("ppoll");
  zobal::testing::markShimUse();
  putOff();
  const int result = real(fds, count, timeout, mask);
  if (result >= 0) deliverPending(mask);
  return result;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int pselect(int count, fd_set* read, fd_set* write, fd_set* except,
                       const timespec* timeout, const sigset_t* mask) {
  using Pselect =
      int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*);
  static const auto real = next<Pselect>("pselect");
  zobal::testing::markShimUse();
  putOff();
  const int result = real(count, read, write, except, timeout, mask);
  if (result >= 0) deliverPending(mask);
  return result;
}
