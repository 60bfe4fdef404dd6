// A script and the window's keys at once, as a musician live-codes while
// playing: the script makes loops and sets, reads and deletes each of them
// (its calls carried onto the message thread as the runtime carries them),
// while the window's N, C and V keys make and copy loops and the audio thread
// renders. A loop id the script was given stays valid until the script
// deletes that loop: no call on it fails with "invalid loop_id".
#include "editor/YEMTEditor.h"
#include "processor/bridges/JuceRuntimeHostApi.h"
#include "tests/processor/support/PlayerCallback.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/BuildScale.h"
#include "tests/support/HangLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace script_keys_concurrency_test {

using namespace yemt::test;

TEST(ScriptAndKeys, AScriptsLoopIdsStayValidWhileTheKeysMakeAndCopyLoops)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::makePrepared(256);
    auto editor = std::make_unique<YEMTEditor>(*processor);
    auto carrier = std::make_shared<RuntimeCallCarrier>();
    JuceRuntimeHostApi api(*processor, carrier);
    RunningCallback audio(*processor, 256);

    const int rounds = static_cast<int>(scaledToBuild(60.0, 15.0));
    std::atomic<bool> scriptDone{false};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    int made = 0;
    std::thread script([&] {
        const auto failed = [&](const std::string& what, const std::string& error) {
            const std::lock_guard<std::mutex> hold(failuresLock);
            failures.push_back(what + ": " + error);
        };
        for (int round = 0; round < rounds; ++round) {
            vova::LoopCreateOptions options;
            options.seconds = 1.0;
            const auto created = api.createLoop(options);
            if (!created.ok)
                continue; // every loop number taken by the keys' loops for now
            ++made;
            const auto id = created.loopId;
            for (int step = 0; step < 20; ++step) {
                vova::LoopPatch patch;
                patch.db = -6.0 - step % 3;
                if (const auto set = api.setLoop(id, patch); !set.ok)
                    failed("o.set", set.error);
                if (const auto got = api.getLoop(id); !got.ok)
                    failed("o.get", got.error);
                const auto listed = api.listLoops();
                if (std::find(listed.loopIds.begin(), listed.loopIds.end(), id) == listed.loopIds.end())
                    failed("o.list", "the loop is missing");
            }
            if (const auto deleted = api.deleteLoop(id); !deleted.ok)
                failed("o.delete", deleted.error);
        }
        scriptDone = true;
    });

    // The message thread: the scripts' calls, the keys, and the keys' loops
    // deleted again (as the delete hold would) so that numbers stay free.
    const auto press = [&](char key) {
        editor->keyPressed(juce::KeyPress(key, {}, static_cast<juce::juce_wchar>(key)));
    };
    const char keys[] = {'n', 'c', 'v'};
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    for (int turn = 0; !scriptDone.load() && std::chrono::steady_clock::now() < deadline; ++turn) {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        press(keys[turn % 3]);
        if (processor->getLoopCount() > 12)
            if (const auto selected = editor->getSelectedLoopId())
                processor->deleteLoop(*selected);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (!scriptDone.load() && std::chrono::steady_clock::now() < deadline)
        juce::dispatchNextMessageOnSystemQueue(true);
    script.join();
    audio.stop();
    EXPECT_GT(made, rounds / 2);
    for (const auto& failure : failures)
        ADD_FAILURE() << failure;
}

} // namespace script_keys_concurrency_test
