#pragma once
// Starting one child on Windows for the process set (process_windows.cpp):
// its pipe, null device and job, CreateProcessW and the job's assignment.
// Only the Windows implementation files include this.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "driver/toolchain.hpp"
#include "platform/pipe_windows.hpp"  // with <windows.h>
#include "process/process_set.hpp"

namespace zobal::platform {

/// Owns a process and thread attribute list.
class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list_, count, 0, &size)) {
      error_ = ::GetLastError();
      list_ = nullptr;
    }
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  DWORD error() const { return error_; }

 private:
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = 0;
};

/// The handles a child is created with, and the attribute lists that name
/// them; the lists must outlive CreateProcessW, which reads them.
struct ChildHandles {
  Handle readEnd;
  Handle writeEnd;  // inheritable
  Handle nul;       // inheritable
  Handle job;       // invalid without one
  std::array<HANDLE, 2> inherited{};
  std::array<HANDLE, 1> jobs{};
  std::unique_ptr<AttributeList> attributes;
  bool bornInJob = false;
  /// The system's error where making the handles failed for one, so that
  /// a want of resources (a pipe or file refused) may be told apart.
  DWORD errorCode = 0;
};

/// Whether `path` is a file that may be started.
bool isStartableProgram(const std::string& path);

/// Whether this process has a console; without one, each child would be
/// given a new console window of its own.
bool hasConsole();

/// Makes the pipe, the null device and (if `options.jobs`) the job, whose
/// messages go to `port` under `jobKey` (unless `options.jobMessages` is
/// false); `options.jobList`: the child is to be born in it. The error, or
/// nothing.
std::string makeHandles(ChildHandles& h, HANDLE port, ULONG_PTR jobKey,
                        const process::ProcessOptions& options);

/// Creates the child suspended. 0 or the error.
DWORD createSuspended(ChildHandles& h, const std::string& program,
                      const driver::ToolchainCommand& command,
                      PROCESS_INFORMATION& process);

/// Makes sure the suspended child is in its job; where that is refused it
/// runs without one (h.job is reset).
void placeInJob(ChildHandles& h, HANDLE process);

}  // namespace zobal::platform
