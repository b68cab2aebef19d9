# Builds for WebAssembly with Debian's emscripten (package emscripten, 3.1.6 in Debian 12): its own
# CMake platform file does the work; this adds what the library needs on top. Its tools run on
# node and need NODE_PATH to find their modules (Debian installs them under /usr/share/nodejs).
# EMSCRIPTEN_ROOT (environment or cache) points at another emscripten.
if(NOT DEFINED EMSCRIPTEN_ROOT)
  if(DEFINED ENV{EMSCRIPTEN_ROOT})
    set(EMSCRIPTEN_ROOT $ENV{EMSCRIPTEN_ROOT})
  else()
    set(EMSCRIPTEN_ROOT /usr/share/emscripten)
  endif()
endif()
if(NOT DEFINED ENV{NODE_PATH} AND EXISTS /usr/share/nodejs)
  set(ENV{NODE_PATH} /usr/share/nodejs)
endif()
include(${EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)

# The library reports its errors as exceptions that the C interface turns into statuses, so they
# must be caught: WebAssembly's own exception handling (Node 17+, Chromium 95+, Firefox 100+,
# Safari 15.2+) costs nothing on the path that does not throw, unlike emscripten's JavaScript-based
# emulation.
set(CMAKE_C_FLAGS_INIT "-fwasm-exceptions")
set(CMAKE_CXX_FLAGS_INIT "-fwasm-exceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fwasm-exceptions")
