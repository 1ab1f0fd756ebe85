# The layers of core/ and mac/ (scripts/layers.txt) are checked with every test run.
if(NOT VORLANTA_FUZZ)
  enable_testing()
  add_test(NAME layer_check COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-layers.sh ${CMAKE_SOURCE_DIR})
endif()
