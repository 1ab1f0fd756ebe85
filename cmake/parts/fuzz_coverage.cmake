# libFuzzer steers by coverage: the library under test must be instrumented as
# well, not only the fuzz target files.
if(VORLANTA_FUZZ)
  target_compile_options(vorlanta_core PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
endif()
