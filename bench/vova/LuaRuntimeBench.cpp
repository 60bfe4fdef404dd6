// Interpreter costs that a performer feels: building a fresh runtime (the
// "reset_vm" wait), running one line of code, and completing in a long
// document on every keystroke. Figures are wall time per operation; the
// ratio to its budget is reported as "budget_share" (1.0 = the whole budget).
#include "vova/LuaRuntime.h"

#include <benchmark/benchmark.h>

#include <string>

namespace LuaRuntimeBench {

void reportBudgetShare(benchmark::State& state, double budgetSeconds)
{
    // Seconds per iteration divided by the budget, as a rate counter inverted.
    state.counters["budget_share"] =
        benchmark::Counter(budgetSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FreshRuntimeWithEveryModule(benchmark::State& state)
{
    for (auto _ : state) {
        vova::LuaRuntime runtime;
        benchmark::DoNotOptimize(runtime.luaStackTop());
    }
    reportBudgetShare(state, 0.020);
}
BENCHMARK(BM_FreshRuntimeWithEveryModule)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RunOneLineChunk(benchmark::State& state)
{
    vova::LuaRuntime runtime;
    const std::string line = "o.set(1, {db = -6, pan = 0.25})";
    runtime.runChunk("o.create()", "setup");
    for (auto _ : state) {
        const vova::RunResult result = runtime.runChunk(line, "run_segment");
        benchmark::DoNotOptimize(result.ok);
    }
    reportBudgetShare(state, 100e-6);
}
BENCHMARK(BM_RunOneLineChunk)->Unit(benchmark::kMicrosecond)->UseRealTime();

std::string tenThousandLineDocument()
{
    std::string code;
    for (int i = 0; i < 10000; ++i) {
        if (i % 50 == 0)
            code += "local m" + std::to_string(i) + " = musicutil.generate_scale\n";
        else
            code += "  o.set(" + std::to_string(i % 16 + 1) + ", {db = -" + std::to_string(i % 20) + "}) -- bar\n";
    }
    return code + "local s = string\ns.fo";
}

void BM_CompleteInTenThousandLines(benchmark::State& state)
{
    vova::LuaRuntime runtime;
    vova::CompletionRequest request;
    request.code = tenThousandLineDocument();
    request.line = 10002;
    request.column = 5;
    std::size_t items = 0;
    for (auto _ : state) {
        items = runtime.complete(request).size();
        benchmark::DoNotOptimize(items);
    }
    state.counters["items"] = static_cast<double>(items);
    reportBudgetShare(state, 0.005);
}
BENCHMARK(BM_CompleteInTenThousandLines)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace LuaRuntimeBench
