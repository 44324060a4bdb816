# What the Zig toolchain files share: Zig's cc, c++, ar, ranlib and rc
# through the wrappers beside this file, for the target ZOBAL_ZIG_TARGET
# (a Zig target such as aarch64-macos.11.0), set by the including file
# along with CMAKE_SYSTEM_NAME and CMAKE_SYSTEM_PROCESSOR. Zig brings each
# target's C library headers and the C++ runtime, so there is no sysroot.
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/ranlib CACHE FILEPATH "Ranlib")
set(CMAKE_C_COMPILER_TARGET ${ZOBAL_ZIG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${ZOBAL_ZIG_TARGET})

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Zig builds each target's C and C++ runtimes on first use, minutes per
# target, and one set for stripped links, another for the rest. Release
# links are all stripped, and the links CMake makes while it configures are
# made as Release ones, so that one set serves a whole Release build: the
# test build's DLL is stripped too, or it alone makes a second set.
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT -s)
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT -s)
set(CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT -s)
