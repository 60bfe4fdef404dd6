// Scripts that once hurt the runtime or the looper around it, each sent
// through the real server by a WebSocket client: the runtime must answer,
// keep serving every client, and let the application quit.
#include "tests/support/BuildScale.h"
#include "tests/web/support/RunningServer.h"
#include "tests/web/support/WebSocketTestClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace runtime_faults_concurrency_test {

using nlohmann::json;
using yemt::test::RunningServer;
using yemt::test::runSegment;
using yemt::test::WebSocketTestClient;
using yemt::test::withRequestId;

json resetVm(const std::string& requestId)
{
    return {{"type", "reset_vm"}, {"requestId", requestId}};
}

// The types (and states) of the replies to one request, in order.
std::vector<std::string> replyKinds(const std::vector<json>& replies)
{
    std::vector<std::string> kinds;
    for (const json& m : replies)
        kinds.push_back(m["type"] == "status" ? m["state"].get<std::string>() : m["type"].get<std::string>());
    return kinds;
}

bool sawConsole(WebSocketTestClient& client, const std::string& stream, const std::string& fragment)
{
    return client.waitUntil([&](const std::vector<json>& all) {
        for (const json& m : all)
            if (m.value("type", "") == "console" && m.value("stream", "") == stream
                && m.value("text", "").find(fragment) != std::string::npos)
                return true;
        return false;
    });
}

// Runs code and expects running, result, idle.
void expectRuns(WebSocketTestClient& client, const std::string& requestId, const std::string& code)
{
    client.sendJson(runSegment(requestId, code));
    const auto replies = client.waitForReplies(requestId, 3);
    EXPECT_EQ(replyKinds(replies), (std::vector<std::string>{"running", "result", "idle"}))
        << (replies.size() > 1 ? replies[1].dump() : std::string());
}

// Stops the server on another thread; false when stop did not return within
// the hang limit (it would otherwise hang the test).
bool stopsWithoutHanging(std::unique_ptr<RunningServer>& running)
{
    auto stopped = std::async(std::launch::async, [&running] { running.reset(); });
    return stopped.wait_for(yemt::test::kHangLimit) == std::future_status::ready;
}

TEST(RuntimeFaults, AChunkLoadedWithoutAnEnvironmentSeesTheGlobals)
{
    RunningServer running;
    WebSocketTestClient client;
    ASSERT_TRUE(client.connect(running.port()));
    expectRuns(client, "load", "load('return print')()('loaded') assert(load('return x', 'c', 't', {x = 5})() == 5)");
    EXPECT_TRUE(sawConsole(client, "stdout", "loaded"));
}

// Code that no interrupt reaches: a finalizer (Lua runs those with hooks off)
// swapped in after setmetatable, and one long pattern match in C.
struct StuckCase {
    const char* what;
    const char* code;
};
const StuckCase kStuckCases[] = {
    {"endless finalizer installed after setmetatable",
     "local mt = {__gc = true} setmetatable({}, mt) mt.__gc = function() while true do end end collectgarbage()"},
    {"long C call", "string.find(string.rep('a', 3000), string.rep('a*', 12) .. 'b')"},
};

TEST(RuntimeFaults, ResetAnswersWhileTheInterpreterIsStuckAndAFreshOneTakesOver)
{
    for (const StuckCase& c : kStuckCases) {
        SCOPED_TRACE(c.what);
        auto running = std::make_unique<RunningServer>();
        WebSocketTestClient client, watcher;
        ASSERT_TRUE(client.connect(running->port()));
        ASSERT_TRUE(watcher.connect(running->port()));
        expectRuns(client, "before", "o.create{seconds = 4} kept = 1");
        // The reset goes out once the chunk is about to get stuck. Should the
        // interrupt still catch it in the few instructions before (on a loaded
        // machine the worker is often descheduled inside print and resumes only
        // after the reset has arrived), that is correct too: try again, giving
        // the worker a little longer to reach the stuck call each time.
        for (int attempt = 0; attempt < 40 && running->server().stats().abandonedWorkers == 0; ++attempt) {
            const std::string stuck = "stuck" + std::to_string(attempt);
            const std::string reset = "reset" + std::to_string(attempt);
            client.sendJson(runSegment(stuck, "kept = 1 print('entering " + stuck + "') " + c.code));
            ASSERT_TRUE(sawConsole(client, "stdout", "entering " + stuck));
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * attempt));
            client.sendJson(resetVm(reset));
            EXPECT_EQ(replyKinds(client.waitForReplies(reset, 3)),
                      (std::vector<std::string>{"resetting", "result", "idle"}));
            // The stuck request is ended for its requester.
            EXPECT_EQ(replyKinds(client.waitForReplies(stuck, 3)),
                      (std::vector<std::string>{"running", "error", "idle"}));
        }
        ASSERT_EQ(running->server().stats().abandonedWorkers, 1u);
        EXPECT_TRUE(sawConsole(watcher, "info", "abandoned")); // every client is told

        // The fresh interpreter serves, with the loops of the host API.
        expectRuns(client, "after", "assert(kept == nil) assert(#o.list() == 1) print('alive')");
        EXPECT_TRUE(sawConsole(watcher, "stdout", "alive"));
        EXPECT_TRUE(stopsWithoutHanging(running));
    }
}

