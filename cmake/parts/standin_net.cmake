# The stand-in's URL loading talks TLS through OpenSSL; the network tests run
# TLS servers of their own.
find_package(OpenSSL REQUIRED)
target_link_libraries(vorlanta_standin PRIVATE OpenSSL::SSL OpenSSL::Crypto)
list(APPEND VORLANTA_TEST_LINK_mac OpenSSL::SSL OpenSSL::Crypto)
