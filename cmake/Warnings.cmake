# The project's own code compiles with -Wall -Wextra; YEMT_WERROR (on in the
# test command's builds) makes those warnings errors. JUCE's own sources never
# get these flags: yemt_juce compiles the modules, and inside the plug-in
# target only the project's sources are marked (yemt_warn_sources), not the
# wrapper sources JUCE adds there.
option(YEMT_WERROR "Treat warnings in the project's own code as errors" OFF)
set(YEMT_WARNING_FLAGS -Wall -Wextra)
if(YEMT_WERROR)
  list(APPEND YEMT_WARNING_FLAGS -Werror)
  # GCC warns that ThreadSanitizer cannot follow atomic_thread_fence; the
  # sequence locks still use fences, so that warning stays a warning for now.
  if(YEMT_SANITIZE STREQUAL "thread")
    list(APPEND YEMT_WARNING_FLAGS -Wno-error=tsan)
  endif()
endif()

# Every source of the target is the project's own.
function(yemt_warnings target)
  target_compile_options(${target} PRIVATE ${YEMT_WARNING_FLAGS})
endfunction()

# Only these sources (of a target in the calling folder) are the project's own.
function(yemt_warn_sources)
  set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${YEMT_WARNING_FLAGS})
endfunction()
