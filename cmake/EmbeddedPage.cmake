# The page and the icon set, built and embedded into tallyvane_logic as generated sources.
#   web/ --(npm run build)--> build/<preset>/web-dist --(embed_assets page)--> web_assets_data.cpp
#   data/icons/tallyvane.svg --(rsvg-convert)--> PNG set --(embed_assets icons)--> app_icon_data.cpp

find_program(TALLYVANE_NPM npm REQUIRED)
find_program(TALLYVANE_RSVG_CONVERT rsvg-convert REQUIRED)
if(NOT EXISTS "${PROJECT_SOURCE_DIR}/web/node_modules/.bin/vite")
  message(FATAL_ERROR "The page's npm packages are not installed: run scripts/setup.sh (it runs npm ci in web/).")
endif()

add_executable(tv_embed_assets
  tools/embed_assets.cpp src/util/file_io.cpp src/util/sha256.cpp src/util/base64.cpp)
target_include_directories(tv_embed_assets PRIVATE src)
target_link_libraries(tv_embed_assets PRIVATE PkgConfig::TV_SODIUM PkgConfig::TV_ZSTD)
tallyvane_warnings(tv_embed_assets)

set(TALLYVANE_PAGE_DIR "${CMAKE_BINARY_DIR}/web-dist")
set(TALLYVANE_PAGE_STAMP "${CMAKE_BINARY_DIR}/web-dist.stamp")
set(TALLYVANE_POLICY_FILE "${PROJECT_SOURCE_DIR}/web/content-security-policy.txt")
file(GLOB_RECURSE TALLYVANE_PAGE_INPUTS CONFIGURE_DEPENDS
  "${PROJECT_SOURCE_DIR}/web/src/*" "${PROJECT_SOURCE_DIR}/web/public/*")
list(APPEND TALLYVANE_PAGE_INPUTS
  "${PROJECT_SOURCE_DIR}/web/index.html" "${PROJECT_SOURCE_DIR}/web/vite.config.ts"
  "${PROJECT_SOURCE_DIR}/web/tsconfig.json" "${PROJECT_SOURCE_DIR}/web/package-lock.json"
  "${PROJECT_SOURCE_DIR}/product.json"
  "${PROJECT_SOURCE_DIR}/data/providers.json" "${PROJECT_SOURCE_DIR}/data/hosts.json")

add_custom_command(
  OUTPUT "${TALLYVANE_PAGE_STAMP}"
  COMMAND "${TALLYVANE_NPM}" run --silent build -- --logLevel warn --outDir "${TALLYVANE_PAGE_DIR}" --emptyOutDir
  COMMAND "${CMAKE_COMMAND}" -E touch "${TALLYVANE_PAGE_STAMP}"
  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}/web"
  DEPENDS ${TALLYVANE_PAGE_INPUTS}
  COMMENT "Building the page"
  VERBATIM)

set(TALLYVANE_PAGE_SOURCE "${CMAKE_BINARY_DIR}/generated/app/web_assets_data.cpp")
add_custom_command(
  OUTPUT "${TALLYVANE_PAGE_SOURCE}"
  COMMAND tv_embed_assets page "${TALLYVANE_PAGE_DIR}" "${TALLYVANE_POLICY_FILE}" "${TALLYVANE_PAGE_SOURCE}"
  DEPENDS tv_embed_assets "${TALLYVANE_PAGE_STAMP}" "${TALLYVANE_POLICY_FILE}"
  COMMENT "Embedding the page"
  VERBATIM)

set(TALLYVANE_ICON_SVG "${PROJECT_SOURCE_DIR}/data/icons/tallyvane.svg")
set(TALLYVANE_ICON_PNGS)
set(TALLYVANE_ICON_ARGS)
foreach(size 32 128 256)
  set(png "${CMAKE_BINARY_DIR}/icons/tallyvane-${size}.png")
  add_custom_command(
    OUTPUT "${png}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/icons"
    COMMAND "${TALLYVANE_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}" "${TALLYVANE_ICON_SVG}"
    DEPENDS "${TALLYVANE_ICON_SVG}"
    VERBATIM)
  list(APPEND TALLYVANE_ICON_PNGS "${png}")
  list(APPEND TALLYVANE_ICON_ARGS "${size}=${png}")
endforeach()

set(TALLYVANE_ICON_SOURCE "${CMAKE_BINARY_DIR}/generated/app/app_icon_data.cpp")
add_custom_command(
  OUTPUT "${TALLYVANE_ICON_SOURCE}"
  COMMAND tv_embed_assets icons "${TALLYVANE_ICON_SOURCE}" ${TALLYVANE_ICON_ARGS}
  DEPENDS tv_embed_assets ${TALLYVANE_ICON_PNGS}
  COMMENT "Embedding the application icon"
  VERBATIM)

target_sources(tallyvane_logic PRIVATE "${TALLYVANE_PAGE_SOURCE}" "${TALLYVANE_ICON_SOURCE}")
