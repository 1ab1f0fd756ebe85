# The set-up script's wait for another package manager run, checked on a lock
# file of the test's own.
if(NOT VORLANTA_FUZZ)
  enable_testing()
  add_test(NAME setup_waits_for_apt_lock COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-install-deps-wait.sh)
endif()
