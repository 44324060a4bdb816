// The host on Windows: WriteConsoleW or WriteFile on standard output and
// standard error, GetFileAttributesW, reading the start of a file and
// deleting it, the environment, the processors this process may use, and
// toolchain commands run by a ProcessSet (process_windows.cpp). Text is
// UTF-8 inside and UTF-16 at every call.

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
#include <bit>
#include <optional>
#include <string>
#include <utility>

#include "platform/host.hpp"
#include "process/process_set.hpp"
#include "text/error_kinds.hpp"
#include "text/long_path.hpp"
#include "text/wtf8.hpp"

namespace zobal::platform {

namespace {

/// Writes everything unless the handle fails, and gives the error of a
/// failed WriteFile (0 otherwise); a console that has gone away is not worth
/// stopping for. A console gets UTF-16, so that non-ASCII paths show as
/// typed, in pieces that never part a surrogate pair; a file or pipe gets
/// the bytes as they are.
DWORD writeAll(HANDLE output, std::string_view text) {
  DWORD mode = 0;
  if (::GetConsoleMode(output, &mode)) {
    const std::u16string units = utf16FromWtf8(text);
    const std::wstring wide{units.begin(), units.end()};
    std::size_t done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      const auto chunk = static_cast<DWORD>(
          consoleChunk(std::u16string_view{units}.substr(done), 16 * 1024));
      if (!::WriteConsoleW(output, wide.data() + done, chunk, &written,
                           nullptr) ||
          written == 0) {
        return 0;
      }
      done += written;
    }
    return 0;
  }
  // A pipe in PIPE_NOWAIT mode takes nothing while it is full and still
  // says TRUE (wine's takes nothing unless the whole write fits): then a
  // moment's wait, and a smaller write, growing again once one goes through.
  constexpr std::size_t kLargest = 1 << 20;
  std::size_t size = kLargest;
  while (!text.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min(text.size(), size));
    if (!::WriteFile(output, text.data(), chunk, &written, nullptr)) {
      return ::GetLastError();
    }
    if (written == 0) {
      size = std::max<std::size_t>(size / 2, 1);
      ::Sleep(1);
      continue;
    }
    size = std::min(size * 2, kLargest);
    text.remove_prefix(written);
  }
  return 0;
}

class WindowsHost final : public driver::Host {
 public:
  WindowsHost() {
    // No "no disk" box while a PATH entry on an empty drive is probed, and
    // no crash dialog to wait on; children inherit the mode.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  }

  void writeConsole(std::string_view text) override {
    if (!text.empty()) lineOpen_ = text.back() != '\n';
    write(STD_OUTPUT_HANDLE, text);
  }

  void writeError(std::string_view text) override {
    write(STD_ERROR_HANDLE, text);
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
    return pathStatusForWindowsError(::GetLastError());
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
  /// Writes to one standard stream. A pipe whose reader has gone ends the
  /// run (ProcessSet::outputBroken); from then on nothing more is written,
  /// so the ending's own writes cannot come back here. A missing stream
  /// (no handle) fails otherwise, and quietly.
  void write(DWORD stream, std::string_view text) {
    if (outputBroken_) return;
    if (isWindowsBrokenPipe(writeAll(::GetStdHandle(stream), text))) {
      outputBroken_ = true;
      children_.outputBroken();
    }
  }

  /// Ends a line the console was left in by an interruption, then says on
  /// standard error what the run left stored.
  void beforeEnding() {
    if (lineOpen_) write(STD_OUTPUT_HANDLE, "\n");
    const std::string note = storedSettings().interruptionNote();
    if (!note.empty()) write(STD_ERROR_HANDLE, note);
  }

  bool lineOpen_ = false;
  bool outputBroken_ = false;
  // Last, so that it goes first: its end may still call beforeEnding.
  ProcessSet children_{ProcessOptions{true, [this] { beforeEnding(); }, true}};
};

}  // namespace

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
      windowsQueryPath(std::u16string{full.begin(), full.end()});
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
  return windowsErrorText(call, utf8FromWide({buffer.data(), length}), error);
}

std::unique_ptr<driver::Host> makeHost() {
  return std::make_unique<WindowsHost>();
}

std::string utf8FromWide(std::wstring_view text) {
  return wtf8FromUtf16(std::u16string{text.begin(), text.end()});
}

std::wstring wideFromUtf8(std::string_view text) {
  const std::u16string wide = utf16FromWtf8(text);
  return {wide.begin(), wide.end()};
}

}  // namespace zobal::platform
