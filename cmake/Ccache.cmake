# ccache makes a rebuild into a fresh build folder take seconds. JUCE's
# juce_core uses __DATE__, hence time_macros; the base dir lets clones in
# different folders share the cache. The precompiled headers
# (cmake/BuildSpeed.cmake) need pch_defines, and a checksum file beside each
# header stands for the header itself (pch_external_checksum).
#
# Without precompiled headers (the unity builds) ccache runs in its depend
# mode: on a miss it would otherwise run the preprocessor over the whole unit
# before compiling it (22 CPU-seconds over the test command's two builds on
# an idle machine, several times that on a busy one), and an empty cache
# misses every unit. It takes the include files from the compiler's own
# dependency file instead. The test command's two builds still share the JUCE
# modules they compile alike: their command lines are the same.
find_program(YEMT_CCACHE ccache)
if(YEMT_CCACHE)
  set(yemt_ccache_mode "")
  if(NOT YEMT_PRECOMPILED_HEADERS)
    set(yemt_ccache_mode CCACHE_DEPEND=1)
  endif()
  # The system's env sets the variables where there is one: CMake's own
  # (cmake -E env) costs every compile a start of CMake, several times the CPU.
  find_program(YEMT_ENV env)
  mark_as_advanced(YEMT_ENV)
  if(YEMT_ENV)
    set(yemt_env ${YEMT_ENV})
  else()
    set(yemt_env ${CMAKE_COMMAND} -E env)
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER
      ${yemt_env} CCACHE_SLOPPINESS=time_macros,pch_defines,include_file_mtime,include_file_ctime
      CCACHE_PCH_EXTSUM=1 CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${yemt_ccache_mode} ${YEMT_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

# The targets that make a precompiled header write its checksum file.
function(yemt_ccache_pch_checksum target)
  if(YEMT_CCACHE)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "bash;${PROJECT_SOURCE_DIR}/cmake/pch-checksum.sh;${CMAKE_CXX_COMPILER_LAUNCHER};--")
  endif()
endfunction()
