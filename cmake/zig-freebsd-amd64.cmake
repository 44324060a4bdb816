# Cross-builds zobal for FreeBSD amd64 with Zig (scripts/install-zig fetches it
# on first use), against FreeBSD 14's C library; it cannot run here:
#   cmake -S . -B build-freebsd-amd64 --toolchain cmake/zig-freebsd-amd64.cmake
set(CMAKE_SYSTEM_NAME FreeBSD)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZOBAL_ZIG_TARGET x86_64-freebsd)
include(${CMAKE_CURRENT_LIST_DIR}/zig/toolchain.cmake)
