#pragma once

// A child's output pipe on Windows and the reader of zobal's end, for the
// process runner (process_windows.cpp); made in pipe_windows.cpp. Only the
// Windows implementation files include this.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zobal::platform {

/// Owns one kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }
  void reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

/// A pipe for a child's output. zobal's end is the server end of a named
/// pipe, opened for overlapped reads, so that its reads end on the set's
/// completion port with every other event; the child's end is an
/// ordinary handle. One instance under a name of this process's own, for
/// the current user and local clients only.
struct OutputPipe {
  Handle readEnd;
  Handle writeEnd;
  std::string error;    // empty once both ends are open
  DWORD errorCode = 0;  // the system's error, with `error`
};

/// Makes a pipe under a fresh name, or says why it could not.
OutputPipe outputPipe();

/// One overlapped read at a time from zobal's end of a pipe, each read's
/// end reported as a packet on an I/O completion port. A read still pending
/// when the reader goes is cancelled, and its end awaited, before the
/// buffer and OVERLAPPED it writes to go; its packet still reaches the
/// port, where the key's owner must take it as stale.
class PipeReader {
 public:
  /// Associates `pipe` with `port`, its packets carrying `key`.
  PipeReader(HANDLE pipe, HANDLE port, ULONG_PTR key)
      : pipe_(pipe), done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    // The event only serves the wait for a cancelled read; the completion
    // still goes to the port, as its low bit is clear.
    overlapped_.hEvent = done_.get();
    associated_ = done_.valid() &&
                  ::CreateIoCompletionPort(pipe, port, key, 0) != nullptr;
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    if (!pending_) return;
    ::CancelIoEx(pipe_, &overlapped_);
    DWORD n = 0;
    ::GetOverlappedResult(pipe_, &overlapped_, &n, TRUE);
  }

  bool valid() const { return associated_; }
  /// The OVERLAPPED of this reader's packets.
  const OVERLAPPED* overlapped() const { return &overlapped_; }

  /// Starts a read unless one is pending; false once the pipe has ended.
  /// A read that finishes at once still sends its packet.
  bool start() {
    if (pending_) return true;
    if (!::ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()),
                    nullptr, &overlapped_) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      return false;  // ERROR_BROKEN_PIPE once every writer has gone
    }
    pending_ = true;
    return true;
  }

  /// The bytes of the read whose packet has come, valid until the next
  /// start; none if it found the pipe's end.
  std::optional<std::string_view> finish() {
    pending_ = false;
    DWORD n = 0;
    if (!::GetOverlappedResult(pipe_, &overlapped_, &n, FALSE)) {
      return std::nullopt;
    }
    return std::string_view{buffer_.data(), n};
  }

 private:
  HANDLE pipe_;
  Handle done_;
  OVERLAPPED overlapped_{};
  bool associated_ = false;
  bool pending_ = false;
  std::array<char, 64 * 1024> buffer_{};
};

}  // namespace zobal::platform
