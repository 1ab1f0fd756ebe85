# The self-test mode as part of the test command: `vorlanta --selftest` in two
# machines the stand-in pretends to be, each judged against the outcomes the
# self-test must give there (scripts/selftest-ci.sh). Headless: the stand-in's
# X mirror is off.
set(VORLANTA_TEST_LINK_selftest vorlanta_mac)

if(NOT VORLANTA_FUZZ)
  enable_testing()
  foreach(config one-display two-displays)
    add_test(NAME selftest_${config}
      COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/selftest-ci.sh ${config} $<TARGET_FILE:vorlanta>
              ${CMAKE_BINARY_DIR}/standin-bin ${CMAKE_SOURCE_DIR}/tests/data/selftest)
    set_tests_properties(selftest_${config} PROPERTIES TIMEOUT 600 RUN_SERIAL ON)
  endforeach()
endif()
