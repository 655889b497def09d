# The studio's server, routes and embedded page, built into brindle_cli.
file(GLOB _studio_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
file(GLOB _studio_assets CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/assets/*)
set(_studio_embedded ${CMAKE_CURRENT_BINARY_DIR}/studio/Assets.cpp)
string(REPLACE ";" "|" _studio_asset_arg "${_studio_assets}")
add_custom_command(
  OUTPUT ${_studio_embedded}
  COMMAND ${CMAKE_COMMAND} "-DFILES=${_studio_asset_arg}" -DOUT=${_studio_embedded}
          -P ${CMAKE_CURRENT_LIST_DIR}/EmbedAssets.cmake
  DEPENDS ${_studio_assets} ${CMAKE_CURRENT_LIST_DIR}/EmbedAssets.cmake
  COMMENT "Embedding the studio's page" VERBATIM)
target_sources(brindle_cli PRIVATE ${_studio_sources} ${_studio_embedded})
target_include_directories(brindle_cli PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# Boost.Beast/Asio and nlohmann-json are header-only. The cross build must not see the host's
# /usr/include (its C library headers would shadow mingw's), so a folder of links to just these two
# libraries stands in for it in both builds.
set(_studio_include ${CMAKE_CURRENT_BINARY_DIR}/studio/include)
file(MAKE_DIRECTORY ${_studio_include})
foreach(_lib IN ITEMS boost nlohmann)
  find_path(_studio_${_lib}_root ${_lib} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT _studio_${_lib}_root)
    message(FATAL_ERROR "${_lib} headers not found (Debian packages libboost-dev and nlohmann-json3-dev; "
                        "scripts/install-deps installs them), or configure with -DBRINDLE_STUDIO=OFF")
  endif()
  if(NOT EXISTS ${_studio_include}/${_lib})
    file(CREATE_LINK ${_studio_${_lib}_root}/${_lib} ${_studio_include}/${_lib} SYMBOLIC)
  endif()
endforeach()
target_include_directories(brindle_cli SYSTEM PRIVATE ${_studio_include})
target_compile_definitions(brindle_cli PRIVATE BRINDLE_WITH_STUDIO=1 BOOST_ASIO_NO_DEPRECATED
                           BOOST_BEAST_USE_STD_STRING_VIEW)
find_package(Threads REQUIRED)
target_link_libraries(brindle_cli PRIVATE Threads::Threads)
if(WIN32)
  target_link_libraries(brindle_cli PRIVATE ws2_32 mswsock)
endif()
if(BRINDLE_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Asio's handler fences are beyond ThreadSanitizer's model (gcc warns); the scheduler's own mutex
  # orders what the fences do, and that ThreadSanitizer sees.
  target_compile_options(brindle_cli PRIVATE -Wno-tsan)
endif()
