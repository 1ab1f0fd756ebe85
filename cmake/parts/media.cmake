# The stand-in's media classes decode and encode movies through FFmpeg's
# libraries; only the stand-in links them, never the core.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
function(vorlanta_link_standin_media)
  target_link_libraries(vorlanta_standin PUBLIC PkgConfig::FFMPEG)
endfunction()
cmake_language(DEFER CALL vorlanta_link_standin_media)
