# Cross-builds zobal for 64-bit Arm Linux with Debian's cross compiler
# (package g++-aarch64-linux-gnu), and runs what it builds under
# qemu-aarch64-static (package qemu-user-static):
#   cmake -S . -B build-linux-arm64 --toolchain cmake/linux-aarch64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(ZOBAL_QEMU_AARCH64 NAMES qemu-aarch64-static)
if(ZOBAL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOBAL_QEMU_AARCH64})
endif()
