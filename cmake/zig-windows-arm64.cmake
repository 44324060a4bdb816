# Cross-builds zobal.exe for Windows on Arm with Zig (scripts/install-zig
# fetches it on first use) and its MinGW-w64 runtime; the version
# information and manifest are compiled by zig rc:
#   cmake -S . -B build-windows-arm64 --toolchain cmake/zig-windows-arm64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(ZOBAL_ZIG_TARGET aarch64-windows-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/zig/toolchain.cmake)

# zig rc takes rc.exe's options; it writes a COFF object, which the linker
# takes like any other.
set(CMAKE_RC_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/rc)
set(CMAKE_RC_FLAGS_INIT "/:output-format coff /:target arm64")

# No wine here runs its programs, but scripts/wine-arm64 does, under
# Debian 13's arm64 wine and qemu, when a build names it:
#   -DZOBAL_WINE=scripts/wine-arm64 -DZOBAL_WINESERVER=scripts/wineserver-arm64
if(ZOBAL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOBAL_WINE})
endif()
