# cmake -DPROGRAM=<exe> -DARGUMENT=<arg> -DOUTPUT=<file> -P RunToFile.cmake: runs the program and
# keeps what it prints in the file; a failing run fails the build.
execute_process(COMMAND ${PROGRAM} ${ARGUMENT} OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENT} failed: ${result}")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
