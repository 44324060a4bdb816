// The host on Windows: WriteConsoleW or WriteFile on standard output and
// standard error, each result named for the Console (driver/console.hpp),
// GetFileAttributesW, reading the start of a file and deleting it, the
// environment, the processors this process may use, and toolchain commands run
// by a ProcessSet (process_windows.cpp). Text is UTF-8 inside and UTF-16 at
// every call.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "platform/host_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "driver/console.hpp"
#include "platform/host.hpp"
#include "process/process_set.hpp"
#include "text/error_kinds.hpp"
#include "text/long_path.hpp"
#include "text/wtf8.hpp"

namespace zobal::platform {

namespace {

using driver::Stream;
using driver::WriteResult;
using Kind = WriteResult::Kind;

// A write to a standard stream that another thread may break into: the
// thread in it, while it is in one, and a number for each such write.
std::atomic<HANDLE> heldWriter{nullptr};
std::atomic<unsigned long> heldWrites{0};

/// The thread that writes to the standard streams, as CancelSynchronousIo
/// takes it; for the life of this process.
HANDLE writerThread() {
  static const HANDLE thread = [] {
    HANDLE handle = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(),
                      ::GetCurrentProcess(), &handle, THREAD_TERMINATE, FALSE,
                      0);
    return handle;
  }();
  return thread;
}

VOID CALLBACK onEndingBound(PVOID /*context*/, BOOLEAN /*timedOut*/) {
  breakConsoleWrite();
}

/// What a failed WriteFile or WriteConsoleW means.
WriteResult resultOf(DWORD error) {
  if (error == ERROR_OPERATION_ABORTED)
    return WriteResult::of(Kind::interrupted);
  if (text::isWindowsBrokenPipe(error))
    return WriteResult::of(Kind::readerGone);
  if (error == ERROR_INVALID_HANDLE) return WriteResult::of(Kind::noStream);
  return WriteResult::of(Kind::failed, 0, errorText("WriteFile", error));
}

class WindowsHost final : public driver::Host, private driver::ConsolePort {
 public:
  WindowsHost() {
    // No "no disk" box while a PATH entry on an empty drive is probed, and
    // no crash dialog to wait on; children inherit the mode.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    writerThread();
  }

  void writeConsole(std::string_view text) override {
    console_.write(Stream::output, text);
  }

  bool outputLost() const override { return console_.outputLost(); }

  void writeError(std::string_view text) override {
    console_.write(Stream::error, text);
  }

  int finish(int status) override {
    children_.finish();
    return console_.status(status);
  }

  std::optional<std::string> environmentValue(std::string_view name) override {
    const std::wstring wide = wideFromUtf8(std::string{name});
    if (::GetEnvironmentVariableW(wide.c_str(), nullptr, 0) == 0 &&
        ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    return environmentVariable(wide.c_str());
  }

  /// The processors of the process's affinity mask, else those active.
  unsigned usableProcessors() override {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) &&
        process != 0) {
      return static_cast<unsigned>(std::popcount(process));
    }
    const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? static_cast<unsigned>(count) : 1U;
  }

  driver::PathStatus queryPath(const std::string& path) override {
    if (path.empty()) return driver::PathStatus::missing;
    const DWORD attributes =
        ::GetFileAttributesW(fileCallPath(wideFromUtf8(path)).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      return (attributes &
              (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0
                 ? driver::PathStatus::file
                 : driver::PathStatus::other;
    }
    return text::pathStatusForWindowsError(::GetLastError());
  }

  /// Read only from a file on disk, not a device or pipe of that name.
  std::string readFileStart(const std::string& path,
                            std::size_t count) override {
    const HANDLE file =
        ::CreateFileW(fileCallPath(wideFromUtf8(path)).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    if (::GetFileType(file) == FILE_TYPE_DISK) {
      bytes.resize(count);
      std::size_t got = 0;
      DWORD n = 0;
      while (got < count &&
             ::ReadFile(file, bytes.data() + got,
                        static_cast<DWORD>(count - got), &n, nullptr) &&
             n != 0) {
        got += n;
      }
      bytes.resize(got);
    }
    ::CloseHandle(file);
    return bytes;
  }

  bool removeFile(const std::string& path) override {
    return ::DeleteFileW(fileCallPath(wideFromUtf8(path)).c_str()) != 0;
  }

  driver::ToolchainOutcome runToolchain(
      const driver::ToolchainCommand& command) override {
    return children_.run(command);
  }

  driver::Ticket startToolchain(
      const driver::ToolchainCommand& command) override {
    return children_.start(command);
  }

  std::pair<driver::Ticket, driver::ToolchainOutcome> waitToolchain() override {
    return children_.wait();
  }

 private:
  /// One write, which a Ctrl+C breaks into (breakConsoleWrite): one that
  /// came before it is taken instead. A console gets UTF-16, so that
  /// non-ASCII paths show as typed, in pieces that never part a surrogate
  /// pair, and all of it; a file or pipe gets the bytes as they are.
  WriteResult write(Stream stream, std::string_view bytes) override {
    const HANDLE output = ::GetStdHandle(
        stream == Stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
      return WriteResult::of(Kind::noStream);
    }
    heldWrites.fetch_add(1);
    heldWriter.store(writerThread());
    WriteResult result = WriteResult::of(Kind::interrupted);
    if (!children_.interruptionCame()) result = writeOnce(output, bytes);
    heldWriter.store(nullptr);
    if (result.kind == Kind::written && children_.interruptionCame()) {
      result.kind = Kind::interrupted;
    }
    return result;
  }

  WriteResult writeOnce(HANDLE output, std::string_view bytes) {
    DWORD mode = 0;
    if (::GetConsoleMode(output, &mode)) {
      // A console that fails is not worth stopping for.
      const std::u16string units = text::utf16FromWtf8(bytes);
      const std::wstring wide{units.begin(), units.end()};
      std::size_t done = 0;
      while (done < wide.size()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(text::consoleChunk(
            std::u16string_view{units}.substr(done), 16 * 1024));
        if (!::WriteConsoleW(output, wide.data() + done, chunk, &written,
                             nullptr) ||
            written == 0) {
          break;
        }
        done += written;
      }
      return WriteResult::of(Kind::written, bytes.size());
    }
    // A pipe in PIPE_NOWAIT mode takes nothing while it is full and still
    // says TRUE (wine's takes nothing unless the whole write fits): then a
    // smaller write next time, growing again once one goes through.
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), chunk_));
    if (!::WriteFile(output, bytes.data(), chunk, &written, nullptr)) {
      return resultOf(::GetLastError());
    }
    if (written == 0) {
      chunk_ = std::max<std::size_t>(chunk_ / 2, 1);
      return WriteResult::of(Kind::wouldBlock);
    }
    chunk_ = std::min(chunk_ * 2, kLargestWrite);
    return WriteResult::of(Kind::written, written);
  }

