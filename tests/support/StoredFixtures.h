#pragma once
// Files the looper wrote, kept in the source tree, that every later build
// must read and write back byte for byte. YEMT_WRITE_STORED_FIXTURES=1 makes
// the tests write them anew instead of comparing (only when a format is meant
// to change).

#include <cstdlib>
#include <cstring>

namespace yemt::test {

inline bool writingStoredFixtures()
{
    const char* flag = std::getenv("YEMT_WRITE_STORED_FIXTURES");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

} // namespace yemt::test
