# The eleven embedded files, made in the build folder and compiled into
# yemt_resources (namespace BinaryData) by JUCE's binary-data tool:
# * Poppins-Regular.ttf and Poppins-Bold.ttf: the npm package
#   @fontsource/poppins (its Latin subset, weights 400 and 700) converted
#   from WOFF2 with woff2_decompress; the interface draws in the bold face;
# * the eight icons drawn for this project (resources/icons);
# * flute.wav: synthesised by resources/sample/make_flute_wav.py.
# JUCE's tool wants its inputs to exist when CMake runs, so the two generated
# files are made at configure time (again whenever their recipe changes).
set(resource_dir ${PROJECT_SOURCE_DIR}/resources)
set(generated_dir ${CMAKE_CURRENT_BINARY_DIR}/generated_resources)
file(MAKE_DIRECTORY ${generated_dir})

set(font_recipe ${resource_dir}/font/package.json ${resource_dir}/font/package-lock.json)
set(font_file ${generated_dir}/Poppins-Regular.ttf)
set(bold_font_file ${generated_dir}/Poppins-Bold.ttf)
set(font_stamp ${generated_dir}/font.stamp)
file(SHA256 ${resource_dir}/font/package-lock.json font_lock_hash)
set(font_stamp_content "")
if(EXISTS ${font_stamp})
  file(READ ${font_stamp} font_stamp_content)
endif()
if(NOT EXISTS ${font_file} OR NOT EXISTS ${bold_font_file} OR NOT font_stamp_content STREQUAL font_lock_hash)
  find_program(YEMT_NPM npm REQUIRED)
  find_program(YEMT_WOFF2_DECOMPRESS woff2_decompress REQUIRED)
  set(npm_dir ${generated_dir}/font_npm)
  file(MAKE_DIRECTORY ${npm_dir})
  file(COPY ${font_recipe} DESTINATION ${npm_dir})
  execute_process(
    COMMAND ${YEMT_NPM} ci --ignore-scripts --no-audit --no-fund
    WORKING_DIRECTORY ${npm_dir}
    RESULT_VARIABLE npm_result OUTPUT_QUIET)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci for the interface font failed (${npm_result})")
  endif()
  foreach(face Regular:400 Bold:700)
    string(REPLACE ":" ";" face ${face})
    list(GET face 0 style)
    list(GET face 1 weight)
    file(COPY_FILE ${npm_dir}/node_modules/@fontsource/poppins/files/poppins-latin-${weight}-normal.woff2
         ${generated_dir}/Poppins-${style}.woff2)
    execute_process(
      COMMAND ${YEMT_WOFF2_DECOMPRESS} ${generated_dir}/Poppins-${style}.woff2
      RESULT_VARIABLE woff2_result OUTPUT_QUIET)
    if(NOT woff2_result EQUAL 0 OR NOT EXISTS ${generated_dir}/Poppins-${style}.ttf)
      message(FATAL_ERROR "woff2_decompress failed for Poppins-${style} (${woff2_result})")
    endif()
  endforeach()
  file(WRITE ${font_stamp} "${font_lock_hash}")
endif()

# Both Python scripts below need any Python 3 with its standard library. The
# system's interpreter comes first: a version manager's shim found first on
# the PATH (pyenv's) costs each start a quarter of a second of CPU (more on
# a busy machine), and find_package(Python3) starts the interpreter half a
# dozen times to check it.
find_program(YEMT_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(YEMT_PYTHON3 python3 REQUIRED)

set(flute_script ${resource_dir}/sample/make_flute_wav.py)
set(flute_file ${generated_dir}/flute.wav)
if(NOT EXISTS ${flute_file} OR ${flute_script} IS_NEWER_THAN ${flute_file})
  execute_process(
    COMMAND ${YEMT_PYTHON3} ${flute_script} ${flute_file}
    RESULT_VARIABLE flute_result)
  if(NOT flute_result EQUAL 0)
    message(FATAL_ERROR "synthesising flute.wav failed (${flute_result})")
  endif()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${font_recipe} ${flute_script})

set(icon_files
  ${resource_dir}/icons/play.svg
  ${resource_dir}/icons/square.svg
  ${resource_dir}/icons/fast-forward.svg
  ${resource_dir}/icons/rewind.svg
  ${resource_dir}/icons/circle.svg
  ${resource_dir}/icons/smile.svg
  ${resource_dir}/icons/download.svg
  ${resource_dir}/icons/x.svg)

# find_package(JUCE) ran in another folder, and imported targets are local to
# their folder: name JUCE's tool here too.
if(NOT TARGET juce::juceaide)
  find_program(YEMT_JUCEAIDE juceaide REQUIRED
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/juce /usr/lib/juce NO_DEFAULT_PATH)
  add_executable(juce::juceaide IMPORTED)
  set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION ${YEMT_JUCEAIDE})
endif()

set(resource_files ${font_file} ${bold_font_file} ${icon_files} ${flute_file})
juce_add_binary_data(yemt_resources
  NAMESPACE BinaryData
  HEADER_NAME BinaryData.h
  SOURCES ${resource_files})
set_target_properties(yemt_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
# JUCE's tool writes one source per file; the binary files' bytes become
# string literals (cmake/binary_data_literals.py), which the compiler reads
# twenty times faster than lists of numbers (the 5.7 MB flute: 12 s to 0.6 s).
set(binary_data_dir ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_yemt_resources/JuceLibraryCode)
list(LENGTH resource_files resource_count)
set(binary_data_sources)
foreach(index RANGE 1 ${resource_count})
  list(APPEND binary_data_sources ${binary_data_dir}/BinaryData${index}.cpp)
endforeach()
# Rebuild the data when an icon or a generated file changes.
add_custom_command(
  OUTPUT ${binary_data_dir}/BinaryData1.cpp
  APPEND
  COMMAND ${YEMT_PYTHON3} ${PROJECT_SOURCE_DIR}/cmake/binary_data_literals.py ${binary_data_sources}
  DEPENDS ${resource_files} ${PROJECT_SOURCE_DIR}/cmake/binary_data_literals.py)
