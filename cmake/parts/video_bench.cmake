# The video export benchmark drives the platform's movie reader and writer,
# so it links the shell's library (which brings the stand-in) beside the core.
function(vorlanta_link_video_bench)
  if(TARGET bench_video_export)
    target_link_libraries(bench_video_export PRIVATE vorlanta_mac)
  endif()
endfunction()
cmake_language(DEFER CALL vorlanta_link_video_bench)
