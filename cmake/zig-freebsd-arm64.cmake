# Cross-builds zobal for FreeBSD arm64 with Zig (scripts/install-zig fetches it
# on first use), against FreeBSD 14's C library; it cannot run here:
#   cmake -S . -B build-freebsd-arm64 --toolchain cmake/zig-freebsd-arm64.cmake
set(CMAKE_SYSTEM_NAME FreeBSD)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ZOBAL_ZIG_TARGET aarch64-freebsd)
include(${CMAKE_CURRENT_LIST_DIR}/zig/toolchain.cmake)
