#pragma once

#include "driver/host.hpp"

namespace zobal::platform {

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

}  // namespace zobal::platform
