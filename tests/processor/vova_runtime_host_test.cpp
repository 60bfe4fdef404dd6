// The live-coding runtime host: host and port settings from the environment,
// the search for a free port on the loopback interface (real sockets), the web
// address while running, and the log lines of start and stop.
#include "processor/bridges/VovaRuntimeHost.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <memory>

namespace vova_runtime_host_test {

using yemt::test::LogCapture;
using yemt::test::ProcessorHarness;
using yemt::test::ScopedEnv;

// The processor that owns the host (built before the settings under test).
class RuntimeHostTest : public ::testing::Test {
protected:
    // Declared before the processor, so it is built first and, as members go in reverse order,
    // destroyed after it.
    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> owner = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
};

// Listens on a free loopback port so the host has to move past it.
struct BusyPort {
    // Port 0 lets the system pick a free port, which port() then reports. The socket listens until
    // this object goes, so the port stays taken for the whole test.
    BusyPort() { EXPECT_TRUE(socket.createListener(0, "127.0.0.1")); }
    int port() const { return socket.getBoundPort(); }
    juce::StreamingSocket socket;
};

// Returns the first bytes of the answer, at most 63, which is enough to compare the status line. A
// refused connection, a timeout or a failed read gives an empty string.
juce::String httpGet(int port)
{
    juce::StreamingSocket client;
    if (!client.connect("127.0.0.1", port, 2000))
        return {};
    const juce::String request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String(port) + "\r\nConnection: close\r\n\r\n";
    client.write(request.toRawUTF8(), static_cast<int>(request.getNumBytesAsUTF8()));
    char buffer[64] = {};
    // The result is 1 when data can be read, 0 after the 3 seconds and -1 on an error, so both
    // failures end here.
    if (client.waitUntilReady(true, 3000) != 1)
        return {};
    const int n = client.read(buffer, sizeof(buffer) - 1, false);
    return n > 0 ? juce::String(buffer, static_cast<size_t>(n)) : juce::String();
}

TEST_F(RuntimeHostTest, SettingsComeFromTheEnvironmentWithSafeDefaults)
{
    // Port and count fall back separately: "0" with "0" gives both defaults, while "40000 " with
    // "+7" gives port 17321 but keeps count 7. A leading space is accepted, a trailing one or
    // other text is not. The counts 256 and 257 lie on either side of the upper bound.
    const struct {
        const char* port;
        const char* count;
        int expectedPort;
        int expectedCount;
    } cases[] = {
        {nullptr, nullptr, 17321, 32}, {"18000", "5", 18000, 5},  {"0", "0", 17321, 32},
        {"65536", "257", 17321, 32},   {"12ab", "-3", 17321, 32}, {" 40000", "256", 40000, 256},
        {"40000 ", "+7", 17321, 7},    {"80x", "", 17321, 32},
    };
    for (const auto& c : cases) {
        const ScopedEnv port("YEMT_VOVA_RUNTIME_PORT", c.port);
        const ScopedEnv count("YEMT_VOVA_RUNTIME_PORT_SEARCH_COUNT", c.count);
        // A new capture for each case, so that the single construction line expected below is this
        // host's.
        LogCapture log;
        VovaRuntimeHost host(*owner);
        EXPECT_EQ(host.configuredBasePort(), c.expectedPort) << (c.port ? c.port : "unset");
        EXPECT_EQ(host.configuredPortSearchCount(), c.expectedCount) << (c.count ? c.count : "unset");
        EXPECT_FALSE(host.isRunning());
        EXPECT_EQ(host.getWebUiUrl(), "");
        EXPECT_EQ(log.count("[lifecycle] [vova] host constructed"), 1);
    }
}

TEST_F(RuntimeHostTest, StartsOnTheFirstFreePortAndServesTheClient)
{
    BusyPort busy;
    // The search starts at the taken port and has 8 ports to try. With 40000 taken, the bound port
    // must lie in 40001 to 40007, which the two comparisons below check.
    const ScopedEnv port("YEMT_VOVA_RUNTIME_PORT", juce::String(busy.port()).toRawUTF8());
    const ScopedEnv count("YEMT_VOVA_RUNTIME_PORT_SEARCH_COUNT", "8");
    const ScopedEnv host("YEMT_VOVA_RUNTIME_HOST", "localhost");
    LogCapture log;
    {
        VovaRuntimeHost runtime(*owner);
        runtime.start();
        ASSERT_TRUE(runtime.isRunning());
        const auto url = runtime.getWebUiUrl();
        EXPECT_TRUE(url.startsWith("http://localhost:")) << url;
        EXPECT_TRUE(url.endsWith("/")) << url;
        // The text after the last colon is the port and a slash; getIntValue stops at the slash,
        // so "40001/" gives 40001.
        const int bound = url.fromLastOccurrenceOf(":", false, false).getIntValue();
        EXPECT_GT(bound, busy.port());
        EXPECT_LT(bound, busy.port() + 8);
        EXPECT_EQ(log.count("[lifecycle] [vova] start success host=localhost port=" + std::to_string(bound)), 1);
        EXPECT_EQ(log.count("[vova] runtime listening on ws://localhost:" + std::to_string(bound)), 1);
        EXPECT_EQ(log.count("[vova] live-coding editor at " + url.toStdString()), 1);
        EXPECT_TRUE(httpGet(bound).startsWith("HTTP/1.1 200")) << httpGet(bound);

        // A second start must leave the running server alone and only log that it was skipped.
        runtime.start();
        EXPECT_EQ(log.count("[lifecycle] [vova] start skipped: already running"), 1);

        runtime.stop();
        EXPECT_FALSE(runtime.isRunning());
        EXPECT_EQ(runtime.getWebUiUrl(), "");
        EXPECT_EQ(log.count("[lifecycle] [vova] stop complete"), 1);
        EXPECT_TRUE(httpGet(bound).isEmpty());
    }
    // The destructor's own stop finds no server.
    EXPECT_EQ(log.count("[lifecycle] [vova] host destructor"), 1);
    // Still one such line in all: the explicit stop above found a server and logged its completion
    // instead.
    EXPECT_EQ(log.count("[lifecycle] [vova] stop no-op: no active server"), 1);
}

TEST_F(RuntimeHostTest, RefusedHostsFallBackAndBusyPortsFailCleanly)
{
    BusyPort busy;
    const ScopedEnv port("YEMT_VOVA_RUNTIME_PORT", juce::String(busy.port()).toRawUTF8());
    // With a count of 1 the taken port is the only candidate, so the start has to fail.
    const ScopedEnv count("YEMT_VOVA_RUNTIME_PORT_SEARCH_COUNT", "1");
    const ScopedEnv host("YEMT_VOVA_RUNTIME_HOST", "0.0.0.0");
    LogCapture log;
    VovaRuntimeHost runtime(*owner);
    runtime.start();
    EXPECT_EQ(log.count("[vova] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1"), 1);
    EXPECT_FALSE(runtime.isRunning());
    EXPECT_EQ(log.countStartingWith("[vova] runtime failed to start: "), 1);
    EXPECT_EQ(runtime.getWebUiUrl(), "");
    // Stopping after a failed start must be harmless; it is checked before the destructor can log
    // its own stop.
    runtime.stop();
    EXPECT_EQ(log.count("[lifecycle] [vova] stop no-op: no active server"), 1);
}

} // namespace vova_runtime_host_test
