// Sound regression: renders the first two seconds of every engine benchmark
// scenario (bench/engine/EngineScenes.h, bench/engine/ReverbBusScene.h) and compares them with the fingerprints
// stored in tests/engine/sound_fingerprints.txt: the exact hash of the samples as
// 32-bit floats, and the RMS and peak of each channel within a small tolerance (the
// statistics say how far a changed sound moved). A change that alters the sound of
// any scenario fails here.
//
// When a change alters the sound on purpose, store the new fingerprints and commit
// the file with the change, saying in the message which scenarios changed and why:
//
//   YEMT_UPDATE_SOUND_FINGERPRINTS=1 build/tests/engine/engine_sound_fingerprint_test
//
// rewrites the file in the source tree (and still reports every difference it saw).

#include "bench/engine/EngineScenes.h"
#include "bench/engine/ReverbBusScene.h"
#include "tests/support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace yemt {
namespace sound_fingerprint_test {

struct Stored {
    uint64_t hash = 0;
    double rmsLeft = 0.0, rmsRight = 0.0, peakLeft = 0.0, peakRight = 0.0;
};

struct Scenario {
    std::string name;
    std::function<bench::SoundPrint()> render;
};

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> list;
    auto loopScene = [&](const char* name, scenes::Load load, uint32_t block) {
        list.push_back({std::string(name) + "/" + std::to_string(block), [load, block] {
                            auto scene = std::make_unique<scenes::LoopScene>(block, load);
                            return scene->renderTwoSeconds();
                        }});
    };
    loopScene("SixteenLoopsStopped", scenes::Load::Stopped, 256);
    for (uint32_t block : {32u, 256u, 1024u}) {
        loopScene("SixteenLoopsPlaying", scenes::Load::Playing, block);
        loopScene("SixteenLoopsEightOverdubbing", scenes::Load::Overdubbing, block);
        loopScene("SixteenLoopsFullScenario", scenes::Load::Full, block);
    }
    for (uint32_t notes : {0u, 16u, 128u})
        list.push_back({"OneLoopNoteHeads/" + std::to_string(notes), [notes] {
                            auto scene = std::make_unique<scenes::NoteScene>(1, notes);
                            return scene->renderTwoSeconds();
                        }});
    list.push_back({"SixteenLoopsSixteenNoteHeads", [] {
                        auto scene = std::make_unique<scenes::NoteScene>(16, 16);
                        return scene->renderTwoSeconds();
                    }});
    for (const auto& bus : {std::pair<uint32_t, int>{32, 100}, {256, 100}, {1024, 100}, {256, 0}})
        list.push_back({"ReverbBus/" + std::to_string(bus.first) + "/shimmer" + std::to_string(bus.second), [bus] {
                            auto scene = std::make_unique<scenes::BusScene>(bus.first, double(bus.second));
                            return scene->renderTwoSeconds();
                        }});
    return list;
}

const std::string kStorePath = std::string(yemt::test::sourceFolder()) + "/tests/engine/sound_fingerprints.txt";

std::map<std::string, Stored> readStore()
{
    std::map<std::string, Stored> stored;
    std::ifstream in(kStorePath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, hash;
        Stored s;
        if (fields >> name >> hash >> s.rmsLeft >> s.rmsRight >> s.peakLeft >> s.peakRight) {
            s.hash = std::strtoull(hash.c_str(), nullptr, 16);
            stored[name] = s;
        }
    }
    return stored;
}

bool closeTo(double stored, double now)
{
    return std::fabs(stored - now) <= 1e-6 + 1e-4 * std::fabs(stored);
}

TEST(SoundFingerprint, EveryEngineScenarioSoundsAsStored)
{
    const std::map<std::string, Stored> stored = readStore();
    const char* update = std::getenv("YEMT_UPDATE_SOUND_FINGERPRINTS");
    const bool updating = update != nullptr && update[0] != '\0' && update[0] != '0';
    std::ostringstream file;
    file << "# Sound fingerprints of the engine benchmark scenarios (first two seconds):\n"
         << "# name, FNV-1a hash of the interleaved 32-bit float samples, RMS left and right, peak left and right.\n"
         << "# Written by tests/engine/sound_fingerprint_test.cpp; see its header before changing.\n";
    for (const Scenario& scenario : scenarios()) {
        const bench::SoundPrint p = scenario.render();
        char line[256];
        std::snprintf(line, sizeof line, "%s %016llx %.9g %.9g %.9g %.9g\n", scenario.name.c_str(),
                      static_cast<unsigned long long>(p.hash.value()), p.left.rms(), p.right.rms(), p.left.peak,
                      p.right.peak);
        file << line;
        const auto it = stored.find(scenario.name);
        if (it == stored.end()) {
            ADD_FAILURE() << scenario.name << " has no stored fingerprint; now: " << line;
            continue;
        }
        const Stored& s = it->second;
        const bool statsMatch = closeTo(s.rmsLeft, p.left.rms()) && closeTo(s.rmsRight, p.right.rms())
                                && closeTo(s.peakLeft, p.left.peak) && closeTo(s.peakRight, p.right.peak);
        EXPECT_TRUE(statsMatch) << scenario.name << " sounds different: stored RMS " << s.rmsLeft << " / " << s.rmsRight
                                << ", peak " << s.peakLeft << " / " << s.peakRight << "; now " << line;
        EXPECT_EQ(s.hash, p.hash.value()) << scenario.name << " changed its samples (statistics "
                                          << (statsMatch ? "within" : "outside") << " tolerance); now " << line;
    }
    if (updating) {
        std::ofstream out(kStorePath);
        out << file.str();
        ASSERT_TRUE(out.good()) << "could not write " << kStorePath;
        std::printf("stored %s\n", kStorePath.c_str());
    }
}

} // namespace sound_fingerprint_test
} // namespace yemt
