// An interpreter that the runtime gave up on (stuck where no interrupt
// reaches it) must stop using the processor while a fresh one serves: each
// way of getting stuck is sent through the real server by a WebSocket client,
// and the thread left behind is watched through /proc until it has ended or
// sleeps with its processor time standing still.
#include "tests/web/support/RunningServer.h"
#include "tests/web/support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace abandoned_interpreter_concurrency_test {

using nlohmann::json;
using yemt::test::kGenerousWait;
using yemt::test::RunningServer;
using yemt::test::runSegment;
using yemt::test::WebSocketTestClient;

// What the runtime names its interpreter threads.
constexpr const char* kInterpreterThreadName = "vova-lua";

std::string firstLineOf(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::set<long> threadsNamed(const std::string& name)
{
    std::set<long> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error))
        if (firstLineOf(entry.path() / "comm") == name)
            found.insert(std::stol(entry.path().filename().string()));
    return found;
}

struct ThreadSample {
    bool exists = false;
    char state = '?';           // R running or runnable, S sleeping, ...
    std::uint64_t cpuNanos = 0; // time spent on a processor
};

ThreadSample sampleThread(long id)
{
    const std::filesystem::path task = "/proc/self/task/" + std::to_string(id);
    ThreadSample sample;
    const std::string stat = firstLineOf(task / "stat");
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= stat.size())
        return sample; // gone
    std::istringstream(firstLineOf(task / "schedstat")) >> sample.cpuNanos;
    sample.state = stat[nameEnd + 2];
    sample.exists = true;
    return sample;
}

std::vector<std::string> replyKinds(const std::vector<json>& replies)
{
    std::vector<std::string> kinds;
    for (const json& m : replies)
        kinds.push_back(m["type"] == "status" ? m["state"].get<std::string>() : m["type"].get<std::string>());
    return kinds;
}

bool sawStdout(WebSocketTestClient& client, const std::string& text)
{
    return client.waitUntil([&](const std::vector<json>& all) {
        for (const json& m : all)
            if (m.value("type", "") == "console" && m.value("text", "") == text)
                return true;
        return false;
    });
}

bool runs(WebSocketTestClient& client, const std::string& requestId, const std::string& code)
{
    client.sendJson(runSegment(requestId, code));
    return replyKinds(client.waitForReplies(requestId, 3)) == std::vector<std::string>{"running", "result", "idle"};
}

// The interpreter thread that the server started (its first request done).
long interpreterThreadOf(WebSocketTestClient& client, const std::set<long>& before)
{
    if (!runs(client, "first", "return 1"))
        return 0;
    long started = 0;
    for (long id : threadsNamed(kInterpreterThreadName))
        if (before.count(id) == 0)
            started = started == 0 ? id : -1;
    return started;
}

// Watches the thread between requests that the fresh interpreter serves:
// true once it has ended, or has slept with its processor time unchanged
// across several of them. On a spinning thread the time moves between any
// two looks (it is runnable even when a loaded machine leaves it no turn).
bool stopsUsingTheProcessor(long id, WebSocketTestClient& client, std::uint64_t& cpuNanosAtTheEnd)
{
    constexpr int kStillLooks = 5;
    const auto giveUp = std::chrono::steady_clock::now() + kGenerousWait;
    ThreadSample last = sampleThread(id);
    int still = 0;
    for (int look = 0; std::chrono::steady_clock::now() < giveUp; ++look) {
        if (!runs(client, "look" + std::to_string(look), "local x = 0 for i = 1, 10000 do x = x + i end"))
            return false;
        const ThreadSample now = sampleThread(id);
        cpuNanosAtTheEnd = now.cpuNanos;
        if (!now.exists)
            return true;
        still = now.state == 'S' && now.cpuNanos == last.cpuNanos ? still + 1 : 0;
        if (still == kStillLooks)
            return true;
        last = now;
    }
    return false;
}

json resetVm(const std::string& requestId)
{
    return {{"type", "reset_vm"}, {"requestId", requestId}};
}

struct Wedge {
    const char* what;
    const char* code;
};

