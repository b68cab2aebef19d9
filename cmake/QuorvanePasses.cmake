# quorvane_add_passes(<name> <dispatch source> VARIANTS <stem>): an engine's fill and magnitude
# passes as an object library, compiled once per instruction set and chosen at run time
# (planning/src/cpu_dispatch.h). <stem>_baseline.cpp is always built; on x86-64 with GCC or Clang
# <stem>_avx2.cpp is built with -mavx2 and QUORVANE_HAVE_AVX2_PASSES is defined. An object library
# of its own, so that a test can check every variant against the plain formula bit for bit.
function(quorvane_add_passes name dispatch)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "VARIANTS" "")
  add_library(${name} OBJECT ${dispatch} ${arg_VARIANTS}_baseline.cpp)
  set_target_properties(${name} PROPERTIES
      CXX_EXTENSIONS OFF
      CXX_VISIBILITY_PRESET hidden
      POSITION_INDEPENDENT_CODE ON)
  target_compile_features(${name} PRIVATE cxx_std_17)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/planning/src
                                     INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  quorvane_target_options(${name})

  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_sources(${name} PRIVATE ${arg_VARIANTS}_avx2.cpp)
    target_compile_definitions(${name} PRIVATE QUORVANE_HAVE_AVX2_PASSES)
    set_source_files_properties(${arg_VARIANTS}_avx2.cpp PROPERTIES COMPILE_OPTIONS "-mavx2")
  endif()

  # A square root that never sets errno can be vectorised, and no fused multiply-add may change
  # the rounding of re*re + im*im.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU,Clang>:-fno-math-errno -ffp-contract=off>)
endfunction()
