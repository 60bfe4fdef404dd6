#pragma once
// A LuaRuntime on the in-memory host API and a clock moved by hand, with
// everything its sinks receive recorded.
#include "vova/LuaRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vova::test {

class ManualClock {
public:
    std::int64_t now() const { return nanos_.load(); }
    void advanceSeconds(double seconds) { nanos_ += static_cast<std::int64_t>(seconds * 1e9); }
    SteadyNanosSource source()
    {
        return [this] { return now(); };
    }

private:
    std::atomic<std::int64_t> nanos_{1'000'000'000};
};

struct ConsoleLine {
    std::string stream;
    std::string text;
};

class RuntimeFixture : public ::testing::Test {
protected:
    RuntimeFixture() { build(nullptr); }

    void build(std::unique_ptr<RuntimeHostApi> hostApi)
    {
        runtime_.reset();
        runtime_ = std::make_unique<LuaRuntime>(std::move(hostApi), clock.source());
        runtime_->setConsoleSink([this](const std::string& stream, const std::string& text) {
            console.push_back({stream, text});
        });
        runtime_->setErrorSink([this](const std::string& text) { errors.push_back(text); });
    }

    LuaRuntime& runtime() { return *runtime_; }

    // Runs code that must succeed.
    void run(const std::string& code)
    {
        const RunResult result = runtime_->runChunk(code, "test");
        ASSERT_TRUE(result.ok) << result.message << "\n" << result.traceback;
    }

    // The text of every console line of the stream "stdout", in order.
    std::vector<std::string> printed() const
    {
        std::vector<std::string> lines;
        for (const auto& line : console)
            if (line.stream == "stdout")
                lines.push_back(line.text);
        return lines;
    }

    // Evaluates one Lua expression and returns what print makes of it.
    std::string eval(const std::string& expression)
    {
        const std::size_t before = console.size();
        const RunResult result = runtime_->runChunk("print(" + expression + ")", "eval");
        if (!result.ok)
            return "error: " + result.message;
        if (console.size() != before + 1)
            return "<no single line>";
        return console.back().text;
    }

    void advanceAndPump(double seconds)
    {
        clock.advanceSeconds(seconds);
        runtime_->pumpSchedulers();
    }

    ManualClock clock;
    std::vector<ConsoleLine> console;
    std::vector<std::string> errors;

private:
    std::unique_ptr<LuaRuntime> runtime_;
};

} // namespace vova::test
