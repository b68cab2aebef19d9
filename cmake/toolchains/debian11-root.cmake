# Builds for Linux against a Debian 11 root (scripts/debian_root.sh) as the sysroot, with clang:
# glibc 2.31 and GCC 10's libstdc++ and libgcc come from the root, so the libraries need no symbol
# newer than GLIBC_2.31 and load on every distribution from there on.
# QUORVANE_STATIC_CXX_RUNTIME says how libstdc++ and libgcc are linked:
#   OFF (default): the system's libstdc++.so.6 and libgcc_s.so.1, GCC 10's or newer. A C++ caller
#     has these itself, and its exceptions and the library's must meet one C++ runtime and one
#     unwinder: a library with its own copies throws exceptions that its C++ callers cannot catch
#     (the process aborts). For the archives that C and C++ users build against.
#   ON: both linked in, so that distributions with an older C++ runtime (RHEL 8: GCC 8) load the
#     library. Only for a library used through the C interface alone (the NuGet package's), where
#     no C++ exception leaves it.
#   -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/debian11-root.cmake -DQUORVANE_ROOT=<root>
#   -DQUORVANE_ROOT_PROCESSOR=x86_64|aarch64 [-DQUORVANE_STATIC_CXX_RUNTIME=ON]
set(QUORVANE_ROOT "" CACHE PATH "The Debian 11 root used as the sysroot")
set(QUORVANE_ROOT_PROCESSOR "x86_64" CACHE STRING "The root's processor: x86_64 or aarch64")
set(QUORVANE_STATIC_CXX_RUNTIME OFF CACHE BOOL "Link libstdc++ and libgcc in (only for a library used through its C interface)")
if(NOT EXISTS "${QUORVANE_ROOT}/usr/include/stdio.h")
  message(FATAL_ERROR "QUORVANE_ROOT '${QUORVANE_ROOT}' is not a Debian root with libc6-dev (bash scripts/debian_root.sh ARCH DIR makes one)")
endif()
# try_compile projects see these too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORVANE_ROOT QUORVANE_ROOT_PROCESSOR QUORVANE_STATIC_CXX_RUNTIME)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${QUORVANE_ROOT_PROCESSOR})
set(CMAKE_SYSROOT ${QUORVANE_ROOT})
set(triple ${QUORVANE_ROOT_PROCESSOR}-linux-gnu)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${triple})
set(CMAKE_CXX_COMPILER_TARGET ${triple})
# FFTW (C only, compiled into an archive, linked by clang against the root) is compiled by GCC, for
# which its codelets are tuned: with clang they ran up to 1.25x slower here.
if(QUORVANE_ROOT_PROCESSOR STREQUAL "x86_64")
  set(fftw_gcc gcc)
else()
  set(fftw_gcc ${triple}-gcc)
endif()
find_program(QUORVANE_FFTW_C_COMPILER ${fftw_gcc} NO_CMAKE_FIND_ROOT_PATH)
# clang links with the target's GNU linker (binutils-aarch64-linux-gnu for arm64).
# The _INIT flags seed the cache at the first configure only: a later change of the option would
# be ignored without a word, so it is refused.
if(DEFINED CACHE{QUORVANE_STATIC_CXX_RUNTIME_CONFIGURED}
   AND NOT QUORVANE_STATIC_CXX_RUNTIME STREQUAL QUORVANE_STATIC_CXX_RUNTIME_CONFIGURED)
  message(FATAL_ERROR "QUORVANE_STATIC_CXX_RUNTIME is ${QUORVANE_STATIC_CXX_RUNTIME}, but this build directory was "
                      "configured with ${QUORVANE_STATIC_CXX_RUNTIME_CONFIGURED}, whose link flags it keeps: "
                      "configure a new build directory")
endif()
set(QUORVANE_STATIC_CXX_RUNTIME_CONFIGURED ${QUORVANE_STATIC_CXX_RUNTIME} CACHE INTERNAL "")
if(QUORVANE_STATIC_CXX_RUNTIME)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
