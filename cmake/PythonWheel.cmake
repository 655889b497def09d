# The Python package as a wheel that carries this build's library beside the package, so that an
# installed package finds it without BRINDLE_LIBRARY: build/<preset>/python-dist/brindle-*.whl
# (Linux: linux_x86_64, the shared library; Windows: win_amd64, the DLL). Only the standard library
# of a host Python builds it. A sanitized library cannot be loaded into Python: no wheel there.
if(BRINDLE_FUZZ OR BRINDLE_SANITIZE)
  return()
endif()
find_program(BRINDLE_WHEEL_PYTHON NAMES python3 HINTS /usr/bin NO_DEFAULT_PATH)
if(NOT BRINDLE_WHEEL_PYTHON)
  find_program(BRINDLE_WHEEL_PYTHON NAMES python3)
endif()
if(NOT BRINDLE_WHEEL_PYTHON)
  message(STATUS "no python3: the Python wheel is not built")
  return()
endif()
file(GLOB _python_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/brindle/*.py)
set(BRINDLE_WHEEL_DIR ${CMAKE_BINARY_DIR}/python-dist)
set(_wheel_stamp ${BRINDLE_WHEEL_DIR}/wheel.stamp)
add_custom_command(
  OUTPUT ${_wheel_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${BRINDLE_WHEEL_DIR}
  COMMAND ${BRINDLE_WHEEL_PYTHON} -B ${CMAKE_SOURCE_DIR}/python/_build/brindle_build.py
          --library $<TARGET_FILE:Brindle> --out ${BRINDLE_WHEEL_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${_wheel_stamp}
  DEPENDS Brindle ${_python_sources} ${CMAKE_SOURCE_DIR}/python/pyproject.toml
          ${CMAKE_SOURCE_DIR}/python/_build/brindle_build.py
  COMMENT "Python wheel with the library"
  VERBATIM)
add_custom_target(python-wheel ALL DEPENDS ${_wheel_stamp})
