# Host names of the web service (share uploads, device linking) and of the
# update feed. Build settings; the sources carry defaults when they are empty.
set(VORLANTA_SERVICE_HOST "" CACHE STRING "Host of the web service (share, device link)")
set(VORLANTA_UPDATE_FEED_HOST "" CACHE STRING "Host of the update feed")
if(VORLANTA_SERVICE_HOST)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/core/net/share.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS VORLANTA_SERVICE_HOST="${VORLANTA_SERVICE_HOST}")
endif()
if(VORLANTA_UPDATE_FEED_HOST)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/core/net/update_feed.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS VORLANTA_UPDATE_FEED_HOST="${VORLANTA_UPDATE_FEED_HOST}")
endif()
