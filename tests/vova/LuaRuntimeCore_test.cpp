// Chunks, errors, print and the state's lifecycle, run through LuaRuntime
// against the in-memory host API.
#include "tests/vova/RuntimeFixture.h"

#include <gtest/gtest.h>

namespace vova::test {
namespace {

TEST_F(RuntimeFixture, SyntaxErrorNamesChunkAndLineWithoutTraceback)
{
    const RunResult result = runtime().runChunk("local x = = 1", "main.lua:1");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("[string \"main.lua:1\"]:1:"), std::string::npos) << result.message;
    EXPECT_TRUE(result.traceback.empty());
}

} // namespace
} // namespace vova::test
