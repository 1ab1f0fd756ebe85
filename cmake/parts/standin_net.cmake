# The stand-in's URL loading talks TLS through OpenSSL; the network tests run
# TLS servers of their own.
find_package(OpenSSL REQUIRED)
target_link_libraries(vorlanta_standin PRIVATE OpenSSL::SSL OpenSSL::Crypto)
list(APPEND VORLANTA_TEST_LINK_mac OpenSSL::SSL OpenSSL::Crypto)

# The fuzz targets over the stand-in's response, frame and head readers link
# the stand-in; the main list makes fuzz targets after the parts are read.
function(vorlanta_link_standin_net_fuzz_targets)
  foreach(target fuzz_standin_net fuzz_standin_net_replay fuzz_standin_heads fuzz_standin_heads_replay)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE vorlanta_standin OpenSSL::SSL OpenSSL::Crypto)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL vorlanta_link_standin_net_fuzz_targets)
