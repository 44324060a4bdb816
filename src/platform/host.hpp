#pragma once

#include <memory>

#include "driver/host.hpp"

namespace zobal::platform {

/// The host of this process: the console is standard output, paths are the
/// file system's, commands run as real child processes.
std::unique_ptr<driver::Host> makeHost();

}  // namespace zobal::platform
