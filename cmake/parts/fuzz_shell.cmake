# Fuzz targets over the shell's readers of outside data (the pasteboard glue,
# the saved system-keys file, text recognition's results, movies, the network
# client and the update archive's unpacking) link the shell's
# library, which brings the stand-in; the main list makes fuzz targets after
# the parts are read.
function(vorlanta_link_shell_fuzz_targets)
  foreach(target fuzz_pasteboard_read fuzz_pasteboard_read_replay fuzz_system_keys fuzz_system_keys_replay
                 fuzz_ocr_results fuzz_ocr_results_replay fuzz_movie_read fuzz_movie_read_replay
                 fuzz_movie_shell fuzz_movie_shell_replay fuzz_net_glue fuzz_net_glue_replay
                 fuzz_update_unpack fuzz_update_unpack_replay)
    if(TARGET ${target})
      target_link_libraries(${target} PRIVATE vorlanta_mac)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL vorlanta_link_shell_fuzz_targets)