  /// A write that the bound's end breaks into, as a Ctrl+C would; a full
  /// PIPE_NOWAIT pipe is tried again until then.
  WriteResult writeWithinBound(Stream stream, std::string_view bytes) override {
    HANDLE timer = nullptr;
    if (!::CreateTimerQueueTimer(&timer, nullptr, onEndingBound, nullptr,
                                 kEndingBoundMs, 0, WT_EXECUTEONLYONCE)) {
      timer = nullptr;
    }
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds{kEndingBoundMs};
    WriteResult result = write(stream, bytes);
    while (result.kind == Kind::wouldBlock &&
           std::chrono::steady_clock::now() < until) {
      ::Sleep(1);
      result = write(stream, bytes);
    }
    if (timer != nullptr) {
      ::DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
    }
    return result;
  }

  /// A moment's wait, the interruptions taken meanwhile.
  void awaitWritable(Stream /*stream*/) override {
    ::Sleep(1);
    children_.handleInterruptions();
  }

  void takeInterruptions() override { children_.handleInterruptions(); }

  void outputBroken() override { children_.outputBroken(); }

  static constexpr std::size_t kLargestWrite = 1 << 20;
  /// How long each of the ending's writes may take.
  static constexpr DWORD kEndingBoundMs = 1000;

  std::size_t chunk_ = kLargestWrite;
  driver::Console console_{*this};
  // Last, so that it goes first: its end may still end the console.
  process::ProcessSet children_{
      process::ProcessOptions{.beforeExiting = [this] {
        console_.end(storedSettings().interruptionNote());
      }}};
};

}  // namespace

/// CancelSynchronousIo finds the write only once the writer is in it: it
/// is tried again until the writer has left that write, for a few seconds
/// at most.
void breakConsoleWrite() {
  const unsigned long write = heldWrites.load();
  for (int tries = 0; tries < 5000; ++tries) {
    const HANDLE writer = heldWriter.load();
    if (writer == nullptr || heldWrites.load() != write) return;
    ::CancelSynchronousIo(writer);
    ::Sleep(1);
  }
}

std::wstring fileCallPath(const std::wstring& path) {
  if (path.empty()) return path;
  std::wstring full(path.size() + 64, L'\0');
  while (true) {
    const DWORD length = ::GetFullPathNameW(
        path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return path;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // the size needed, with its terminator
  }
  const std::u16string query =
      text::windowsQueryPath(std::u16string{full.begin(), full.end()});
  if (query.size() == full.size()) return path;  // short: as typed
  return {query.begin(), query.end()};
}

std::string environmentVariable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  while (true) {
    const DWORD length = ::GetEnvironmentVariableW(
        name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return utf8FromWide(value);
    }
    value.resize(length);  // the size needed, with its terminator
  }
}

std::string errorText(const std::string& call, unsigned long error) {
  std::array<wchar_t, 512> buffer{};
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      error, 0, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr);
  return text::windowsErrorText(call, utf8FromWide({buffer.data(), length}),
                                error);
}

std::unique_ptr<driver::Host> makeHost() {
  return std::make_unique<WindowsHost>();
}

std::string utf8FromWide(std::wstring_view text) {
  return text::wtf8FromUtf16(std::u16string{text.begin(), text.end()});
}

std::wstring wideFromUtf8(std::string_view text) {
  const std::u16string wide = text::utf16FromWtf8(text);
  return {wide.begin(), wide.end()};
}

}  // namespace zobal::platform
