#pragma once
// What the two halves of the process set's POSIX part share: a child as
// zobal knows it, and the set's state. process_posix.cpp starts children
// and reads their pipes; wait_posix.cpp waits, reaps, takes the watched
// signals and sends children theirs. Only those two files include this.

#include <sys/select.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/signals_posix.hpp"
#include "platform/spawn_posix.hpp"
#include "platform/system.hpp"
#include "process/search_path.hpp"

#if ZOBAL_HAVE_PPOLL
#include <poll.h>
#endif

namespace zobal::platform {

struct SystemChild {
  pid_t pid = -1;  // also its process group
  Fd pipe;         // zobal's end, open while pipeOpen says so
  std::string program;
  bool firstBytesSeen = false;  // where an exec failure would be said
};

/// What one read takes from a pipe at most.
using Buffer = std::array<char, 64 * 1024>;

/// A set of descriptors for pselect of any size: one past FD_SETSIZE is
/// marked in words beyond the fd_set's own, which the systems read as far
/// as the count given (macOS once _DARWIN_UNLIMITED_SELECT is set). Empty,
/// and holding no memory, until first cleared.
class DescriptorSet {
 public:
  using Word = std::remove_reference_t<decltype(fd_set{}.fds_bits[0])>;
  static constexpr std::size_t kBits = 8 * sizeof(Word);

  void clear() {
    words_.assign(std::max(words_.size(), sizeof(fd_set) / sizeof(Word)),
                  Word{0});
  }
  void add(int fd) {
    const auto at = static_cast<std::size_t>(fd);
    if (words_.size() <= at / kBits) words_.resize(at / kBits + 1, Word{0});
    words_[at / kBits] |= Word{1} << (at % kBits);
  }
  bool has(int fd) const {
    const auto at = static_cast<std::size_t>(fd);
    return at / kBits < words_.size() &&
           (words_[at / kBits] & (Word{1} << (at % kBits))) != 0;
  }
  fd_set* get() { return reinterpret_cast<fd_set*>(words_.data()); }

 private:
  std::vector<Word> words_;
};

/// The process set's system part on POSIX systems (see ProcessSystem).
class PosixProcessSystem final : public ProcessSystem {
 public:
  explicit PosixProcessSystem(process::Lifecycle& life);
  ~PosixProcessSystem() override;
  PosixProcessSystem(const PosixProcessSystem&) = delete;
  PosixProcessSystem& operator=(const PosixProcessSystem&) = delete;
  PosixProcessSystem(PosixProcessSystem&&) = delete;
  PosixProcessSystem& operator=(PosixProcessSystem&&) = delete;

  void watchInterruptions() override;
  void noteInterruptions() override;
  bool openToInterruptions() override;
  bool closeToInterruptions() override;
  bool interruptionCame() const override;
  void finish() override;
  SpawnResult spawn(driver::Ticket ticket,
                    const driver::ToolchainCommand& command) override;
  void carryOut(const process::Lifecycle::Action& action) override;
  bool waitOnce(int writable) override;
  std::optional<process::Lifecycle::BrokenOutput> brokenOutputEnding()
      const override;
  [[noreturn]] void exitProcess(int status) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

struct PosixProcessSystem::State {
  explicit State(process::Lifecycle& lifecycle) : life(lifecycle) {}

  process::Lifecycle& life;
  std::optional<Signals> signals;

  // ---- Starting and reading (process_posix.cpp) ----
  // What the commands of a run share is made once: the program's place on
  // the search path, and the environment, which stays the same for the
  // commands of one target.
  std::string programName;
  std::optional<std::string> program;
  bool environmentMade = false;
  process::Overrides overrides;
  std::vector<std::string> overridden;  // "NAME=value" for each override
  std::vector<char*> environment;

  const std::optional<std::string>& programFor(const std::string& name);
  char* const* environmentFor(const process::Overrides& variables);
  void readFrom(driver::Ticket ticket, SystemChild& child, Buffer& buffer);
  void pipeEnded(driver::Ticket ticket, SystemChild& child);

  // ---- Waiting and reaping (wait_posix.cpp) ----
  // Kept between waits, so a wait allocates nothing.
  std::vector<std::pair<driver::Ticket, int>> watched;  // the open pipes
  std::vector<std::pair<driver::Ticket, process::Lifecycle::Exit>> exits;
#if ZOBAL_HAVE_PPOLL
  std::vector<pollfd> entries;
#endif
  DescriptorSet readable;
  DescriptorSet writes;
  const char* waitCall = "";  // the call the last wait on descriptors made

  void reportSignalsAndExits(bool takePending);
  void reapExited();
  int waitOnDescriptors(int writable, const timespec* timeout, bool& canWrite);
  int pollDescriptors(int writable, const timespec* timeout, bool& canWrite);
  int selectDescriptors(int writable, const timespec* timeout, bool& canWrite);
};

}  // namespace zobal::platform
