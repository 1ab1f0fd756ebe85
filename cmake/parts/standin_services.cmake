# The stand-in's services beside the window server: the pasteboard with its
# TIFF and PNG pictures (libtiff, libpng), and the system's script tool as a
# program of its own, which the self-test finds first on its PATH.
pkg_check_modules(STANDIN_PICTURES REQUIRED IMPORTED_TARGET libtiff-4 libpng)
target_link_libraries(vorlanta_standin PRIVATE PkgConfig::STANDIN_PICTURES)
list(APPEND VORLANTA_TEST_LINK_mac PkgConfig::STANDIN_PICTURES)

set(VORLANTA_STANDIN_BIN_DIR ${CMAKE_BINARY_DIR}/standin-bin)
add_executable(standin_osascript
  ${CMAKE_SOURCE_DIR}/mac/standin/tools/osascript.cpp
  ${CMAKE_SOURCE_DIR}/mac/standin/pasteboard/store.cpp
  ${CMAKE_SOURCE_DIR}/mac/standin/state/folder.cpp
  ${CMAKE_SOURCE_DIR}/core/base/file_io.cpp
  ${CMAKE_SOURCE_DIR}/core/base/confined.cpp)
target_include_directories(standin_osascript PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(standin_osascript PRIVATE fmt::fmt)
set_target_properties(standin_osascript PROPERTIES
  OUTPUT_NAME osascript RUNTIME_OUTPUT_DIRECTORY ${VORLANTA_STANDIN_BIN_DIR})
# Tests that start the tool as a second process wait for it to be built.
target_compile_definitions(vorlanta_standin PUBLIC VORLANTA_STANDIN_BIN_DIR="${VORLANTA_STANDIN_BIN_DIR}")
add_dependencies(vorlanta_standin standin_osascript)

# Fuzz targets over the pasteboard's readers of outside bytes (pictures and
# the pasteboard file another process wrote).
function(vorlanta_link_standin_services_fuzz_targets)
  foreach(target fuzz_pasteboard_pictures fuzz_pasteboard_pictures_replay
                 fuzz_pasteboard_file fuzz_pasteboard_file_replay)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE vorlanta_standin PkgConfig::STANDIN_PICTURES)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL vorlanta_link_standin_services_fuzz_targets)

# The live view on an X display (Xlib); its test starts an Xvfb of its own and
# clicks through the X server with XTest.
pkg_check_modules(STANDIN_X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(STANDIN_XTEST REQUIRED IMPORTED_TARGET xtst)
pkg_check_modules(STANDIN_XFIXES REQUIRED IMPORTED_TARGET xfixes xdamage xext)
target_link_libraries(vorlanta_standin PRIVATE PkgConfig::STANDIN_X11 PkgConfig::STANDIN_XFIXES)
# Microphones and the system's sound come from the desktop's sound server.
pkg_check_modules(STANDIN_SOUND REQUIRED IMPORTED_TARGET libpulse libpulse-simple)
target_link_libraries(vorlanta_standin PRIVATE PkgConfig::STANDIN_SOUND)
list(APPEND VORLANTA_TEST_LINK_mac PkgConfig::STANDIN_X11 PkgConfig::STANDIN_XTEST PkgConfig::STANDIN_XFIXES)
find_program(VORLANTA_XVFB Xvfb)
if(VORLANTA_XVFB)
  target_compile_definitions(vorlanta_standin PUBLIC VORLANTA_XVFB="${VORLANTA_XVFB}")
endif()
