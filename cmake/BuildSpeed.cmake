# What keeps a cold build short on a small machine (the test command has to
# finish in minutes on two cores with an empty compiler cache):
#  - lld links: the tests are a score of executables that each link JUCE;
#  - YEMT_DEBUG_INFO=lines (the test command's builds): line tables only,
#    enough for stack traces and sanitizer reports, at a third of the object
#    size and a fraction of the link time of full debug info;
#  - unity builds of the targets whose sources include JUCE (yemt_unity_build):
#    parsing JUCE's headers costs a translation unit about 8 CPU-seconds,
#    and the templates the sources share are instantiated once a batch;
#  - without unity batches, one precompiled header of JUCE (and GoogleTest)
#    per group of targets that build with the same flags (yemt_precompile_juce);
#  - one test executable per test folder (tests/CMakeLists.txt), not one per
#    test file: each links JUCE.

option(YEMT_USE_LLD "Link with lld when the compiler can" ON)
if(YEMT_USE_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld YEMT_LINKER_LLD)
  if(YEMT_LINKER_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

set(YEMT_DEBUG_INFO full CACHE STRING "Debug information: full or lines (line tables only)")
set_property(CACHE YEMT_DEBUG_INFO PROPERTY STRINGS full lines)
if(YEMT_DEBUG_INFO STREQUAL "lines")
  # After the build type's -g on the command line, so it wins.
  add_compile_options(-g1)
elseif(NOT YEMT_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "YEMT_DEBUG_INFO must be full or lines")
endif()

option(YEMT_UNITY_BUILD "Compile the JUCE-based targets in unity batches" ON)
# A precompiled header pays when every source compiles on its own. In unity
# batches a target has a few translation units, and loading the header (over
# 300 MB) costs each one nearly what parsing JUCE's headers does: making it
# cost more than it saved.
if(YEMT_UNITY_BUILD)
  set(yemt_pch_default OFF)
else()
  set(yemt_pch_default ON)
endif()
option(YEMT_PRECOMPILED_HEADERS "Precompile the JUCE headers" ${yemt_pch_default})

# The JUCE modules the processor's, the editor's and their tests' sources
# reach through YEMTProcessor.h and the editor's headers.
set(YEMT_JUCE_PCH_HEADERS
  <juce_audio_processors/juce_audio_processors.h>
  <juce_audio_formats/juce_audio_formats.h>
  <juce_audio_utils/juce_audio_utils.h>
  <juce_gui_extra/juce_gui_extra.h>)

# yemt_precompile_juce(<target> [REUSE_FROM <owner>] [HEADERS <headers...>])
# Gives <target> a precompiled header of the JUCE modules (and HEADERS), or
# reuses <owner>'s, which must build with the same flags. Sources that JUCE
# itself adds to the target keep their own include order.
function(yemt_precompile_juce target)
  if(NOT YEMT_PRECOMPILED_HEADERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "REUSE_FROM" "HEADERS" ${ARGN})
  if(ARG_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${ARG_REUSE_FROM})
  else()
    target_precompile_headers(${target} PRIVATE ${YEMT_JUCE_PCH_HEADERS} ${ARG_HEADERS})
    # The header's checksum for ccache (cmake/Ccache.cmake): the header is
    # not byte-identical from one build to the next, the inputs it was made
    # from are.
    yemt_ccache_pch_checksum(${target})
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source MATCHES "^/usr/share/juce/")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# Compiles <target>'s sources in batches of about BATCH files, each batch one
# translation unit. YEMT_UNITY_BUILD=OFF compiles every file on its own (a
# change to one file then rebuilds only that file). Sources with flags of
# their own (JUCE's wrapper sources, files given definitions) stay alone.
function(yemt_unity_build target)
  cmake_parse_arguments(ARG "" "BATCH" "" ${ARGN})
  if(YEMT_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
    # In a batch every source is an included file, and GCC then warns about
    # what it warns about only in headers: a class of one source with a
    # member of that source's anonymous namespace.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