TEST(RuntimeFaults, StopDoesNotWaitForAStuckInterpreter)
{
    for (const StuckCase& c : kStuckCases) {
        SCOPED_TRACE(c.what);
        auto running = std::make_unique<RunningServer>();
        WebSocketTestClient client;
        ASSERT_TRUE(client.connect(running->port()));
        client.sendJson(runSegment("stuck", std::string("print('entering') ") + c.code));
        ASSERT_TRUE(sawConsole(client, "stdout", "entering"));
        EXPECT_TRUE(stopsWithoutHanging(running));
        EXPECT_TRUE(client.waitForClose());
    }
}

#ifdef YEMT_VOVA_SERVER_BINARY
// The headless server quits on SIGTERM with exit status 0 although its
// interpreter thread is stuck in a finalizer that never returns.
TEST(RuntimeFaults, TheProcessExitsCleanlyWhileAnInterpreterThreadIsStuck)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(YEMT_VOVA_SERVER_BINARY, YEMT_VOVA_SERVER_BINARY, "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr);
    int port = 0;
    ASSERT_EQ(std::sscanf(line, "listening on http://127.0.0.1:%d/", &port), 1) << line;

    WebSocketTestClient client;
    ASSERT_TRUE(client.connect(port));
    client.sendJson(runSegment("stuck", kStuckCases[0].code));
    ASSERT_EQ(client.waitForReplies("stuck", 1).size(), 1u);
    ASSERT_EQ(kill(child, SIGTERM), 0);

    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the server did not quit";
    }
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr);
    EXPECT_STREQ(line, "stopped\n");
    std::fclose(lines);
}
#endif

TEST(RuntimeFaults, AResetSentAsSoonAsAnEndlessChunkStartsInterruptsIt)
{
    RunningServer running;
    WebSocketTestClient client;
    ASSERT_TRUE(client.connect(running.port()));
    client.sendJson(runSegment("spin", "while true do end"));
    client.sendJson(resetVm("reset"));
    const auto spin = client.waitForReplies("spin", 3);
    EXPECT_EQ(replyKinds(spin), (std::vector<std::string>{"running", "error", "idle"}));
    EXPECT_EQ(replyKinds(client.waitForReplies("reset", 3)), (std::vector<std::string>{"resetting", "result", "idle"}));
    EXPECT_EQ(running.server().stats().abandonedWorkers, 0u); // the interrupt was enough
    expectRuns(client, "after", "print('alive')");
}

// Sends more runs than the queue holds while the worker is busy; true once
// the server has answered one of them "runtime busy".
bool floodUntilBusy(WebSocketTestClient& flooder)
{
    const vova::RuntimeServerLimits limits;
    for (std::size_t i = 0; i < limits.maxQueuedFrames + 100; ++i)
        flooder.sendJson(runSegment("f" + std::to_string(i), "return 1"));
    return flooder.waitUntil([](const std::vector<json>& all) {
        for (const json& m : all)
            if (m.value("message", "") == "runtime busy")
                return true;
        return false;
    });
}

TEST(RuntimeFaults, OneFloodingClientDoesNotLockTheOthersOut)
{
    RunningServer running;
    WebSocketTestClient flooder, other;
    ASSERT_TRUE(flooder.connect(running.port()));
    ASSERT_TRUE(other.connect(running.port()));
    // The worker waits for a file the test makes once the queue is full.
    const std::filesystem::path gate =
        std::filesystem::temp_directory_path() / ("yemt-flood-gate-" + std::to_string(getpid()));
    std::filesystem::remove(gate);
    flooder.sendJson(runSegment("hold", "local t = os.time() repeat local f = io.open('" + gate.string()
                                            + "') if f then f:close() break end until os.time() - t > 120"));
    ASSERT_EQ(flooder.waitForReplies("hold", 1).size(), 1u);
    ASSERT_TRUE(floodUntilBusy(flooder));

    other.sendJson({{"type", "ping"}, {"requestId", "mine"}});
    std::ofstream(gate.string()) << "go";
    const auto mine = other.waitForReplies("mine", 1);
    std::filesystem::remove(gate);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["type"], "pong") << mine[0].dump();
    EXPECT_EQ(replyKinds(flooder.waitForReplies("hold", 3)), (std::vector<std::string>{"running", "result", "idle"}));
}

