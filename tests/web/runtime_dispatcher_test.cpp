// What each reply is to its request. The server gives up on an interpreter
// that does not take a reset in time and answers its request itself, with
// only what the requester was not told yet: it reads that from these roles.
// An outcome sent without its role, or a request closed twice, would have the
// requester told twice that its run failed (or never told it ended).
#include "tests/vova/RuntimeFixture.h"
#include "vova/RuntimeDispatcher.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace runtime_dispatcher_test {

using vova::RuntimeDispatcher;
using Role = RuntimeDispatcher::ReplyRole;

class RuntimeDispatcherTest : public vova::test::RuntimeFixture {};

TEST_F(RuntimeDispatcherTest, EveryRequestIsClosedOnceAndItsOutcomeIsMarked)
{
    struct Reply {
        std::string kind; // the type, or the state of a status
        Role role;
    };
    const struct {
        const char* name;
        std::string frame;
        std::vector<Reply> replies;
    } cases[] = {
        {"a run that ends",
         R"j({"type":"run_segment","requestId":"a","code":"local x = 1"})j",
         {{"running", Role::other}, {"result", Role::outcome}, {"idle", Role::closing}}},
        {"a run that fails",
         R"j({"type":"run_segment","requestId":"b","code":"error('no')"})j",
         {{"running", Role::other}, {"error", Role::outcome}, {"idle", Role::closing}}},
        {"a run that does not compile",
         R"j({"type":"run_file","requestId":"c","code":"local = ","filename":"f.lua"})j",
         {{"running", Role::other}, {"error", Role::outcome}, {"idle", Role::closing}}},
        {"a reset",
         R"j({"type":"reset_vm","requestId":"d"})j",
         {{"resetting", Role::other}, {"result", Role::outcome}, {"idle", Role::closing}}},
        {"a run without its code", R"j({"type":"run_segment","requestId":"e"})j", {{"error", Role::closing}}},
        {"a frame that is no JSON", "{not json", {{"error", Role::closing}}},
        {"a ping", R"j({"type":"ping","requestId":"f","ts":3})j", {{"pong", Role::other}}},
    };
    RuntimeDispatcher dispatcher(runtime());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Reply> got;
        dispatcher.dispatch(c.frame, [&got](const std::string& encoded, Role role) {
            const auto message = nlohmann::json::parse(encoded);
            const std::string type = message.value("type", "");
            got.push_back({type == "status" ? message.value("state", "") : type, role});
        });
        ASSERT_EQ(got.size(), c.replies.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.replies[i].kind) << i;
            EXPECT_EQ(static_cast<int>(got[i].role), static_cast<int>(c.replies[i].role)) << i;
        }
    }
}

} // namespace runtime_dispatcher_test
