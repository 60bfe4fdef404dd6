// A script and the window's keys at once, as a musician live-codes while
// playing: the script makes loops and sets, reads and deletes each of them
// (its calls carried onto the message thread as the runtime carries them),
// while the window's N, C and V keys make and copy loops and the audio thread
// renders, once through the host API and once through the runtime's
// WebSocket with clocks, metros and copies. A loop id the script was given
// stays valid until the script deletes that loop: no call on it fails with
// "invalid loop_id".
#include "editor/YEMTEditor.h"
#include "processor/bridges/JuceRuntimeHostApi.h"
#include "tests/processor/support/LogCapture.h"
#include "tests/processor/support/PlayerCallback.h"
#include "tests/processor/support/ProcessorHarness.h"
#include "tests/support/BuildScale.h"
#include "tests/support/HangLimit.h"
#include "tests/web/support/RawSocket.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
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

// The same through the runtime a musician reaches from the browser: a
// WebSocket client runs a script whose clock makes, sets, copies and deletes
// loops while a metro reads and sets every loop the script holds, as the
// window's N, C and V keys act through the editor and the audio renders. No
// call on a loop the script made and has not deleted fails with
// "invalid loop_id".
TEST(ScriptAndKeys, AScriptsClocksAndMetrosKeepTheirLoopIdsThroughTheWebSocketWhileTheKeysAct)
{
    ProcessorHarness harness;
    const std::string basePort = std::to_string(20000 + getpid() % 20000);
    const ScopedEnv port{"YEMT_VOVA_RUNTIME_PORT", basePort.c_str()};
    auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
    processor->prepareToPlay(48000.0, 256);
    auto editor = std::make_unique<YEMTEditor>(*processor);
    const int runtimePort = processor->getRuntimeWebUiUrl().fromLastOccurrenceOf(":", false, false).getIntValue();
    ASSERT_GT(runtimePort, 0);
    RunningCallback audio(*processor, 256);

    // Each copy moves a loop's 80 s buffer: a few seconds apiece where
    // ThreadSanitizer checks every byte.
    const int rounds = static_cast<int>(scaledToBuild(20.0, 2.0));
    const std::string script = "local rounds = " + std::to_string(rounds) + R"(
local mine, made, copied = {}, 0, 0
local function note(what, ok, err)
  if not ok and err == "invalid loop_id" then print("FAULT " .. what) end
end
metro.event.tick = function(number, stage)
  for id in pairs(mine) do
    note("metro o.get", o.get(id))
    note("metro o.set", o.set(id, {pan = (stage % 10) / 10}))
  end
end
metro.start(1, 0.01, 0, 0)
clock.run(function()
  for round = 1, rounds do
    local id = o.create({seconds = 1})
    if id then
      made = made + 1
      mine[id] = true
      for step = 1, 5 do
        note("o.set", o.set(id, {db = -6 - step}))
        clock.sleep(0.01)
      end
      local copy, err = o.duplicate(id)
      note("o.duplicate", copy, err)
      if copy then
        copied = copied + 1
        note("o.delete of the copy", o.delete(copy))
      end
      mine[id] = nil
      note("o.delete", o.delete(id))
    else
      clock.sleep(0.02)
    end
  end
  metro.stop(1)
  print("DONE " .. made .. " " .. copied)
end)
)";
    std::atomic<bool> clientDone{false};
    std::vector<std::string> texts;
    std::thread client([&] {
        RawWebSocket socket;
        if (socket.connect(runtimePort)) {
            socket.sendText(nlohmann::json{{"type", "run_segment"}, {"requestId", "soak"}, {"code", script}}.dump());
            texts = socket.readTextsUntil(
                [](const std::vector<std::string>& all) {
                    for (const auto& text : all)
                        if (text.find("\"DONE") != std::string::npos || text.find("\"error\"") != std::string::npos)
                            return true;
                    return false;
                },
                kHangLimit);
        }
        clientDone = true;
    });

    // The message thread: the scripts' calls, the keys, and the keys' loops
    // deleted again (as the delete hold would) so that numbers stay free.
    const char keys[] = {'n', 'c', 'v'};
    for (int turn = 0; !clientDone.load(); ++turn) {
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        editor->keyPressed(juce::KeyPress(keys[turn % 3], {}, static_cast<juce::juce_wchar>(keys[turn % 3])));
        if (processor->getLoopCount() > 12)
            if (const auto selected = editor->getSelectedLoopId())
                processor->deleteLoop(*selected);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client.join();
    audio.stop();
    bool done = false;
    for (const auto& text : texts) {
        const auto message = nlohmann::json::parse(text, nullptr, false);
        const auto said = message.value("text", std::string());
        if (said.rfind("DONE ", 0) == 0) {
            done = true;
            int made = 0, copied = 0;
            std::sscanf(said.c_str(), "DONE %d %d", &made, &copied);
            // Most rounds find a free loop number and copy their loop.
            EXPECT_GT(made, rounds / 2) << said;
            EXPECT_GT(copied, 0) << said;
        }
        EXPECT_EQ(said.rfind("FAULT", 0), std::string::npos) << said;
        EXPECT_NE(message.value("type", ""), "error") << text;
    }
    EXPECT_TRUE(done) << "the script did not end";
}

} // namespace script_keys_concurrency_test
