#pragma once

#include "driver/host.hpp"

namespace zobal::platform {

/// What a failed file status query on Windows means for a run: the source
/// is missing for "file not found", "path not found" and "bad network path"
/// (error codes 2, 3 and 53); any other code (access denied, a bad name,
/// wine's 66 for a network server that does not answer) lets the run go on.
driver::PathStatus pathStatusForWindowsError(unsigned long error);

}  // namespace zobal::platform
