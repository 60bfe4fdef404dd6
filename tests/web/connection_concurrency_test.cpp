// The server's connections and threads: who receives what, which handshakes
// are refused, how start, stop and oversized frames behave, and that a
// runaway script can be escaped.
#include "tests/web/support/RawSocket.h"
#include "tests/web/support/RunningServer.h"
#include "tests/web/support/WebSocketTestClient.h"

#include "vova/RuntimeServerHandle.h"
#include "vova/RuntimeStartError.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace connection_concurrency_test {

using nlohmann::json;
using yemt::test::RunningServer;
using yemt::test::runSegment;
using yemt::test::WebSocketTestClient;
using yemt::test::withRequestId;

// Starts real servers inside the test process and drives them over loopback sockets, mostly with
// WebSocket test clients. A run request is answered by three replies under its requestId: a
// running status, the outcome, and an idle status. Waiting for one reply therefore means that the
// chunk has started, and waiting for three that it is finished. Printed text travels apart from
// these replies as console messages, which the helper here picks out in the order received. Tests
// that need a chosen moment of shutdown call stop themselves or hold the server in a pointer they
// can reset.
std::vector<json> consoleTexts(const std::vector<json>& messages)
{
    std::vector<json> texts;
    for (const json& m : messages)
        if (m.value("type", "") == "console")
            texts.push_back(m["text"]);
    return texts;
}

TEST(RuntimeConnections, ConsoleReachesEveryClientWhileRepliesGoOnlyToTheSender)
{
    RunningServer running;
    WebSocketTestClient sender, watcher;
    ASSERT_TRUE(sender.connect(running.port()));
    ASSERT_TRUE(watcher.connect(running.port()));
    sender.sendJson(runSegment("r", "print('to everyone')"));
    // Three replies mean the chunk is done, and its print came earlier on this same connection.
    // The watcher's connection has no such order relative to this one, so it needs a wait of its
    // own.
    ASSERT_EQ(sender.waitForReplies("r", 3).size(), 3u);
    ASSERT_TRUE(watcher.waitUntil([](const auto& all) { return !consoleTexts(all).empty(); }));

    EXPECT_EQ(consoleTexts(sender.receivedJson()), std::vector<json>{"to everyone"});
    EXPECT_EQ(consoleTexts(watcher.receivedJson()), std::vector<json>{"to everyone"});
    // The watcher shares the console line but must see none of the three replies to "r".
    EXPECT_TRUE(withRequestId(watcher.receivedJson(), "r").empty());
}

TEST(RuntimeConnections, ErrorsOfScheduledCallbacksAreBroadcastToEveryClient)
{
    RunningServer running;
    WebSocketTestClient first, second;
    ASSERT_TRUE(first.connect(running.port()));
    ASSERT_TRUE(second.connect(running.port()));
    // The chunk itself only schedules the callback. The error is raised about 10 ms later, when it
    // no longer belongs to a request, which is why the match below insists on a message without a
    // requestId.
    first.sendJson(runSegment("r", "clock.run(function() clock.sleep(0.01) error('late failure') end)"));
    for (WebSocketTestClient* client : {&first, &second}) {
        EXPECT_TRUE(client->waitUntil([](const std::vector<json>& all) {
            for (const json& m : all)
                if (m.value("type", "") == "error" && !m.contains("requestId")
                    && m.value("message", "").find("late failure") != std::string::npos)
                    return true;
            return false;
        }));
    }
}

