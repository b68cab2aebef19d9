# quorvane_spectrum_input: quorvane-spectrum's command line and file reader, shared by the program
# and its fuzz target (included from tools/spectrum and from fuzz/). The command line is parsed
# with CLI11 (header-only; Debian's libcli11-dev installs its CMake package).
find_package(CLI11 2.1 REQUIRED CONFIG)
add_library(quorvane_spectrum_input STATIC ${CMAKE_CURRENT_LIST_DIR}/options.cpp
                                           ${CMAKE_CURRENT_LIST_DIR}/audio_input.cpp)
target_include_directories(quorvane_spectrum_input PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(quorvane_spectrum_input PUBLIC PkgConfig::SNDFILE PRIVATE CLI11::CLI11)
target_compile_features(quorvane_spectrum_input PUBLIC cxx_std_17)
set_target_properties(quorvane_spectrum_input PROPERTIES CXX_EXTENSIONS OFF)
quorvane_target_options(quorvane_spectrum_input)
