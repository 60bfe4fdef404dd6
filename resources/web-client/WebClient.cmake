# Builds the browser client and turns it into the C++ asset table:
#   npm ci (skipped when node_modules matches the lockfile) -> icons, manifest,
#   tile configuration, favicon and fonts into a public folder -> Vite build
#   into the build folder -> generated EmbeddedWebAssets.cpp.
# Sets YEMT_WEB_ASSETS_CPP to the generated source.
find_program(YEMT_NODE node REQUIRED)
find_program(YEMT_NPM npm REQUIRED)
find_program(YEMT_RSVG_CONVERT rsvg-convert REQUIRED)
# Prefer ImageMagick's own binary over any wrapper earlier on the PATH.
find_program(YEMT_IMAGEMAGICK NAMES convert-im6.q16 convert-im6 convert magick
             HINTS /usr/bin REQUIRED)

set(web_src ${CMAKE_CURRENT_LIST_DIR})
set(web_bin ${CMAKE_BINARY_DIR}/web-client)
set(web_npm_stamp ${web_bin}/npm-ci.stamp)
set(web_public_stamp ${web_bin}/public.stamp)
set(web_dist_stamp ${web_bin}/dist.stamp)
set(YEMT_WEB_ASSETS_CPP ${web_bin}/EmbeddedWebAssets.cpp)

add_custom_command(
  OUTPUT ${web_npm_stamp}
  COMMAND ${CMAKE_COMMAND} -DNPM=${YEMT_NPM} -DDIR=${web_src} -DSTAMP=${web_npm_stamp}
          -P ${web_src}/tools/npm-ci-if-needed.cmake
  DEPENDS ${web_src}/package.json ${web_src}/package-lock.json ${web_src}/tools/npm-ci-if-needed.cmake
  COMMENT "Installing the browser client's npm packages"
  VERBATIM)

add_custom_command(
  OUTPUT ${web_public_stamp}
  COMMAND ${YEMT_NODE} ${web_src}/tools/make-public.mjs ${web_src}/icon/yemt-icon.svg
          ${web_src}/node_modules ${web_bin}/public ${YEMT_RSVG_CONVERT} ${YEMT_IMAGEMAGICK}
  COMMAND ${CMAKE_COMMAND} -E touch ${web_public_stamp}
  DEPENDS ${web_npm_stamp} ${web_src}/icon/yemt-icon.svg ${web_src}/tools/make-public.mjs
  COMMENT "Making the browser client's icons, manifest and fonts"
  VERBATIM)

file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${web_src}/src/*)
add_custom_command(
  OUTPUT ${web_dist_stamp}
  COMMAND ${CMAKE_COMMAND} -E env YEMT_WEB_PUBLIC_DIR=${web_bin}/public YEMT_WEB_OUT_DIR=${web_bin}/dist
          ${YEMT_NODE} ${web_src}/node_modules/vite/bin/vite.js build --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${web_dist_stamp}
  WORKING_DIRECTORY ${web_src}
  DEPENDS ${web_public_stamp} ${web_npm_stamp} ${web_sources} ${web_src}/index.html ${web_src}/vite.config.js
  COMMENT "Building the browser client with Vite"
  VERBATIM)

add_custom_command(
  OUTPUT ${YEMT_WEB_ASSETS_CPP}
  COMMAND ${YEMT_NODE} ${web_src}/tools/embed-assets.mjs ${web_bin}/dist ${YEMT_WEB_ASSETS_CPP}
  DEPENDS ${web_dist_stamp} ${web_src}/tools/embed-assets.mjs
  COMMENT "Embedding the browser client"
  VERBATIM)
