# Compiles the three embedded fonts into the core as byte arrays, generated at
# build time from the committed .ttf files.
set(VORLANTA_FONT_DIR ${CMAKE_SOURCE_DIR}/core/raster/fonts)
set(VORLANTA_FONT_FILES
  ${VORLANTA_FONT_DIR}/InstrumentSans-Regular.subset.ttf
  ${VORLANTA_FONT_DIR}/InstrumentSans-SemiBold.subset.ttf
  ${VORLANTA_FONT_DIR}/InstrumentSans-Bold.subset.ttf)
set(VORLANTA_FONT_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_fonts.cpp)
add_custom_command(
  OUTPUT ${VORLANTA_FONT_SOURCE}
  COMMAND ${CMAKE_COMMAND}
    -DOUT=${VORLANTA_FONT_SOURCE}
    "-DFILES=${VORLANTA_FONT_FILES}"
    "-DNAMES=regular;semibold;bold"
    -P ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
  DEPENDS ${VORLANTA_FONT_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_bytes.cmake
  COMMENT "Embedding fonts"
  VERBATIM)
target_sources(vorlanta_core PRIVATE ${VORLANTA_FONT_SOURCE})
