# Cross-builds zobal for macOS on Intel, macOS 11 or later, with Zig
# (scripts/install-zig fetches it on first use); it cannot run here:
#   cmake -S . -B build-macos-amd64 --toolchain cmake/zig-macos-amd64.cmake
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZOBAL_ZIG_TARGET x86_64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig/toolchain.cmake)
