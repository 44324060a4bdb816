#pragma once

#include <string_view>

namespace zobal::testing {

/// zobal's usage text, byte for byte, as help and errors show it.
inline constexpr std::string_view kZobalUsage =
    "usage: zobal [-h|--help] -p|--path \"<value>\"\n"
    "\n"
    "             Multi-OS Golang compiler (windows)\n"
    "\n"
    "Arguments:\n"
    "\n"
    "  -h  --help  Print help information\n"
    "  -p  --path  path/to/program.go t compile\n"
    "\n";

}  // namespace zobal::testing
