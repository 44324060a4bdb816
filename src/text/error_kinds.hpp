#pragma once

#include <string>
#include <string_view>

#include "driver/host.hpp"

namespace zobal::text {

/// What a failed file status query on Windows means for a run: the source
/// is missing for "file not found", "path not found" and "bad network path"
/// (error codes 2, 3 and 53); any other code (access denied, a bad name,
/// wine's 66 for a network server that does not answer) lets the run go on.
driver::PathStatus pathStatusForWindowsError(unsigned long error);

/// Whether a start (CreateProcessW, or making the child's pipe) failed for
/// want of resources that another child's exit may free: memory (8, 14, 1455),
/// system resources (1450), or a quota (1816, also what a job's active-process
/// limit gives).
bool isWindowsStartRefused(unsigned long error);

/// Whether a write failed because the pipe's reader has gone: "the pipe is
/// being closed" (232), "the pipe has been ended" (109), or "no process is
/// on the other end of the pipe" (233, also wine's word for a Unix pipe
/// without a reader).
bool isWindowsBrokenPipe(unsigned long error);

/// "SUBJECT: message (error N)" from a system message as FormatMessage
/// gives it with its inserts left in place, its line end and final full
/// stop dropped. A message that names its subject by "%1" (193's "%1 is not
/// a valid Win32 application.") has `subject` put there instead, and is
/// not prefixed: "C:\x.exe is not a valid Win32 application (error 193)".
/// Further inserts ("%2" on), which zobal has no value for, are dropped;
/// "%%" is "%". An empty message reads "unknown error".
std::string windowsErrorText(std::string_view subject, std::string_view message,
                             unsigned long error);

}  // namespace zobal::text
