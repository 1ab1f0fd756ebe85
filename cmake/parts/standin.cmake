# The stand-in for the platform's frameworks (object runtime, Foundation,
# AppKit, ...), a library of its own that only the shell and its tests link on
# Linux; the core never does. Then the shell's own library (mac/*.cpp), built
# against the platform declarations in mac/platform.
#
# The shell looks some functions up by name at run time (dlsym of the default
# scope), as it would in the platform's frameworks: the stand-in is linked
# whole into every program and its symbols are exported, so every function it
# defines can be found, whether or not the program calls it directly.

file(GLOB_RECURSE STANDIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/mac/standin/*.cpp)
# The stand-in's command-line tools are programs of their own (standin_services.cmake).
list(FILTER STANDIN_SOURCES EXCLUDE REGEX "/mac/standin/tools/")
add_library(vorlanta_standin STATIC ${STANDIN_SOURCES})
target_include_directories(vorlanta_standin PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(vorlanta_standin PUBLIC vorlanta_core fmt::fmt Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(vorlanta_standin INTERFACE -rdynamic)
vorlanta_own_pch(vorlanta_standin)
# Built on their own: live_view.cpp's X11 headers declare BOOL as another type
# than the object runtime does, and movie.cpp's reader state, a class of the
# library, holds a file-local type, which GCC reports (-Wsubobject-linkage)
# whenever the file is read as part of another.
vorlanta_unity_library(vorlanta_standin mac/standin/media/movie.cpp mac/standin/x11/live_view.cpp)

file(GLOB_RECURSE MAC_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/mac/*.cpp)
list(FILTER MAC_SOURCES EXCLUDE REGEX "/mac/standin/")
add_library(vorlanta_mac STATIC ${MAC_SOURCES})
target_link_libraries(vorlanta_mac PUBLIC vorlanta_core)
vorlanta_share_pch(vorlanta_mac)
vorlanta_unity_library(vorlanta_mac)
if(NOT APPLE)
  target_link_libraries(vorlanta_mac PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,vorlanta_standin>")
endif()

set(VORLANTA_TEST_LINK_mac vorlanta_mac)

# Fuzz targets over the stand-in's readers of outside text. The main list
# makes every fuzz target after the parts are read, so the link is added at the
# end of it.
if(VORLANTA_FUZZ)
  target_compile_options(vorlanta_standin PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  target_compile_options(vorlanta_mac PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
function(vorlanta_link_standin_fuzz_targets)
  foreach(target fuzz_nsurl fuzz_nsurl_replay)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE vorlanta_mac)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL vorlanta_link_standin_fuzz_targets)