TEST(RuntimeConnections, HandshakesFromOtherSitesAreRefused)
{
    RunningServer running;
    const std::string port = std::to_string(running.port());
    struct Case {
        std::string origin;
        bool accepted;
    };
    // The port is chosen at run time, so the accepted origins are built from it. The refused ones
    // each miss by one detail: another port, a longer host name that merely begins with the right
    // text, another scheme, or capital letters.
    const std::vector<Case> cases = {
        {"", true}, // no Origin: not a browser
        {"http://127.0.0.1:" + port, true},
        {"http://localhost:" + port, true},
        {"null", false},
        {"http://evil.example", false},
        {"http://127.0.0.1:1", false},
        {"http://127.0.0.1:" + port + ".evil.example", false},
        {"https://127.0.0.1:" + port, false},
        {"http://LOCALHOST:" + port, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        WebSocketTestClient client;
        EXPECT_EQ(client.connect(running.port(), c.origin), c.accepted);
        if (c.accepted) {
            // A ping that gets its answer shows that the accepted connection is really served, not
            // just opened.
            client.sendJson({{"type", "ping"}, {"requestId", "o"}});
            EXPECT_EQ(client.waitForReplies("o", 1).size(), 1u);
        } else {
            EXPECT_EQ(client.handshakeStatus(), 403);
        }
    }
}

TEST(RuntimeConnections, AnyResourcePathIsAcceptedForTheWebSocket)
{
    RunningServer running;
    WebSocketTestClient client;
    ASSERT_TRUE(client.connect(running.port(), "", "/some/route?x=1"));
    client.sendJson({{"type", "ping"}, {"requestId", "p"}});
    EXPECT_EQ(client.waitForReplies("p", 1).size(), 1u);
}

TEST(RuntimeConnections, AnOversizedFrameClosesThatConnectionWith1009AndOthersGoOn)
{
    // A small limit, so that the whole oversized frame is in the sockets'
    // buffers before the server reads its header: the server closes at once
    // after its close frame, and with a megabyte still on its way the client's
    // send failed on the closed socket and gave up (1006) before it had read
    // the 1009 waiting for it.
    vova::RuntimeServerLimits limits;
    limits.maxMessageBytes = 4096;
    RunningServer running(limits);
    WebSocketTestClient big, bystander;
    ASSERT_TRUE(big.connect(running.port()));
    ASSERT_TRUE(bystander.connect(running.port()));
    // The padding alone is one byte over the limit, 4097 against 4096, so the frame is too long
    // whatever the JSON around it adds.
    const std::string padding(limits.maxMessageBytes + 1, 'x');
    // The padding sits in a Lua comment inside well-formed JSON, so size is the only ground for
    // refusing this request.
    big.sendText(R"({"type":"run_segment","requestId":"b","code":"--)" + padding + "\"}");
    ASSERT_TRUE(big.waitForClose());
    EXPECT_EQ(big.closeCode(), 1009);
    EXPECT_TRUE(withRequestId(big.receivedJson(), "b").empty());

    // The bystander connected before the big frame was sent, so this shows that closing one
    // connection leaves an existing one working.
    bystander.sendJson(runSegment("ok", "return 1"));
    EXPECT_EQ(bystander.waitForReplies("ok", 3).size(), 3u);
}

TEST(RuntimeConnections, StopClosesEveryConnectionWithGoingAwayAndIsIdempotent)
{
    auto server = std::make_unique<vova::RuntimeServer>(nullptr);
    // Port 0 lets the system pick a free port, which boundPort then reports to the clients.
    server->start("localhost", 0);
    server->start("localhost", 0); // already running: nothing happens
    std::vector<std::unique_ptr<WebSocketTestClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<WebSocketTestClient>());
        ASSERT_TRUE(clients.back()->connect(server->boundPort()));
    }
    server->stop();
    EXPECT_FALSE(server->isRunning());
    for (auto& client : clients) {
        // The close code and reason can be read only once the close has arrived, which may be
        // after stop has returned.
        ASSERT_TRUE(client->waitForClose());
        EXPECT_EQ(client->closeCode(), 1001);
        EXPECT_EQ(client->closeReason(), "shutdown");
    }
    server->stop();
    server->stop();
    // A stopped server is finished: the host builds a new one instead.
    EXPECT_THROW(server->start("localhost", 0), std::logic_error);
}

TEST(RuntimeConnections, StopDoesNotWaitLongerThanItsGraceForAPeerThatNeverAnswersTheClose)
{
    vova::RuntimeServerLimits limits;
    // Kept short because this test sits through the whole grace: the silent peer will not end it
    // early.
    limits.closeGrace = std::chrono::milliseconds(200);
    auto server = std::make_unique<vova::RuntimeServer>(nullptr, limits);
    server->start("127.0.0.1", 0);
    yemt::test::RawWebSocket silent; // completes the handshake, then reads nothing
    ASSERT_TRUE(silent.connect(server->boundPort()));
    ASSERT_TRUE(server->isRunning());
    server->stop(); // returns after the grace; the test times out if it waits for the peer
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->stats().openConnections, 0u);
}

TEST(RuntimeConnections, StartRefusesEveryHostButTheTwoLoopbackNames)
{
    // The list holds near misses too: another loopback address, the IPv6 loopback, capital letters
    // and a trailing space. The name must match exactly, not just lead to the same machine.
    for (const std::string host : {"0.0.0.0", "::1", "LOCALHOST", "", "127.0.0.2", "localhost "}) {
        SCOPED_TRACE(host);
        vova::RuntimeServer server(nullptr);
        try {
            server.start(host, 0);
            ADD_FAILURE() << "started";
        } catch (const vova::RuntimeStartError&) {
            ADD_FAILURE() << "wrong exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "runtime must bind on loopback only");
        }
        // ADD_FAILURE does not end the test, so this check runs for each host, whichever way start
        // went.
        EXPECT_FALSE(server.isRunning());
    }
}

TEST(RuntimeConnections, ATakenPortIsReportedAsAddressInUse)
{
    RunningServer first;
    vova::RuntimeServerHandle second(nullptr);
    try {
        second.start("127.0.0.1", first.port());
        FAIL() << "two servers listened on one port";
    } catch (const vova::RuntimeStartError& error) {
        EXPECT_TRUE(error.isAddressInUse()) << error.what();
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the message begins with this text.
        EXPECT_EQ(std::string(error.what()).rfind("runtime start failed during listen: ", 0), 0u) << error.what();
    }
    // The refused handle still stops and destroys cleanly.
    second.stop();
}

