# quorvane_target_options(<target>): what every target of the project's own gets, and nothing
# global: high warning levels, warnings as errors with QUORVANE_WERROR, and the sanitizers named
# in QUORVANE_SANITIZE (for example "address,undefined" or "thread").
set(QUORVANE_SANITIZE "" CACHE STRING "Sanitizers to build the project's targets with, as for -fsanitize=")

function(quorvane_target_options target)
  set(common -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Wcast-align
             -Wdouble-promotion -Wformat=2 -Wundef -Wnull-dereference)
  set(cxx_only -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual)
  target_compile_options(${target} PRIVATE
      $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:${common} ${cxx_only}>
      $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:${common} -Wstrict-prototypes>)
  if(QUORVANE_WERROR)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-Werror>
                                             $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-Werror>)
  endif()
  if(QUORVANE_SANITIZE)
    set(flags -fsanitize=${QUORVANE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(${target} PRIVATE ${flags})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "OBJECT_LIBRARY")
      target_link_options(${target} PRIVATE ${flags})
    endif()
  endif()
endfunction()
