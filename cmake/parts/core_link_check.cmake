# The core must link with no platform code at all: one program built from the
# core and the recording fake of the platform only.
if(NOT VORLANTA_FUZZ)
  enable_testing()
  add_executable(core_link_check
    ${CMAKE_SOURCE_DIR}/tools/link_check/core_only.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/fake_platform.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/test_paths.cpp)
  target_compile_definitions(core_link_check PRIVATE VORLANTA_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data")
  target_link_libraries(core_link_check PRIVATE vorlanta_core GTest::gtest)
  add_test(NAME core_link_check COMMAND core_link_check)
endif()
