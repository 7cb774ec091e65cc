# The asset table (lookup, page serving) and the web client packed into it.

add_library(qm_asset_table STATIC
  ${CMAKE_CURRENT_LIST_DIR}/content_type.cpp
  ${CMAKE_CURRENT_LIST_DIR}/siphash.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_scheme.cpp)
target_include_directories(qm_asset_table PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qm_asset_table PUBLIC PkgConfig::BROTLI)

# Build side: compression, the perfect-hash index and the generated source.
add_library(qm_asset_pack STATIC ${CMAKE_CURRENT_LIST_DIR}/asset_pack.cpp)
target_link_libraries(qm_asset_pack PUBLIC qm_asset_table PkgConfig::BROTLI PkgConfig::SODIUM Threads::Threads)

# pack_assets (tools/) runs on every build; it writes to a temporary file and the copy only
# replaces the source when the export changed, so an unchanged export recompiles nothing.
set(QM_WEB_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/web_assets.cpp)
add_custom_target(qm_web_assets_source
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND pack_assets --cache ${CMAKE_BINARY_DIR}/generated/brotli-cache
          ${QM_WEB_DIST} ${QM_WEB_ASSETS_SOURCE}.tmp
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${QM_WEB_ASSETS_SOURCE}.tmp ${QM_WEB_ASSETS_SOURCE}
  BYPRODUCTS ${QM_WEB_ASSETS_SOURCE} ${QM_WEB_ASSETS_SOURCE}.tmp
  COMMENT "Packing the web client from ${QM_WEB_DIST}"
  VERBATIM)

add_library(qm_web_assets STATIC ${QM_WEB_ASSETS_SOURCE})
add_dependencies(qm_web_assets qm_web_assets_source)
target_link_libraries(qm_web_assets PUBLIC qm_asset_table)
