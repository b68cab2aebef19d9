# Where libquorvane's FFTW comes from (QUORVANE_FFTW):
#   system   the system's FFTW 3 (pkg-config fftw3), shared with the rest of the process. The
#            default, and what distributions package.
#   bundled  FFTW built here from QUORVANE_FFTW_SOURCE, the upstream tarball in Debian's fftw3
#            source package (scripts/fftw_source.sh fetches it), checked against cmake/fftw3.sha256,
#            with every SIMD codelet set the target has (FFTW picks one at run time from the CPU),
#            and linked statically into the shared libquorvane with none of its symbols exported.
#            What the NuGet package ships. For WebAssembly (emscripten) it is linked into the static
#            libquorvane's users instead; QUORVANE_FFTW_SIMD128 adds FFTW's generic 128-bit SIMD
#            codelets (no faster in V8, measured: docs/web.md, so OFF by default).
# Sets QUORVANE_FFTW_LIBRARY, the target libquorvane links privately, QUORVANE_PC_REQUIRES_PRIVATE
# for quorvane.pc, and QUORVANE_NOTICE_FILES, the licence notices that go wherever the library goes:
# THIRD-PARTY-NOTICES.txt and, with FFTW built in, FFTW's COPYRIGHT and COPYING from the tarball.
set(QUORVANE_FFTW "system" CACHE STRING "FFTW for libquorvane: system (pkg-config fftw3) or bundled (built from QUORVANE_FFTW_SOURCE)")
set_property(CACHE QUORVANE_FFTW PROPERTY STRINGS system bundled)
set(QUORVANE_FFTW_SOURCE "" CACHE FILEPATH "With QUORVANE_FFTW=bundled: the FFTW tarball (scripts/fftw_source.sh prints its path)")
set(QUORVANE_FFTW_C_COMPILER "" CACHE FILEPATH "With QUORVANE_FFTW=bundled: the C compiler for FFTW, if not CMAKE_C_COMPILER (FFTW's codelets are tuned for GCC)")
set(QUORVANE_FFTW_SIMD128 OFF CACHE BOOL "With QUORVANE_FFTW=bundled for WebAssembly: FFTW's generic 128-bit SIMD codelets (-msimd128; measured no faster, docs/web.md)")
set(QUORVANE_FFTW_CACHE "" CACHE PATH "With QUORVANE_FFTW=bundled: a folder keeping built FFTWs keyed by their inputs, shared between build trees (empty: this build tree only)")

if(QUORVANE_FFTW STREQUAL "system")
  pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
  set(QUORVANE_FFTW_LIBRARY PkgConfig::FFTW3)
  set(QUORVANE_PC_REQUIRES_PRIVATE "fftw3")
  set(QUORVANE_FFTW_NOTICE "This build links the system's FFTW 3 as a shared library; no FFTW code is in it. FFTW's
copyright notice and licence come with the system's FFTW. A program that uses this library with
FFTW is a combined work licensed under GPL-2.0-or-later as a whole.")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/THIRD-PARTY-NOTICES.txt.in ${PROJECT_BINARY_DIR}/notices/THIRD-PARTY-NOTICES.txt @ONLY)
  set(QUORVANE_NOTICE_FILES ${PROJECT_BINARY_DIR}/notices/THIRD-PARTY-NOTICES.txt)
  return()
endif()
if(NOT QUORVANE_FFTW STREQUAL "bundled")
  message(FATAL_ERROR "QUORVANE_FFTW is '${QUORVANE_FFTW}'; it takes 'system' or 'bundled'")
endif()
# A static libquorvane with FFTW built in is only for this tree's own targets (the Python module of
# a wheel, which hides both, and the WebAssembly module): an installed one would leave its users to
# link that FFTW themselves.
if(NOT QUORVANE_SHARED AND QUORVANE_INSTALL AND NOT EMSCRIPTEN)
  message(FATAL_ERROR "QUORVANE_FFTW=bundled links FFTW into the shared libquorvane: it needs QUORVANE_SHARED=ON "
                      "(or, for a static library used only by this tree's Python module, QUORVANE_INSTALL=OFF)")
endif()
if(QUORVANE_TESTS)
  message(FATAL_ERROR "QUORVANE_FFTW=bundled: the test suite interposes the system FFTW's functions, which a "
                      "bundled FFTW does not call; configure with -DQUORVANE_TESTS=OFF (scripts/package.sh "
                      "tests the bundled builds)")
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/fftw3.sha256 pinned LIMIT_COUNT 1)
if(NOT pinned MATCHES "^([0-9a-f]+)  (fftw3_([0-9.]+)\\.orig\\.tar\\.gz)$")
  message(FATAL_ERROR "cmake/fftw3.sha256 does not read '<sha256>  fftw3_<version>.orig.tar.gz': '${pinned}'")
