# Each tests/studio/<name>_test.py is one ctest entry, studio.<name>, run with Debian's Python
# (which has python3-selenium) against this build's brindle and virtual camera. Exit code 77: the
# browser is missing, the test is skipped.
if(WIN32 OR NOT BRINDLE_STUDIO OR NOT TARGET brindle_cli)
  return()
endif()
find_program(BRINDLE_STUDIO_PYTHON NAMES python3 HINTS /usr/bin NO_DEFAULT_PATH)
if(NOT BRINDLE_STUDIO_PYTHON)
  return()
endif()
file(GLOB _studio_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.py)
foreach(_src IN LISTS _studio_tests)
  get_filename_component(_name ${_src} NAME_WE)
  string(REGEX REPLACE "_test$" "" _short ${_name})
  add_test(NAME studio.${_short} COMMAND ${BRINDLE_STUDIO_PYTHON} ${_src})
  set_tests_properties(studio.${_short} PROPERTIES
    ENVIRONMENT "BRINDLE_BIN=${CMAKE_BINARY_DIR}/bin;BRINDLE_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;BRINDLE_TEST_TIME_SCALE=${_time_scale};BRINDLE_SCREENSHOTS=${CMAKE_BINARY_DIR}/studio-screenshots;PYTHONDONTWRITEBYTECODE=1;BRINDLE_SERIAL_PORTS_ONLY=1"
    SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
