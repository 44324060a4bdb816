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
#include <string>

#include "platform/output_capture.hpp"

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
/// pipe, opened for overlapped reads, so that a read can be waited on
/// together with the child's process handle; the child's end is an
/// ordinary handle. One instance under a name of this process's own, for
/// the current user and local clients only.
struct OutputPipe {
  Handle readEnd;
  Handle writeEnd;
  std::string error;  // empty once both ends are open
};

/// Makes a pipe under a fresh name, or says why it could not.
OutputPipe outputPipe();

/// One overlapped read at a time from zobal's end of a pipe. A read still
/// pending when the reader stops is cancelled, and its end awaited, before
/// the buffer and OVERLAPPED it writes to go.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe)
      : pipe_(pipe), ready_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    overlapped_.hEvent = ready_.get();
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() {
    OutputCapture ignored;
    stop(ignored);
  }

  bool valid() const { return ready_.valid(); }
  /// Signalled once the pending read has finished.
  HANDLE ready() const { return ready_.get(); }

  /// Starts a read unless one is pending; false once the pipe has ended.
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

  /// Takes the bytes of the read that has finished; false if it found the
  /// pipe's end.
  bool finish(OutputCapture& capture) {
    pending_ = false;
    DWORD n = 0;
    if (!::GetOverlappedResult(pipe_, &overlapped_, &n, FALSE)) return false;
    capture.append({buffer_.data(), n});
    return true;
  }

  /// Cancels the pending read, keeping what it had read if it finished
  /// first.
  void stop(OutputCapture& capture) {
    if (!pending_) return;
    ::CancelIoEx(pipe_, &overlapped_);
    pending_ = false;
    DWORD n = 0;
    if (::GetOverlappedResult(pipe_, &overlapped_, &n, TRUE)) {
      capture.append({buffer_.data(), n});
    }
  }

 private:
  HANDLE pipe_;
  Handle ready_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  std::array<char, 64 * 1024> buffer_{};
};

}  // namespace zobal::platform
