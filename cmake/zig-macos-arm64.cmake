# Cross-builds zobal for macOS on Apple silicon, macOS 11 or later, with Zig
# (scripts/install-zig fetches it on first use). The program is linked
# against libSystem and signed ad hoc by Zig's linker; it cannot run here:
#   cmake -S . -B build-macos-arm64 --toolchain cmake/zig-macos-arm64.cmake
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR arm64)
set(ZOBAL_ZIG_TARGET aarch64-macos.11.0)
include(${CMAKE_CURRENT_LIST_DIR}/zig/toolchain.cmake)
