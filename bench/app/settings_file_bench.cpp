// Opening the stand-alone app's settings file before its window can show, with
// a saved state of 0, 35 and 491 MB (the text in the file is 4/3 of that):
// this program's reader, which leaves the state's value in the file, beside
// JUCE's properties file, which parses all of it (Arg 1). "file_mb" is the
// file's size. The file is in the page cache, as after a recent session.
// Then a file of many small settings (Arg 0), as a damaged or hostile file
// may hold: JUCE stores each one by looking it up among all before it, so its
// time grows with the square of their number (Arg 1 = 1); this program's
// reader loads up to 4096 and refuses a file of more before it stores any.
#include "app/SettingsFileState.h"
#include "processor/state/StateBase64.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <random>
#include <string>

namespace settings_file_bench {

juce::File settingsWithState(std::size_t stateBytes)
{
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("yemt-settings-bench-" + juce::String(stateBytes >> 20) + ".settings");
    if (file.existsAsFile())
        return file;
    std::string text;
    if (stateBytes > 0) {
        juce::MemoryBlock chunk(stateBytes);
        std::mt19937 random(3);
        for (std::size_t i = 0; i < stateBytes; i += 4096)
            chunk[i] = static_cast<char>(random());
        text = "  <VALUE name=\"filterState\" val=\"" + yemt::encodeStateBase64(chunk.getData(), stateBytes) + "\"/>\n";
    }
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n"
                            "  <VALUE name=\"audioSetup\">\n    <DEVICESETUP deviceType=\"JACK\"/>\n  </VALUE>\n"
                            "  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n"
                            + text + "  <VALUE name=\"windowX\" val=\"10\"/>\n</PROPERTIES>\n";
    file.replaceWithData(xml.data(), xml.size());
    return file;
}

// Opens the file as the app would (or as JUCE's properties file does).
void open(const juce::File& file, bool withJuce)
{
    if (withJuce) {
        juce::PropertiesFile::Options options;
        options.doNotSave = true;
        juce::PropertiesFile settings(file, options);
        benchmark::DoNotOptimize(settings.getValue("windowX"));
    } else {
        yemt::SettingsFile settings(file);
        benchmark::DoNotOptimize(settings.getValue("windowX"));
    }
}

void BM_SettingsFileOpen(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto file = settingsWithState(static_cast<std::size_t>(state.range(0)) << 20);
    const bool withJuce = state.range(1) != 0;
    for (auto _ : state)
        open(file, withJuce);
    state.counters["file_mb"] = static_cast<double>(file.getSize()) / (1 << 20);
}

juce::File settingsWithEntries(int count)
{
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("yemt-settings-bench-entries-" + juce::String(count) + ".settings");
    if (file.existsAsFile())
        return file;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";
    for (int i = 0; i < count; ++i)
        xml += "  <VALUE name=\"key" + std::to_string(i) + "\" val=\"" + std::to_string(i) + "\"/>\n";
    xml += "</PROPERTIES>\n";
    file.replaceWithData(xml.data(), xml.size());
    return file;
}

void BM_SettingsFileManySettings(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto file = settingsWithEntries(static_cast<int>(state.range(0)));
    const bool withJuce = state.range(1) != 0;
    for (auto _ : state)
        open(file, withJuce);
    state.counters["file_mb"] = static_cast<double>(file.getSize()) / (1 << 20);
}

BENCHMARK(BM_SettingsFileManySettings)
    ->Args({4000, 0})
    ->Args({25000, 0})
    ->Args({200000, 0})
    ->Args({4000, 1})
    ->Args({25000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK(BM_SettingsFileOpen)
    ->Args({0, 0})
    ->Args({35, 0})
    ->Args({491, 0})
    ->Args({491, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace settings_file_bench
