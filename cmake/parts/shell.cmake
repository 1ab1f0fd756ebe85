# The vorlanta program: the shell's entry (mac/program/main.cpp) over the mac
# library. The entry is kept out of the library so that test programs, which
# bring their own main, can link it. Runs after the parts that make the
# library.
function(vorlanta_add_program)
  set(entry ${CMAKE_SOURCE_DIR}/mac/program/main.cpp)
  get_target_property(sources vorlanta_mac SOURCES)
  list(REMOVE_ITEM sources ${entry})
  set_property(TARGET vorlanta_mac PROPERTY SOURCES ${sources})
  add_executable(vorlanta ${entry})
  target_link_libraries(vorlanta PRIVATE vorlanta_mac)
  # The libraries under it are instrumented in the fuzz build, so the program
  # needs the sanitizers' run-time at its link too.
  if(VORLANTA_FUZZ)
    target_link_options(vorlanta PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
cmake_language(DEFER CALL vorlanta_add_program)
