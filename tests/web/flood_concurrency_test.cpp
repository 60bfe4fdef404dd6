// Load the server must survive with bounded memory: many clients flooding
// requests, and a script printing far faster than a browser reads.
#include "tests/support/HangLimit.h"
#include "tests/web/support/RawSocket.h"
#include "tests/web/support/RunningServer.h"
#include "tests/web/support/WebSocketTestClient.h"
#include "vova/RuntimeProtocol.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace flood_concurrency_test {

using nlohmann::json;
using yemt::test::RawWebSocket;
using yemt::test::RunningServer;
using yemt::test::WebSocketTestClient;

// What one request got back: "served" (running, result, idle), "busy" (one
// "runtime busy" error), or a description of anything else.
std::map<std::string, std::string> outcomesByRequest(const std::vector<json>& messages)
{
    std::map<std::string, std::vector<std::string>> seen;
    for (const json& m : messages) {
        if (!m.is_object() || !m.contains("requestId"))
            continue;
        const std::string type = m.value("type", "");
        seen[m["requestId"]].push_back(type == "status"  ? m["state"].get<std::string>()
                                       : type == "error" ? "error:" + m.value("message", "")
                                                         : type);
    }
    std::map<std::string, std::string> outcomes;
    for (const auto& [id, replies] : seen) {
        if (replies == std::vector<std::string>{"running", "result", "idle"})
            outcomes[id] = "served";
        else if (replies == std::vector<std::string>{"error:runtime busy"})
            outcomes[id] = "busy";
        else
            outcomes[id] = "unexpected: " + json(replies).dump();
    }
    return outcomes;
}

TEST(RuntimeFlood, TwentyClientsOfFiveHundredRequestsEachGetEveryReplyAccountedFor)
{
    constexpr int kClients = 20;
    constexpr int kRequestsPerClient = 500;
    vova::RuntimeServerLimits limits;
    RunningServer running(limits);

    std::vector<std::unique_ptr<WebSocketTestClient>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::make_unique<WebSocketTestClient>());
        ASSERT_TRUE(clients.back()->connect(running.port()));
    }
    for (int c = 0; c < kClients; ++c)
        for (int r = 0; r < kRequestsPerClient; ++r)
            clients[c]->sendJson({{"type", "run_segment"},
                                  {"requestId", "c" + std::to_string(c) + "r" + std::to_string(r)},
                                  {"code", "return " + std::to_string(r)}});

    int served = 0;
    int busy = 0;
    for (int c = 0; c < kClients; ++c) {
        SCOPED_TRACE("client " + std::to_string(c));
        std::map<std::string, std::string> outcomes;
        EXPECT_TRUE(clients[c]->waitUntil(
            [&](const std::vector<json>& all) {
                outcomes = outcomesByRequest(all);
                if (outcomes.size() < kRequestsPerClient)
                    return false;
                for (const auto& [id, outcome] : outcomes)
                    if (outcome != "served" && outcome != "busy")
                        return false;
                return true;
            },
            yemt::test::kHangLimit));
        ASSERT_EQ(outcomes.size(), static_cast<std::size_t>(kRequestsPerClient));
        for (const auto& [id, outcome] : outcomes) {
            EXPECT_TRUE(outcome == "served" || outcome == "busy") << id << " " << outcome;
            (outcome == "served" ? served : busy) += 1;
        }
    }
    EXPECT_EQ(served + busy, kClients * kRequestsPerClient);
    EXPECT_GE(served, static_cast<int>(limits.maxQueuedFrames));

    const vova::RuntimeServerStats stats = running.server().stats();
    EXPECT_LE(stats.peakQueuedFrames, limits.maxQueuedFrames);
    EXPECT_LE(stats.peakQueuedBytes, limits.maxQueuedBytes);
    EXPECT_EQ(stats.busyRejections, static_cast<std::uint64_t>(busy));

    // Still serving afterwards.
    clients[0]->sendJson({{"type", "ping"}, {"requestId", "after"}});
    EXPECT_EQ(clients[0]->waitForReplies("after", 1).size(), 1u);
}

