# vova_server: the runtime's HTTP/WebSocket server (websocketpp on standalone
# asio), its message protocol and the embedded browser client; and
# yemt-vova-server, the server with the in-memory host API on its own.
include(${PROJECT_SOURCE_DIR}/resources/web-client/WebClient.cmake)
find_package(nlohmann_json 3 REQUIRED)
find_package(Threads REQUIRED)

add_library(vova_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/EmbeddedAssets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OriginPolicy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeDispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeProtocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeServerHandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeServerHttp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeServerSending.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RuntimeStartError.cpp
  ${YEMT_WEB_ASSETS_CPP})
target_include_directories(vova_server PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(vova_server PUBLIC ASIO_STANDALONE _WEBSOCKETPP_CPP11_STL_)
target_link_libraries(vova_server PUBLIC vova_core nlohmann_json::nlohmann_json Threads::Threads)
yemt_warnings(vova_server)
# Linked into the plug-in bundles, which are shared libraries.
set_target_properties(vova_server PROPERTIES POSITION_INDEPENDENT_CODE ON)
# The server's sources compile as one unit: the WebSocket endpoint's headers
# and the templates they instantiate (asio's and websocketpp's) cost each
# source that uses them seconds, and nlohmann's JSON, which every other one
# includes, its parse and the same instantiations again. The generated assets
# file is data and stays on its own.
if(YEMT_UNITY_BUILD)
  set(vova_server_sources EmbeddedAssets.cpp OriginPolicy.cpp RuntimeDispatcher.cpp RuntimeProtocol.cpp
      RuntimeServer.cpp RuntimeServerHandle.cpp RuntimeServerHttp.cpp RuntimeServerSending.cpp RuntimeStartError.cpp)
  list(TRANSFORM vova_server_sources PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
  set_target_properties(vova_server PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set_source_files_properties(${vova_server_sources} PROPERTIES UNITY_GROUP runtime_server)
endif()

add_executable(yemt-vova-server ${CMAKE_CURRENT_LIST_DIR}/RuntimeServerMain.cpp)
target_link_libraries(yemt-vova-server PRIVATE vova_server)
yemt_warnings(yemt-vova-server)
