# ccache makes a rebuild into a fresh build folder take seconds. JUCE's
# juce_core uses __DATE__, hence time_macros; the base dir lets clones in
# different folders share the cache.
find_program(YEMT_CCACHE ccache)
if(YEMT_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=time_macros
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${YEMT_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()