TEST(RuntimeFlood, AByteBoundOnTheQueueRefusesLargeFramesBeforeTheCountBound)
{
    vova::RuntimeServerLimits limits;
    limits.maxQueuedBytes = 256u << 10;
    RunningServer running(limits);
    WebSocketTestClient client;
    ASSERT_TRUE(client.connect(running.port()));
    // The first frame keeps the worker busy until the server has taken in
    // all the others (refused or queued), whatever that takes on a loaded
    // machine: it waits for a file the test makes then. (A time span here,
    // once 1 to 2 s of os.time, let the worker take frames off the queue
    // while the rest were still arriving, and fewer were refused.)
    const std::filesystem::path release =
        std::filesystem::temp_directory_path() / ("yemt_flood_release_" + std::to_string(::getpid()));
    std::filesystem::remove(release);
    client.sendJson({{"type", "run_segment"},
                     {"requestId", "slow"},
                     {"code", "local f repeat f = io.open('" + release.string() + "') until f f:close()"}});
    ASSERT_EQ(client.waitForReplies("slow", 1).size(), 1u); // running
    const std::string filler(100u << 10, ' ');
    constexpr int kBig = 10;
    for (int i = 0; i < kBig; ++i)
        client.sendJson(
            {{"type", "run_segment"}, {"requestId", "big" + std::to_string(i)}, {"code", "return 1 --" + filler}});
    const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
    const auto allTakenIn = [&] {
        const auto stats = running.server().stats();
        return stats.busyRejections + stats.peakQueuedFrames >= kBig;
    };
    while (!allTakenIn() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ofstream(release).put('\n');
    EXPECT_TRUE(allTakenIn()) << "the server did not take in the frames";
    std::map<std::string, std::string> outcomes;
    ASSERT_TRUE(client.waitUntil([&](const std::vector<json>& all) {
        outcomes = outcomesByRequest(all);
        return outcomes.size() == 11 && outcomes["slow"] == "served";
    }));
    int busy = 0;
    for (const auto& [id, outcome] : outcomes)
        busy += outcome == "busy";
    EXPECT_GE(busy, 7); // at most 256 KiB of 100 KiB frames wait at once
    EXPECT_LE(running.server().stats().peakQueuedBytes, limits.maxQueuedBytes);
    std::filesystem::remove(release);
}

TEST(RuntimeFlood, ConsoleOutputToAStalledReaderIsDroppedAndCountedInOneNotice)
{
    // The script prints until the test has seen lines dropped, then writes
    // how many it printed: as many as pass the server's backlog limit and
    // what the kernel's socket buffers hold, whatever they hold here, and
    // few more. (A fixed 300,000 lines, sized for the largest buffers the
    // kernel might give, were five times that and 48 CPU-s under
    // ThreadSanitizer.)
    const std::string stem = std::to_string(::getpid());
    const std::filesystem::path enough = std::filesystem::temp_directory_path() / ("yemt_flood_enough_" + stem);
    const std::filesystem::path count = std::filesystem::temp_directory_path() / ("yemt_flood_count_" + stem);
    std::filesystem::remove(enough);
    std::filesystem::remove(count);
    RunningServer running;
    RawWebSocket reader;
    reader.setReceiveBufferBytes(64 << 10);
    ASSERT_TRUE(reader.connect(running.port()));
    const std::string script = "local n = 0 repeat for _ = 1, 1000 do n = n + 1 print(n) end local f = io.open('"
                               + enough.string() + "') if f then f:close() end until f local out = assert(io.open('"
                               + count.string() + "', 'w')) out:write(n) out:close()";
    reader.sendText(json{{"type", "run_segment"}, {"requestId", "flood"}, {"code", script}}.dump());

    // Read nothing until the server has had to drop lines.
    const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
    while (running.server().stats().droppedConsoleLines == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ofstream(enough).put('\n');
    ASSERT_GT(running.server().stats().droppedConsoleLines, 0u);

    // Read until every line is accounted for (printed or counted in a
    // notice) and the run ended; the last notice may follow the idle status.
    // The check is asked again whenever the reader has caught up, so it goes
    // on from the texts it has seen: read from the start each time it made
    // the test quadratic in its lines.
    const std::regex notice(R"((\d+) console lines? dropped: the connection could not keep up)");
    std::size_t seen = 0;
    std::uint64_t lines = 0;
    bool idle = false;
    std::uint64_t printedByScript = 0; // known once the script ended (0: it did not say)
    const auto accountedFor = [&](const std::vector<std::string>& all) {
        for (; seen < all.size(); ++seen) {
            const std::string& text = all[seen];
            const json m = json::parse(text, nullptr, false);
            if (m.value("type", "") == "console" && m.value("stream", "") == "stdout") {
                ++lines;
            } else if (m.value("type", "") == "console" && m.value("stream", "") == "info") {
                std::smatch match;
                const std::string noticeText = m.value("text", "");
                if (std::regex_match(noticeText, match, notice))
                    lines += std::stoull(match[1]);
            } else if (m.value("type", "") == "status" && m.value("state", "") == "idle") {
                idle = true;
                std::ifstream(count) >> printedByScript;
            }
        }
        return idle && (printedByScript == 0 || lines >= printedByScript);
    };
    std::vector<std::string> texts = reader.readTextsUntil(accountedFor, yemt::test::kHangLimit);
    std::int64_t lastNumber = 0;
    std::uint64_t printed = 0;
    std::uint64_t droppedByNotices = 0;
    int notices = 0;
    bool sawIdle = false;
    for (const std::string& text : texts) {
        const json m = json::parse(text);
        if (m["type"] == "console" && m["stream"] == "stdout") {
            const std::int64_t n = std::stoll(m["text"].get<std::string>());
            EXPECT_GT(n, lastNumber); // order kept, nothing repeated
            lastNumber = n;
            ++printed;
        } else if (m["type"] == "console" && m["stream"] == "info") {
            std::smatch match;
            const std::string noticeText = m["text"];
            ASSERT_TRUE(std::regex_match(noticeText, match, notice)) << noticeText;
            droppedByNotices += std::stoull(match[1]);
            ++notices;
        } else if (m["type"] == "status" && m["state"] == "idle") {
            sawIdle = true;
        }
    }
    EXPECT_TRUE(sawIdle) << "replies are never dropped";
    EXPECT_GT(printedByScript, 0u) << "the script did not say how many lines it printed";
    EXPECT_GE(notices, 1);
    EXPECT_EQ(printed + droppedByNotices, printedByScript);
    EXPECT_EQ(droppedByNotices, running.server().stats().droppedConsoleLines);
    EXPECT_GT(printed, 0u);
    std::filesystem::remove(enough);
    std::filesystem::remove(count);
}

// A server that closes a connection once a mebibyte of its replies waits,
// and a client of it that reads nothing.
struct StalledReader {
    static vova::RuntimeServerLimits limits()
    {
        vova::RuntimeServerLimits l;
        l.maxConnectionBacklogBytes = 1u << 20;
        return l;
    }
    RunningServer running{limits()};
    RawWebSocket socket;

    bool connect()
    {
        socket.setReceiveBufferBytes(64 << 10);
        return socket.connect(running.port());
    }
    // Each error reply carries a long message and its traceback, each cut
    // to its bound; replies are never dropped, so only closing the
    // connection bounds them. A message just over the bound makes the
    // longest replies there are: a longer one only costs copying (a
    // megabyte each made the hundred runs take minutes under
    // ThreadSanitizer, which checks every byte copied). A hundred replies
    // (13 MB) pass what the kernel's socket buffers and the backlog take.
    void sendLongFailures(int count, const std::string& before = {})
    {
        const std::string longMessage =
            "string.rep('x', " + std::to_string(vova::protocol::kMaxErrorTextBytes + 1024) + ")";
        for (int i = 0; i < count; ++i)
            socket.sendText(json{{"type", "run_segment"},
                                 {"requestId", "big" + std::to_string(i)},
                                 {"code", before + " error(" + longMessage + ")"}}
                                .dump());
    }
    bool waitUntilClosedForBacklog()
    {
        const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
        while (running.server().stats().connectionsClosedForBacklog == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return running.server().stats().connectionsClosedForBacklog == 1;
    }
};

TEST(RuntimeFlood, AClientThatStopsReadingIsClosedOnceEvenItsRepliesPileUp)
{
    StalledReader stalled;
    ASSERT_TRUE(stalled.connect());
    stalled.sendLongFailures(100);
    EXPECT_TRUE(stalled.waitUntilClosedForBacklog());

    // Everything queued before the close frame still arrives first.
    (void)stalled.socket.readTextsUntil([](const std::vector<std::string>&) { return false; }, yemt::test::kHangLimit);
    EXPECT_EQ(stalled.socket.closeCode(), 1008);

    WebSocketTestClient next;
    ASSERT_TRUE(next.connect(stalled.running.port()));
    next.sendJson({{"type", "ping"}, {"requestId", "still here"}});
    EXPECT_EQ(next.waitForReplies("still here", 1).size(), 1u);
}

TEST(RuntimeFlood, RequestsQueuedByAClientClosedForItsBacklogAreNeverRun)
{
    StalledReader stalled;
    ASSERT_TRUE(stalled.connect());
    // The first request holds the worker until all the others are queued;
    // each of those counts itself in the interpreter before it fails, and
    // their replies pass the backlog bound long before the hundredth.
    const std::filesystem::path release =
        std::filesystem::temp_directory_path() / ("yemt_backlog_release_" + std::to_string(::getpid()));
    std::filesystem::remove(release);
    stalled.socket.sendText(json{{"type", "run_segment"},
                                 {"requestId", "gate"},
                                 {"code", "local f repeat f = io.open('" + release.string() + "') until f f:close()"}}
                                .dump());
    constexpr int kQueued = 100;
    stalled.sendLongFailures(kQueued, "ran = (ran or 0) + 1");
    vova::RuntimeServer& server = stalled.running.server();
    const auto deadline = std::chrono::steady_clock::now() + yemt::test::kHangLimit;
    while (server.stats().peakQueuedFrames < kQueued && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ofstream(release).put('\n');
    ASSERT_GE(server.stats().peakQueuedFrames, static_cast<std::size_t>(kQueued));
    ASSERT_TRUE(stalled.waitUntilClosedForBacklog());

    // The next client is served at once, and what the closed one had queued
    // never ran.
    WebSocketTestClient next;
    ASSERT_TRUE(next.connect(stalled.running.port()));
    next.sendJson(yemt::test::runSegment("count", "print(ran)"));
    std::string printed;
    ASSERT_TRUE(next.waitUntil([&](const std::vector<json>& all) {
        for (const json& m : all)
            if (m.value("type", "") == "console" && m.value("stream", "") == "stdout")
                printed = m.value("text", "");
        return !printed.empty();
    }));
    const int ran = std::stoi(printed);
    EXPECT_GT(ran, 0);
    EXPECT_LT(ran, kQueued);
    std::filesystem::remove(release);
}

} // namespace flood_concurrency_test
