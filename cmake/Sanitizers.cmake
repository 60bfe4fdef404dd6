# YEMT_SANITIZE=address builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# YEMT_SANITIZE=thread with ThreadSanitizer. Use a separate build folder for each.
set(YEMT_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
set_property(CACHE YEMT_SANITIZE PROPERTY STRINGS "" address thread)

if(YEMT_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(YEMT_SANITIZER_BUILD=1)
elseif(YEMT_SANITIZE STREQUAL "thread")
  # -O1, as the sanitizer's documentation suggests: the instrumented code
  # runs several times slower whatever the level, and -O2 made its compiles
  # take half as long again (after the build type's -O2, so it wins).
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
  # asio orders handler memory with acquire and release fences, which
  # ThreadSanitizer cannot follow (and which emit no instruction on x86); its
  # scheduler's locks, which ThreadSanitizer does follow, order the same memory.
  add_compile_definitions(ASIO_DISABLE_FENCED_BLOCK)
  add_compile_definitions(YEMT_SANITIZER_BUILD=1)
elseif(NOT YEMT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "YEMT_SANITIZE must be empty, address or thread")
endif()
