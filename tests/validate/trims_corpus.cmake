# validate --corpus on LIBRARY (a DLL: its code is seen) into two new folders,
# with one seed, on one worker and on two: sessions went in trimmed, and both
# folders hold the same files, each of which replays.
#   cmake -DPANEL_HOST=... -DLIBRARY=... -DOUT=... -P trims_corpus.cmake
file(REMOVE_RECURSE ${OUT})
foreach(jobs 1 2)
  execute_process(COMMAND ${PANEL_HOST} validate ${LIBRARY} --sessions 200 --jobs ${jobs}
                          --corpus ${OUT}/corpus-${jobs} --out ${OUT}/out-${jobs}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  message("${output}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "validate --jobs ${jobs} exited ${status}:\n${errors}")
  endif()
  if(NOT output MATCHES "([0-9]+) new sessions added \\(([0-9]+) trimmed, ([0-9]+) steps taken out\\)")
    message(FATAL_ERROR "validate --jobs ${jobs} says nothing of what it added")
  endif()
  if(CMAKE_MATCH_2 EQUAL 0 OR CMAKE_MATCH_3 EQUAL 0)
    message(FATAL_ERROR "validate --jobs ${jobs} trimmed none of the ${CMAKE_MATCH_1} sessions it added")
  endif()
  file(GLOB files_${jobs} RELATIVE ${OUT}/corpus-${jobs} ${OUT}/corpus-${jobs}/*.scenario)
endforeach()
if(NOT files_1 STREQUAL files_2)
  message(FATAL_ERROR "one worker and two kept different sessions:\n${files_1}\n${files_2}")
endif()
foreach(file ${files_1})
  execute_process(COMMAND ${PANEL_HOST} run ${LIBRARY} ${OUT}/corpus-1/${file}
                  RESULT_VARIABLE replay OUTPUT_VARIABLE replayed ERROR_VARIABLE replayed)
  if(NOT replay EQUAL 0)
    message(FATAL_ERROR "panel-host run of ${file} exited ${replay}:\n${replayed}")
  endif()
endforeach()
list(LENGTH files_1 count)
message("${count} sessions kept alike on one worker and two, each replays")