// An endless chunk with a full queue behind it: the flooding page's own
// Reset, and one from a page opened afterwards, still get through.
TEST(RuntimeFaults, AResetGetsThroughAQueueThatOneClientFilled)
{
    RunningServer running;
    WebSocketTestClient flooder, late;
    ASSERT_TRUE(flooder.connect(running.port()));
    flooder.sendJson(runSegment("spin", "while true do end"));
    ASSERT_EQ(flooder.waitForReplies("spin", 1).size(), 1u);
    ASSERT_TRUE(floodUntilBusy(flooder));

    ASSERT_TRUE(late.connect(running.port()));
    flooder.sendJson(resetVm("own"));
    late.sendJson(resetVm("late"));
    EXPECT_EQ(replyKinds(flooder.waitForReplies("spin", 3)), (std::vector<std::string>{"running", "error", "idle"}));
    EXPECT_EQ(replyKinds(flooder.waitForReplies("own", 3)), (std::vector<std::string>{"resetting", "result", "idle"}));
    EXPECT_EQ(replyKinds(late.waitForReplies("late", 3)), (std::vector<std::string>{"resetting", "result", "idle"}));
    expectRuns(late, "after", "print('alive')");
}

TEST(RuntimeFaults, AScriptThatEatsMemoryFailsWithNotEnoughMemoryAndTheRuntimeGoesOn)
{
    vova::RuntimeServerLimits limits;
    // Each eater copies up to the whole budget over and over: a smaller budget
    // under ThreadSanitizer, which checks every byte copied.
    limits.luaMemoryBudgetBytes = yemt::test::scaledToBuild<std::size_t>(64u << 20, 16u << 20);
    RunningServer running(limits);
    WebSocketTestClient client;
    ASSERT_TRUE(client.connect(running.port()));
    const char* const eaters[] = {
        "local s = 'x' while true do s = s .. s end",
        "local t = {} for i = 1, 1e9 do t[i] = i end",
        "local t = {} for i = 1, 1e9 do t[i] = {i} end",
    };
    int n = 0;
    for (const char* code : eaters) {
        SCOPED_TRACE(code);
        const std::string id = "eat" + std::to_string(n++);
        client.sendJson(runSegment(id, code));
        const auto replies = client.waitForReplies(id, 3);
        ASSERT_EQ(replyKinds(replies), (std::vector<std::string>{"running", "error", "idle"}));
        EXPECT_NE(replies[1]["message"].get<std::string>().find("not enough memory"), std::string::npos)
            << replies[1]["message"];
        expectRuns(client, id + "-after", "local t = {} for i = 1, 1000 do t[i] = i end print(#t)");
    }
}

// A Lua expression for `megabytes` MiB of one letter, built from 1 MiB
// pieces: string.rep copies its unit once per repetition.
std::string megabytesOf(char letter, int megabytes)
{
    return "string.rep(string.rep('" + std::string(1, letter) + "', 1024 * 1024), " + std::to_string(megabytes) + ")";
}

TEST(RuntimeFaults, OneHugeConsoleLineOrErrorIsCutAndNoClientIsDisconnected)
{
    RunningServer running;
    const vova::RuntimeServerLimits limits;
    WebSocketTestClient sender, bystander;
    ASSERT_TRUE(sender.connect(running.port()));
    ASSERT_TRUE(bystander.connect(running.port()));

    // 70 MiB: more than a client takes in one message and than a
    // connection's backlog, so that uncut it would cost the client its
    // connection. Under ThreadSanitizer, which checks every byte the copies
    // move, 1 MiB (still four times the line bound) shows a missing cut in
    // the sizes below.
    const int megabytes = yemt::test::scaledToBuild(70, 1);
    expectRuns(sender, "print", "print(" + megabytesOf('x', megabytes) + ")");
    ASSERT_TRUE(bystander.waitUntil([](const std::vector<json>& all) {
        for (const json& m : all)
            if (m.value("type", "") == "console" && m.value("stream", "") == "stdout")
                return true;
        return false;
    }));
    for (const json& m : bystander.receivedJson()) {
        if (m.value("type", "") != "console" || m.value("stream", "") != "stdout")
            continue;
        const std::string text = m["text"];
        EXPECT_LT(text.size(), limits.maxConsoleLineBytes + 100);
        EXPECT_EQ(text.compare(0, 3, "xxx"), 0);
        EXPECT_NE(text.find("more bytes not shown"), std::string::npos);
    }

    sender.sendJson(runSegment("error", "error(" + megabytesOf('y', megabytes) + ")"));
    const auto replies = sender.waitForReplies("error", 3);
    ASSERT_EQ(replyKinds(replies), (std::vector<std::string>{"running", "error", "idle"}));
    EXPECT_LT(replies[1]["message"].get<std::string>().size(), 70u << 10);
    EXPECT_LT(replies[1]["traceback"].get<std::string>().size(), 70u << 10);

    EXPECT_TRUE(sender.isOpen());
    EXPECT_TRUE(bystander.isOpen());
    EXPECT_EQ(running.server().stats().connectionsClosedForBacklog, 0u);
    bystander.sendJson({{"type", "ping"}, {"requestId", "still"}});
    EXPECT_EQ(bystander.waitForReplies("still", 1).size(), 1u);
}

} // namespace runtime_faults_concurrency_test
