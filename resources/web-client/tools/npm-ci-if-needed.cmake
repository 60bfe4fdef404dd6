# Runs `npm ci` in DIR unless its node_modules was installed from the same
# package-lock.json already, so that a build without network works once the
# modules are there. Then touches STAMP.
#   cmake -DNPM=<npm> -DDIR=<folder with package-lock.json> -DSTAMP=<file> -P npm-ci-if-needed.cmake
file(SHA256 "${DIR}/package-lock.json" lock_hash)
set(marker "${DIR}/node_modules/.yemt-installed-lock-sha256")
set(installed_hash "")
if(EXISTS "${marker}")
  file(READ "${marker}" installed_hash)
  string(STRIP "${installed_hash}" installed_hash)
endif()
if(NOT installed_hash STREQUAL lock_hash)
  message(STATUS "npm ci in ${DIR}")
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY "${DIR}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${DIR} (${result})")
  endif()
  file(WRITE "${marker}" "${lock_hash}\n")
endif()
file(TOUCH "${STAMP}")
