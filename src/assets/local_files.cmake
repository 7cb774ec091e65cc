# Files of the application data folder served to the page: the local-file scheme's rules
# and the loopback media server that serves the same files to audio and video elements.

add_library(qm_local_files STATIC
  ${CMAKE_CURRENT_LIST_DIR}/local_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/media_server.cpp)
target_include_directories(qm_local_files PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qm_local_files PUBLIC qm_asset_table asio PRIVATE PkgConfig::GIO PkgConfig::SODIUM)
