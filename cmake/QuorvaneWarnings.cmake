# quorvane_warnings(<target>): high warning levels for the project's own targets, never global.
function(quorvane_warnings target)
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
endfunction()