TEST(RuntimeConnections, FramesSentAtOnceAreServedOneAtATimeInArrivalOrder)
{
    RunningServer running;
    WebSocketTestClient client;
    ASSERT_TRUE(client.connect(running.port()));
    // All ten are sent without waiting for a reply, so that later requests can queue up behind the
    // one being served.
    for (int i = 1; i <= 10; ++i)
        client.sendJson(runSegment("r" + std::to_string(i), "print(" + std::to_string(i) + ")"));
    // Requests are served in order, so the replies to the last one imply that the other nine are
    // finished.
    ASSERT_EQ(client.waitForReplies("r10", 3).size(), 3u);

    // Each request's console line and replies come before the next one's.
    std::vector<std::string> order;
    // Result messages are left out, which gives three entries for each request, such as "running
    // r1", "print 1", "idle r1".
    for (const json& m : client.receivedJson()) {
        if (m.value("type", "") == "console")
            order.push_back("print " + m["text"].get<std::string>());
        else if (m.value("type", "") == "status")
            order.push_back(m["state"].get<std::string>() + " " + m["requestId"].get<std::string>());
    }
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i) {
        const std::string n = std::to_string(i);
        expected.insert(expected.end(), {"running r" + n, "print " + n, "idle r" + n});
    }
    EXPECT_EQ(order, expected);
}

TEST(RuntimeConnections, ResetEscapesAnEndlessChunk)
{
    RunningServer running;
    WebSocketTestClient client;
    ASSERT_TRUE(client.connect(running.port()));
    client.sendJson(runSegment("spin", "while true do end"));
    // Without this wait the reset could be sent before the chunk had started, and there would be
    // nothing to escape from.
    ASSERT_EQ(client.waitForReplies("spin", 1).size(), 1u); // running
    client.sendJson({{"type", "reset_vm"}, {"requestId", "reset"}});

    const auto spin = client.waitForReplies("spin", 3);
    ASSERT_EQ(spin.size(), 3u);
    // The interrupted chunk still gets its full set of replies, with an error in place of the
    // result, so its sender is not left waiting.
    EXPECT_EQ(spin[1]["type"], "error");
    EXPECT_EQ(spin[2]["state"], "idle");
    const auto reset = client.waitForReplies("reset", 3);
    ASSERT_EQ(reset.size(), 3u);
    EXPECT_EQ(reset[1]["type"], "result");

    // The same connection must be able to run new code after the reset.
    client.sendJson(runSegment("after", "print('alive')"));
    ASSERT_EQ(client.waitForReplies("after", 3).size(), 3u);
    EXPECT_EQ(withRequestId(client.receivedJson(), "after")[1]["type"], "result");
}

TEST(RuntimeConnections, AMalformedResetDoesNotInterruptWhatRunsNorWhatComesLater)
{
    RunningServer running;
    WebSocketTestClient client;
    ASSERT_TRUE(client.connect(running.port()));
    // This loop ends by itself. os.time counts whole seconds, so it lasts between one and two:
    // begun at 10.9 it stops at 12.0, after 1.1 seconds. That leaves time for the next frame to
    // arrive while it runs.
    client.sendJson(runSegment("spin", "local t = os.time() while os.time() - t < 2 do end"));
    ASSERT_EQ(client.waitForReplies("spin", 1).size(), 1u);
    // The requestId is a number where the other requests carry a string, which makes the reset
    // malformed.
    client.sendJson({{"type", "reset_vm"}, {"requestId", 42}}); // refused when its turn comes

    const auto spin = client.waitForReplies("spin", 3);
    ASSERT_EQ(spin.size(), 3u);
    EXPECT_EQ(spin[1]["type"], "result") << spin[1].dump();
    // A second chunk is needed because an interrupt left pending by the refused reset would strike
    // only the next code to run.
    client.sendJson(runSegment("after", "print('not interrupted')"));
    const auto after = client.waitForReplies("after", 3);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1]["type"], "result") << after[1].dump();
}

TEST(RuntimeConnections, StopReturnsWhileAChunkRunsForever)
{
    // Held by pointer so that the server can be destroyed in mid-test while the client lives on to
    // see the close.
    auto running = std::make_unique<RunningServer>();
    WebSocketTestClient client;
    ASSERT_TRUE(client.connect(running->port()));
    client.sendJson(runSegment("spin", "while true do end"));
    ASSERT_EQ(client.waitForReplies("spin", 1).size(), 1u);
    running.reset(); // stops and joins; hangs (and times out) if the worker cannot leave
    EXPECT_TRUE(client.waitForClose());
}

} // namespace connection_concurrency_test