endif()
set(fftw_sha256 ${CMAKE_MATCH_1})
set(fftw_version ${CMAKE_MATCH_3})
if(NOT EXISTS "${QUORVANE_FFTW_SOURCE}")
  message(FATAL_ERROR "QUORVANE_FFTW=bundled needs QUORVANE_FFTW_SOURCE, the tarball ${CMAKE_MATCH_2}: "
                      "'${QUORVANE_FFTW_SOURCE}' does not exist (bash scripts/fftw_source.sh prints its path)")
endif()
file(SHA256 "${QUORVANE_FFTW_SOURCE}" source_sha256)
if(NOT source_sha256 STREQUAL fftw_sha256)
  message(FATAL_ERROR "${QUORVANE_FFTW_SOURCE} has SHA-256 ${source_sha256}, not the ${fftw_sha256} "
                      "that cmake/fftw3.sha256 pins for FFTW ${fftw_version}")
endif()

# FFTW's copyright notice and licence, taken from the very tarball built in, and the notice that
# names FFTW's version, that tarball's SHA-256 and the licence of the combined work.
set(fftw_notices ${PROJECT_BINARY_DIR}/notices)
file(REMOVE_RECURSE ${fftw_notices}/fftw-source)
file(ARCHIVE_EXTRACT INPUT "${QUORVANE_FFTW_SOURCE}" DESTINATION ${fftw_notices}/fftw-source
     PATTERNS "*/COPYRIGHT" "*/COPYING")
file(GLOB fftw_copyright ${fftw_notices}/fftw-source/*/COPYRIGHT)
file(GLOB fftw_copying ${fftw_notices}/fftw-source/*/COPYING)
if(NOT fftw_copyright OR NOT fftw_copying)
  message(FATAL_ERROR "${QUORVANE_FFTW_SOURCE} has no COPYRIGHT and COPYING in its top folder")
