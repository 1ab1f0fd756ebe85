# The video export and recording benchmarks drive the platform's movie reader
# and writer, so they link the shell's library (which brings the stand-in) beside the core.
function(vorlanta_link_video_bench)
  foreach(target bench_video_export bench_recording)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE vorlanta_mac)
    endif()
  endforeach()
  # The recording benchmark draws on an X server of its own as another program would.
  if(TARGET bench_recording)
    target_link_libraries(bench_recording PRIVATE PkgConfig::STANDIN_X11)
  endif()
endfunction()
cmake_language(DEFER CALL vorlanta_link_video_bench)
