// The runtime server over a real WebSocket on loopback: the round trip of a
// "run_segment" of `return 1` (median and 99th percentile, wall clock) and
// the rate at which console lines reach one browser-like client. These are
// not audio work, so they report times and rates against real time instead
// of a core share.
#include "vova/RuntimeServer.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace runtime_server_bench {

using Clock = std::chrono::steady_clock;
using WsClient = websocketpp::client<websocketpp::config::asio_client>;

// A client that reads as fast as it can and counts what it sees; the
// benchmark thread spins on the counters (no condition-variable wake-up in
// the measured path).
class CountingClient {
public:
    std::atomic<long> results{0};
    std::atomic<long> idles{0};
    std::atomic<long> consoleLines{0};
    std::atomic<long> notices{0};
    std::atomic<Clock::rep> lastResultAt{0};

    explicit CountingClient(int port)
    {
        client_.clear_access_channels(websocketpp::log::alevel::all);
        client_.clear_error_channels(websocketpp::log::elevel::all);
        client_.init_asio();
        client_.set_tcp_post_init_handler([this](websocketpp::connection_hdl handle) {
            websocketpp::lib::error_code ec;
            if (auto connection = client_.get_con_from_hdl(handle, ec)) {
                asio::error_code ignored;
                connection->get_socket().set_option(asio::ip::tcp::no_delay(true), ignored);
            }
        });
        client_.set_open_handler([this](websocketpp::connection_hdl) { open_ = true; });
        client_.set_message_handler([this](websocketpp::connection_hdl, WsClient::message_ptr message) {
            const std::string& text = message->get_payload();
            // Cheap classification: the server writes keys in sorted order.
            if (text.find(R"("type":"console")") != std::string::npos) {
                if (text.find(R"("stream":"info")") != std::string::npos)
                    notices.fetch_add(1);
                else
                    consoleLines.fetch_add(1);
            } else if (text.find(R"("type":"result")") != std::string::npos) {
                lastResultAt.store(Clock::now().time_since_epoch().count());
                results.fetch_add(1);
            } else if (text.find(R"("type":"pong")") != std::string::npos) {
                lastResultAt.store(Clock::now().time_since_epoch().count());
                results.fetch_add(1);
                idles.fetch_add(1);
            } else if (text.find(R"("state":"idle")") != std::string::npos) {
                idles.fetch_add(1);
            }
        });
        websocketpp::lib::error_code ec;
        auto connection = client_.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/", ec);
        handle_ = connection->get_handle();
        client_.connect(connection);
        thread_ = std::thread([this] { client_.run(); });
        while (!open_.load())
            std::this_thread::yield();
    }

    ~CountingClient()
    {
        // Closing touches state that websocketpp reads on its I/O thread.
        asio::post(client_.get_io_service(), [this] {
            websocketpp::lib::error_code ec;
            client_.close(handle_, websocketpp::close::status::normal, "", ec);
        });
        thread_.join();
    }

    void send(const std::string& text)
    {
        websocketpp::lib::error_code ec;
        client_.send(handle_, text, websocketpp::frame::opcode::text, ec);
    }

    static void waitFor(const std::atomic<long>& counter, long target)
    {
        while (counter.load() < target)
            std::this_thread::yield();
    }

private:
    WsClient client_;
    websocketpp::connection_hdl handle_;
    std::thread thread_;
    std::atomic<bool> open_{false};
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// range(0): mean pause in microseconds between a reply and the next request.
// 0 is a client that fires again at once; 5000 is closer to a person at an
// editor, whose request usually finds the worker waiting for frames.
void measureRoundTrips(benchmark::State& state, const std::string& request)
{
    vova::RuntimeServer server(nullptr);
    server.start("127.0.0.1", 0);
    {
        CountingClient client(server.boundPort());
        // A person's pauses vary: draw them from half to one and a half
        // times the mean.
        std::mt19937 random(17321);
        std::uniform_int_distribution<long> pauseUs(state.range(0) / 2, state.range(0) * 3 / 2);
        std::vector<double> roundTripsUs;
        long sent = 0;
        for (auto _ : state) {
            const auto start = Clock::now();
            client.send(request);
            ++sent;
            CountingClient::waitFor(client.results, sent);
            const auto end = Clock::time_point(Clock::duration(client.lastResultAt.load()));
            roundTripsUs.push_back(std::chrono::duration<double, std::micro>(end - start).count());
            CountingClient::waitFor(client.idles, sent);
            if (state.range(0) > 0) {
                state.PauseTiming();
                std::this_thread::sleep_for(std::chrono::microseconds(pauseUs(random)));
                state.ResumeTiming();
            }
        }
        state.counters["median_us"] = percentile(roundTripsUs, 0.5);
        state.counters["p99_us"] = percentile(roundTripsUs, 0.99);
    }
    server.stop();
}
void BM_RunSegmentRoundTrip(benchmark::State& state)
{
    measureRoundTrips(state, R"({"type":"run_segment","requestId":"bench","code":"return 1"})");
}
BENCHMARK(BM_RunSegmentRoundTrip)->Arg(0)->Arg(5000)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same path without the interpreter: what the transport and the
// worker's turn cost on their own.
void BM_PingRoundTrip(benchmark::State& state)
{
    measureRoundTrips(state, R"({"type":"ping","requestId":"bench","ts":1})");
}
BENCHMARK(BM_PingRoundTrip)->Arg(0)->Arg(5000)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// range(0): lines printed by one chunk.
void BM_ConsoleLinesToOneClient(benchmark::State& state)
{
    vova::RuntimeServer server(nullptr);
    server.start("127.0.0.1", 0);
    const long lines = state.range(0);
    {
        CountingClient client(server.boundPort());
        const std::string request = R"({"type":"run_segment","requestId":"flood","code":"for i = 1, )"
                                    + std::to_string(lines) + R"( do print(i) end"})";
        long runs = 0;
        for (auto _ : state) {
            client.send(request);
            ++runs;
            CountingClient::waitFor(client.idles, runs);
            // Lines already sent are still in flight behind "idle" only if
            // they were queued after it, which cannot happen: order is kept.
        }
        const double received = static_cast<double>(client.consoleLines.load());
        state.counters["lines_per_s"] = benchmark::Counter(received, benchmark::Counter::kIsRate);
        state.counters["dropped_share"] =
            1.0 - received / (static_cast<double>(lines) * static_cast<double>(state.iterations()));
    }
    server.stop();
}
BENCHMARK(BM_ConsoleLinesToOneClient)->Arg(100000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The share of one core the process spends while the runtime waits with no
// client, no clock and no metro (goal: under 0.1 %).
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_RuntimeIdleCpu(benchmark::State& state)
{
    vova::RuntimeServer server(nullptr);
    server.start("127.0.0.1", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // start-up settles
    double cpu = 0.0;
    double wall = 0.0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const auto wallStart = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        cpu += processCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(Clock::now() - wallStart).count();
    }
    state.counters["core_percent"] = 100.0 * cpu / wall;
    server.stop();
}
BENCHMARK(BM_RuntimeIdleCpu)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace runtime_server_bench