endif()
configure_file(${fftw_copyright} ${fftw_notices}/FFTW-COPYRIGHT COPYONLY)
configure_file(${fftw_copying} ${fftw_notices}/FFTW-COPYING COPYONLY)
file(REMOVE_RECURSE ${fftw_notices}/fftw-source)
file(STRINGS ${fftw_notices}/FFTW-COPYRIGHT fftw_holders REGEX "Copyright")
list(TRANSFORM fftw_holders REPLACE "^[ */]+" "  ")
list(JOIN fftw_holders "\n" fftw_holders)
get_filename_component(fftw_tarball "${QUORVANE_FFTW_SOURCE}" NAME)
set(QUORVANE_FFTW_NOTICE "FFTW ${fftw_version} is compiled into this library, built from the upstream tarball
  ${fftw_tarball}, SHA-256 ${fftw_sha256}
(the one in Debian's fftw3 ${fftw_version} source package, as cmake/fftw3.sha256 in Quorvane's
source pins it). FFTW is
${fftw_holders}
and licensed under the GNU General Public License, version 2 or later: its copyright notice is
FFTW-COPYRIGHT, its licence FFTW-COPYING, both as in that tarball.

The combined work, Quorvane with FFTW built in, is licensed under GPL-2.0-or-later as a whole.
Its corresponding source is Quorvane's source at version ${PROJECT_VERSION} and the FFTW tarball
above.")
configure_file(${CMAKE_CURRENT_LIST_DIR}/THIRD-PARTY-NOTICES.txt.in ${fftw_notices}/THIRD-PARTY-NOTICES.txt @ONLY)
set(QUORVANE_NOTICE_FILES ${fftw_notices}/THIRD-PARTY-NOTICES.txt ${fftw_notices}/FFTW-COPYRIGHT ${fftw_notices}/FFTW-COPYING)

# Only double precision, no Fortran wrappers, documentation or threads library. Hidden visibility
# keeps FFTW's functions out of libquorvane's exports even where no version script applies.
set(fftw_configure --enable-static --disable-shared --with-pic --disable-fortran --disable-doc
                   --disable-threads --disable-openmp --disable-mpi)
set(fftw_cflags -O3 -fomit-frame-pointer -fstrict-aliasing -fvisibility=hidden)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  # FMA comes with the AVX2 and AVX-512 codelets; --enable-fma is for machines whose every
  # multiply-add fuses, which x86-64 is not.
  list(APPEND fftw_configure --enable-sse2 --enable-avx --enable-avx2 --enable-avx512)
  if(WIN32)
    # GCC cannot align the Windows x64 stack to 32 bytes, so its spills of AVX registers there would
    # fault with aligned moves; the assembler makes every vector move an unaligned one instead.
    list(APPEND fftw_cflags -Wa,-muse-unaligned-vector-move)
  endif()
elseif(EMSCRIPTEN)
  # No threads in the WebAssembly build (nothing of FFTW's is shared between workers).
  list(APPEND fftw_cflags -include ${PROJECT_SOURCE_DIR}/cmake/fftw_wasm_clock.h)
  if(QUORVANE_FFTW_SIMD128)
    list(APPEND fftw_configure --enable-generic-simd128)
    list(APPEND fftw_cflags -msimd128)
  endif()
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  list(APPEND fftw_configure --enable-neon --enable-fma)
else()
  message(WARNING "QUORVANE_FFTW=bundled: no SIMD codelets are known for ${CMAKE_SYSTEM_PROCESSOR}; FFTW is built scalar")
endif()
if(WIN32)
  # MinGW's C library has no allocator for FFTW's aligned buffers; FFTW aligns them itself.
  list(APPEND fftw_configure --with-our-malloc)
endif()
if(QUORVANE_FFTW_C_COMPILER)
  set(fftw_cc ${QUORVANE_FFTW_C_COMPILER})
else()
  set(fftw_cc ${CMAKE_C_COMPILER})
  if(CMAKE_C_COMPILER_TARGET)
    list(APPEND fftw_cflags --target=${CMAKE_C_COMPILER_TARGET})
  endif()
endif()
if(CMAKE_SYSROOT)
  list(APPEND fftw_cflags --sysroot=${CMAKE_SYSROOT})
endif()
if(EMSCRIPTEN)
  # FFTW's config.sub knows no "emscripten" system; what configure needs is a cross build for
  # wasm32, with emscripten's archiver. Programs are linked unoptimised: configure's link tests
  # and FFTW's own test programs, which nothing here runs. emcc optimises each link for a second
  # or more, a third of configure's time (141 s against 96 s); the library is the same bytes.
  list(APPEND fftw_configure --host=wasm32-unknown-none AR=${CMAKE_AR} RANLIB=${CMAKE_RANLIB} LDFLAGS=-O0)
elseif(CMAKE_CROSSCOMPILING)
  if(CMAKE_C_COMPILER_TARGET)
    set(host_triple ${CMAKE_C_COMPILER_TARGET})
  else()
    execute_process(COMMAND ${fftw_cc} -dumpmachine OUTPUT_VARIABLE host_triple
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  list(APPEND fftw_configure --host=${host_triple})
endif()
list(JOIN fftw_cflags " " fftw_cflags)

# The built FFTW is keyed by everything it depends on, so a shared cache never serves a stale one.
execute_process(COMMAND ${fftw_cc} --version OUTPUT_VARIABLE compiler_version COMMAND_ERROR_IS_FATAL ANY)
set(sysroot_libc "")
if(CMAKE_SYSROOT)
  file(GLOB sysroot_libc LIST_DIRECTORIES false "${CMAKE_SYSROOT}/lib/*/libc-*.so" "${CMAKE_SYSROOT}/usr/lib/*/libc_nonshared.a")
endif()
string(SHA256 fftw_key "${fftw_sha256};${fftw_cc};${compiler_version};${fftw_configure};${fftw_cflags};${CMAKE_SYSROOT};${sysroot_libc}")
string(SUBSTRING ${fftw_key} 0 16 fftw_key)
if(QUORVANE_FFTW_CACHE)
  set(fftw_prefix ${QUORVANE_FFTW_CACHE}/fftw-${fftw_version}-${fftw_key})
else()
  set(fftw_prefix ${PROJECT_BINARY_DIR}/fftw-${fftw_version}-${fftw_key})
endif()
set(fftw_archive ${fftw_prefix}/lib/${CMAKE_STATIC_LIBRARY_PREFIX}fftw3.a)
set(fftw_stamp ${fftw_prefix}/quorvane-fftw.done)

add_library(quorvane_bundled_fftw STATIC IMPORTED GLOBAL)
set_target_properties(quorvane_bundled_fftw PROPERTIES IMPORTED_LOCATION ${fftw_archive})
file(MAKE_DIRECTORY ${fftw_prefix}/include)
target_include_directories(quorvane_bundled_fftw INTERFACE ${fftw_prefix}/include)
if(EXISTS ${fftw_stamp})
  message(STATUS "Bundled FFTW ${fftw_version}: ${fftw_prefix} (built before)")
else()
  message(STATUS "Bundled FFTW ${fftw_version}: built into ${fftw_prefix} with ${fftw_configure}")
  include(ExternalProject)
  if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
    set(fftw_jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  else()
    cmake_host_system_information(RESULT fftw_jobs QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  find_program(QUORVANE_MAKE NAMES gmake make REQUIRED)
  ExternalProject_Add(quorvane_fftw_build
      URL ${QUORVANE_FFTW_SOURCE}
      URL_HASH SHA256=${fftw_sha256}
      DOWNLOAD_EXTRACT_TIMESTAMP ON
      PREFIX ${PROJECT_BINARY_DIR}/fftw-build
      INSTALL_DIR ${fftw_prefix}
      CONFIGURE_COMMAND <SOURCE_DIR>/configure --quiet --prefix=<INSTALL_DIR> ${fftw_configure}
                        CC=${fftw_cc} "CFLAGS=${fftw_cflags}"
      BUILD_COMMAND ${QUORVANE_MAKE} -s -j${fftw_jobs}
      INSTALL_COMMAND ${QUORVANE_MAKE} -s install
              COMMAND ${CMAKE_COMMAND} -E touch ${fftw_stamp}
      BUILD_BYPRODUCTS ${fftw_archive}
      LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
  add_dependencies(quorvane_bundled_fftw quorvane_fftw_build)
endif()
set(QUORVANE_FFTW_LIBRARY quorvane_bundled_fftw)
set(QUORVANE_PC_REQUIRES_PRIVATE "")
if(NOT CMAKE_CROSSCOMPILING)
  # For the benchmarks' side-by-side runs against the system FFTW, where there is one.
  pkg_check_modules(FFTW3 QUIET IMPORTED_TARGET fftw3)
endif()
