# Installed layout: include/Brindle.h, the library, bin/brindle (and the virtual camera where it
# builds), <libdir>/cmake/Brindle (find_package(Brindle) gives Brindle::Brindle) and
# <libdir>/pkgconfig/brindle.pc. Both files are relocatable: they find the prefix from where they lie.
include(CMakePackageConfigHelpers)

set(BRINDLE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Brindle)
install(EXPORT BrindleTargets NAMESPACE Brindle:: DESTINATION ${BRINDLE_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/BrindleConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/BrindleConfig.cmake INSTALL_DESTINATION ${BRINDLE_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/BrindleConfigVersion.cmake VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/BrindleConfig.cmake ${CMAKE_BINARY_DIR}/BrindleConfigVersion.cmake
        DESTINATION ${BRINDLE_CMAKE_DIR})

# pkg-config: the prefix relative to the .pc file's own folder.
file(RELATIVE_PATH BRINDLE_PC_PREFIX_FROM_PCFILEDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" BRINDLE_PC_PREFIX_FROM_PCFILEDIR "${BRINDLE_PC_PREFIX_FROM_PCFILEDIR}")
# A program linked with these flags finds the installed library where it lies, without
# LD_LIBRARY_PATH (Windows finds Brindle.dll beside the program or on PATH instead).
if(WIN32)
  set(BRINDLE_PC_RPATH "")
else()
  set(BRINDLE_PC_RPATH " -Wl,-rpath,\${libdir}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/brindle.pc.in ${CMAKE_BINARY_DIR}/brindle.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/brindle.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DATADIR}/brindle/examples)
