# The stand-in's text recognition runs on a real recogniser.
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
target_link_libraries(vorlanta_standin PUBLIC PkgConfig::TESSERACT)
