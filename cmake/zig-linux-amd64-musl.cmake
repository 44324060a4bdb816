# Builds zobal for x86-64 Linux against musl instead of glibc, with Zig
# (scripts/install-zig fetches it on first use). Static, so its tests run
# here as they are:
#   cmake -S . -B build-linux-musl --toolchain cmake/zig-linux-amd64-musl.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZOBAL_ZIG_TARGET x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig/toolchain.cmake)
