# Build-time step (cmake -P): writes a C++ file that holds Lua files as byte
# arrays, with a lookup by name.
#   -DOUTPUT=<file.cpp> -DFILES=<name=path;name=path...>
# Bytes rather than string literals: no delimiter can clash with the text and
# no compiler limit on literal length applies.
if(NOT OUTPUT OR NOT FILES)
  message(FATAL_ERROR "EmbedLuaFiles.cmake needs OUTPUT and FILES")
endif()

set(arrays "")
set(entries "")
set(index 0)
foreach(item IN LISTS FILES)
  string(FIND "${item}" "=" split)
  string(SUBSTRING "${item}" 0 ${split} name)
  math(EXPR pathStart "${split} + 1")
  string(SUBSTRING "${item}" ${pathStart} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR byteCount "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {\n    ${bytes}0x00};\n")
  string(APPEND entries "    {\"${name}\", kFile${index}, ${byteCount}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(content "// Generated at build time from resources/lua; do not edit.\n")
string(APPEND content "#include \"vova/EmbeddedLua.h\"\n\n#include <cstring>\n\nnamespace vova {\nnamespace {\n\n")
string(APPEND content "${arrays}\n")
string(APPEND content "struct Entry {\n    const char* name;\n    const unsigned char* bytes;\n    std::size_t size;\n};\n\n")
string(APPEND content "const Entry kEntries[] = {\n${entries}};\n\n} // namespace\n\n")
string(APPEND content "std::string_view embeddedLuaFile(std::string_view name)\n{\n")
string(APPEND content "    for (const Entry& entry : kEntries)\n")
string(APPEND content "        if (name == entry.name)\n")
string(APPEND content "            return {reinterpret_cast<const char*>(entry.bytes), entry.size};\n")
string(APPEND content "    return {};\n}\n\n} // namespace vova\n")

# Only touch the output when it changed, so an unchanged script rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
