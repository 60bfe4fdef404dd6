# ccache makes a rebuild into a fresh build folder take seconds. JUCE's
# juce_core uses __DATE__, hence time_macros; the base dir lets clones in
# different folders share the cache. The precompiled headers
# (cmake/BuildSpeed.cmake) need pch_defines, and a checksum file beside each
# header stands for the header itself (pch_external_checksum).
find_program(YEMT_CCACHE ccache)
if(YEMT_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=time_macros,pch_defines,include_file_mtime,include_file_ctime
      CCACHE_PCH_EXTSUM=1 CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${YEMT_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

# The targets that make a precompiled header write its checksum file.
function(yemt_ccache_pch_checksum target)
  if(YEMT_CCACHE)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "bash;${PROJECT_SOURCE_DIR}/cmake/pch-checksum.sh;${CMAKE_CXX_COMPILER_LAUNCHER};--")
  endif()
endfunction()