// Ways to keep the interpreter from taking a reset: Lua runs finalizers with
// its hooks (which carry the interrupt) switched off, and a C function of
// its library runs no hook at all until it returns.
const Wedge kWedges[] = {
    {"a C call longer than the reset may wait, then an endless loop that the hooks reach",
     "string.find(string.rep('a', 26), string.rep('a*', 8) .. 'b') while true do end"},
    {"an endless finalizer installed after setmetatable",
     "local mt = {__gc = true} setmetatable({}, mt) mt.__gc = function() while true do end end collectgarbage()"},
    {"an endless finalizer that allocates",
     "local mt = {__gc = true} setmetatable({}, mt) mt.__gc = function() while true do local t = {} end end "
     "collectgarbage()"},
    {"a pattern match in C that backtracks for ever",
     "string.find(string.rep('a', 3000), string.rep('a*', 12) .. 'b')"},
    {"table.move over the whole integer range", "table.move({}, 1, math.maxinteger - 1, 1, {})"},
};

vova::RuntimeServerLimits quickToGiveUp()
{
    vova::RuntimeServerLimits limits;
    limits.resetTakeUpLimit = std::chrono::milliseconds(100);
    limits.luaMemoryBudgetBytes = 32u << 20; // the finalizer that allocates fills it again and again
    return limits;
}

TEST(AbandonedInterpreter, StopsUsingTheProcessorWhileAFreshOneServes)
{
    for (const Wedge& wedge : kWedges) {
        SCOPED_TRACE(wedge.what);
        const std::set<long> before = threadsNamed(kInterpreterThreadName);
        RunningServer running(quickToGiveUp());
        WebSocketTestClient client;
        ASSERT_TRUE(client.connect(running.port()));
        const long stuckThread = interpreterThreadOf(client, before);
        ASSERT_GT(stuckThread, 0);

        // As in the fault tests: should the interrupt still catch the chunk
        // before it gets stuck, try again a little later in the chunk.
        for (int attempt = 0; attempt < 40 && running.server().stats().abandonedWorkers == 0; ++attempt) {
            const std::string stuck = "stuck" + std::to_string(attempt);
            client.sendJson(runSegment(stuck, "print('" + stuck + "') " + wedge.code));
            ASSERT_TRUE(sawStdout(client, stuck));
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
            const std::string reset = "reset" + std::to_string(attempt);
            client.sendJson(resetVm(reset));
            ASSERT_EQ(replyKinds(client.waitForReplies(reset, 3)),
                      (std::vector<std::string>{"resetting", "result", "idle"}));
            ASSERT_EQ(client.waitForReplies(stuck, 3).size(), 3u);
        }
        ASSERT_EQ(running.server().stats().abandonedWorkers, 1u);

        std::uint64_t cpuNanos = 0;
        EXPECT_TRUE(stopsUsingTheProcessor(stuckThread, client, cpuNanos))
            << "still running after " << cpuNanos << " ns of processor time";
    }
}

TEST(AbandonedInterpreter, OneLeftBehindWhenTheServerStopsStopsUsingTheProcessor)
{
    const std::set<long> before = threadsNamed(kInterpreterThreadName);
    auto running = std::make_unique<RunningServer>();
    WebSocketTestClient client;
    ASSERT_TRUE(client.connect(running->port()));
    const long stuckThread = interpreterThreadOf(client, before);
    ASSERT_GT(stuckThread, 0);
    client.sendJson(runSegment("stuck", std::string("print('stuck') ") + kWedges[1].code));
    ASSERT_TRUE(sawStdout(client, "stuck"));
    running.reset();

    // Another server's interpreter serves the looks in between.
    RunningServer other;
    WebSocketTestClient otherClient;
    ASSERT_TRUE(otherClient.connect(other.port()));
    std::uint64_t cpuNanos = 0;
    EXPECT_TRUE(stopsUsingTheProcessor(stuckThread, otherClient, cpuNanos))
        << "still running after " << cpuNanos << " ns of processor time";
}

} // namespace abandoned_interpreter_concurrency_test
