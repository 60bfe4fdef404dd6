// Construction and teardown (twice in one process, with and without a running
// message loop, as the wrapper's "Reset to default state" does) and the wrapper
// policies with their log lines.
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace processor_lifecycle_test {

using yemt::test::LogCapture;
using yemt::test::ProcessorHarness;
using yemt::test::ScopedEnv;
using Wrapper = juce::AudioProcessor::WrapperType;

// The processor's tests know no editor of the looper: JUCE's generic one
// stands in for what the plug-in hands in.
std::unique_ptr<YEMTProcessor> makeWithEditor()
{
    // The lambda is handed over at construction and given the processor when an editor is wanted.
    // The generic editor keeps a reference to that processor, so each test here destroys the
    // editor before the processor.
    return ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone, [](YEMTProcessor& processor) {
        return std::make_unique<juce::GenericAudioProcessorEditor>(processor);
    });
}

// rfind with start position 0 can match only at the front of the line, so this is a starts-with
// test. Lines such as "[lifecycle] prepareToPlay ..." or "[lifecycle] [vova] ..." are dropped, and
// the rest keep their order, which lets a caller compare both sequence and number.
std::vector<std::string> lifecycleLines(const LogCapture& log)
{
    std::vector<std::string> out;
    for (const auto& line : log.lines())
        if (line.rfind("[lifecycle] processor", 0) == 0)
            out.push_back(line);
    return out;
}

// Nothing dispatches messages in this test, so whatever the checks ask for has to be in place when
// the constructor returns, not after some posted callback.
TEST(ProcessorLifecycle, ConstructAndDestroyTwiceWithoutAMessageLoop)
{
    ProcessorHarness harness;
    // Capture starts before the first processor is made, because the first expected line comes
    // from its constructor.
    LogCapture log;
    // The processor is local to the loop body, so round 0 is torn down completely before round 1
    // constructs.
    for (int round = 0; round < 2; ++round) {
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
        EXPECT_TRUE(processor->isEngineReady());
        EXPECT_EQ(processor->getLoopCount(), 1);
        EXPECT_EQ(processor->getVoiceHandles().size(), 1u);
        EXPECT_TRUE(processor->getGridController().hasRuntime());
        // The first snapshot is published by the constructor and holds loop 1.
        const auto snapshot = processor->loadPublishedControlState();
        // ASSERT leaves the test on null, which keeps the dereference below from crashing the
        // whole run.
        ASSERT_NE(snapshot, nullptr);
        EXPECT_EQ(snapshot->loopStates.size(), 1);
    }
    // Two rounds of three lines. The comparison is exact: an extra line with the same prefix fails
    // it too, for example "processor dtor stopping vova runtime host", which the teardown test
    // expects after making an editor.
    const std::vector<std::string> expected = {
        "[lifecycle] processor ctor complete", "[lifecycle] processor dtor begin",
        "[lifecycle] processor dtor complete", "[lifecycle] processor ctor complete",
        "[lifecycle] processor dtor begin",    "[lifecycle] processor dtor complete"};
    EXPECT_EQ(lifecycleLines(log), expected);
}

// The callback is only queued at first and runs once runDispatchLoop is entered. The locals it
// captures by reference stay valid because this function waits in that loop until the callback has
// asked it to stop.
TEST(ProcessorLifecycle, ConstructAndDestroyTwiceInsideTheMessageLoop)
{
    ProcessorHarness harness;
    int rounds = 0;
    bool engineReadyEachTime = true;
    // The wrapper's reset deletes and recreates the processor from a menu
    // callback, i.e. from inside the running message loop.
    juce::MessageManager::callAsync([&] {
        for (int round = 0; round < 2; ++round) {
            auto processor = makeWithEditor();
            engineReadyEachTime = engineReadyEachTime && processor->isEngineReady();
            processor->prepareToPlay(48000.0, 512);
            std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
            EXPECT_NE(editor, nullptr);
            // The editor goes before releaseResources and before the processor it refers to, the
            // order in which a wrapper closes its window first.
            editor.reset();
            processor->releaseResources();
            ++rounds;
        }
        // Without this the dispatch loop would never return and the test would hang.
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    // The round count shows that the callback really ran. The flag below starts out true, so it
    // would also hold if nothing had happened.
    EXPECT_EQ(rounds, 2);
    EXPECT_TRUE(engineReadyEachTime);
}

// JUCE asks hasEditor before it makes one, and asserts that the two agree.
TEST(ProcessorLifecycle, TheEditorIsTheOneTheWrapperHandsIn)
{
    ProcessorHarness harness;
    // Made without an editor factory: hasEditor has to say no and the request has to yield null,
    // or JUCE's own assertion fires.
    auto bare = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_FALSE(bare->hasEditor());
    EXPECT_EQ(bare->createEditorIfNeeded(), nullptr);

    auto processor = makeWithEditor();
    EXPECT_TRUE(processor->hasEditor());
    // Unlike a direct createEditor call, this JUCE function also records the editor as the active
    // one, which getActiveEditor confirms below. The caller owns the raw pointer and deletes it
    // while the processor is still alive.
    auto* editor = processor->createEditorIfNeeded();
    EXPECT_NE(dynamic_cast<juce::GenericAudioProcessorEditor*>(editor), nullptr);
    EXPECT_EQ(processor->getActiveEditor(), editor);
    delete editor;
}

TEST(ProcessorLifecycle, PrepareToPlayKeepsTheEngineAt48kHz)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
    LogCapture log;
    // The device runs at 44.1 kHz with an unusual block of 480. The log shows the device's rate,
    // while the engine's own rate has to stay at 48000.
    processor->prepareToPlay(44100.0, 480);
    EXPECT_EQ(log.count("[lifecycle] prepareToPlay wrapper=standalone sampleRate=44100.000 block=480"), 1);
    EXPECT_EQ(processor->getEngine().engineSampleRate(), 48000.0);
    processor->releaseResources();
    EXPECT_EQ(log.count("[lifecycle] releaseResources wrapper=standalone"), 1);
    // Loops and control state survive a device restart.
    processor->prepareToPlay(48000.0, 256);
    EXPECT_EQ(processor->getLoopCount(), 1);
    EXPECT_EQ(processor->loadPublishedControlState()->loopStates.size(), 1);
}

TEST(ProcessorLifecycle, TeardownStopsTheRuntimeHostBeforeTheGridAndEngine)
{
    ProcessorHarness harness;
    LogCapture log;
    {
        auto processor = makeWithEditor();
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditor());
        // The host has to exist at this point, otherwise the destructor would have nothing to stop
        // and the order below could not be checked.
        EXPECT_TRUE(processor->hasVovaRuntimeHost());
        editor.reset();
        // Drops what construction and the editor logged, so the positions below refer to lines
        // written from here on, by the destructor.
        log.clear();
    }
    const auto lines = log.lines();
    // Gives the index of the first line equal to the text, or lines.size() if there is none. With
    // six lines a missing one yields 6, past every real index, so a comparison fails when its
    // left-hand line is missing.
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    ASSERT_LT(at("[lifecycle] processor dtor begin"), static_cast<long>(lines.size()));
    EXPECT_LT(at("[lifecycle] processor dtor begin"), at("[lifecycle] processor dtor stopping vova runtime host"));
    EXPECT_LT(at("[lifecycle] processor dtor stopping vova runtime host"),
              at("[lifecycle] [vova] stop requested (running=0)"));
    EXPECT_LT(at("[lifecycle] [vova] host destructor"), at("[lifecycle] processor dtor complete"));
}

TEST(WrapperPolicies, RuntimeAllowedByWrapperAndEnvironment)
{
    ProcessorHarness harness;
    // The rows give the rule: an undefined wrapper is refused even with "1", standalone needs no
    // variable, and a plug-in needs an accepted word. Case and surrounding blanks don't matter, as
    // " On " and "YES" show, but "2" is not taken as a yes.
    const struct {
        const char* name;
        Wrapper wrapper;
        const char* env; // null: unset
        bool allowed;
    } cases[] = {
        {"undefined", juce::AudioProcessor::wrapperType_Undefined, "1", false},
        {"standalone", juce::AudioProcessor::wrapperType_Standalone, nullptr, true},
        {"vst3 unset", juce::AudioProcessor::wrapperType_VST3, nullptr, false},
        {"vst3 empty", juce::AudioProcessor::wrapperType_VST3, "", false},
        {"vst3 ' On '", juce::AudioProcessor::wrapperType_VST3, " On ", true},
        {"vst3 yes", juce::AudioProcessor::wrapperType_VST3, "YES", true},
        {"vst3 2", juce::AudioProcessor::wrapperType_VST3, "2", false},
        {"au off", juce::AudioProcessor::wrapperType_AudioUnit, "off", false},
    };
    for (const auto& c : cases) {
        // Declared before the processor, so the variable is set before construction and outlives
        // the destructor, whenever the policy is read.
        const ScopedEnv env("YEMT_VOVA_RUNTIME_IN_PLUGIN", c.env);
        auto processor = ProcessorHarness::make(c.wrapper);
        EXPECT_EQ(processor->isVovaRuntimeAllowed(), c.allowed) << c.name;
    }
}

TEST(WrapperPolicies, RefusalsAreLoggedAndGiveNoAddress)
{
    ProcessorHarness harness;
    {
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Undefined);
        LogCapture log;
        processor->maybeStartVovaRuntime();
        EXPECT_EQ(log.count("[lifecycle] maybeStartVovaRuntime skipped: wrapper undefined"), 1);
        EXPECT_FALSE(processor->hasVovaRuntimeHost());
    }
    {
        // Set explicitly to a value the table above refuses, so the result doesn't depend on the
        // environment the tests are started from.
        const ScopedEnv env("YEMT_VOVA_RUNTIME_IN_PLUGIN", "2");
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_VST3);
        LogCapture log;
        EXPECT_EQ(processor->getRuntimeWebUiUrl(), "");
        EXPECT_EQ(log.count("[vova] runtime web UI unavailable: policy disabled for wrapper=vst3. "
                            "Set YEMT_VOVA_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers."),
                  1);
        // Asking for the address and starting the runtime log different texts, so one capture can
        // count both.
        processor->maybeStartVovaRuntime();
        EXPECT_EQ(log.count("[vova] runtime start skipped by policy (wrapper=vst3). "
                            "Set YEMT_VOVA_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers."),
                  1);
    }
}

TEST(WrapperPolicies, MicPermissionNoteOnlyOnceAndOnlyStandalone)
{
    ProcessorHarness harness;
    // Shared by both cases: the standalone one proves that this is the text really logged, which
    // gives the zero count for VST3 its meaning.
    const std::string line = "[lifecycle] mic permission request skipped: unsupported platform";
    {
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
        LogCapture log;
        processor->noteMicPermissionRequest();
        processor->noteMicPermissionRequest();
        EXPECT_EQ(log.count(line), 1);
    }
    {
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_VST3);
        LogCapture log;
        processor->noteMicPermissionRequest();
        EXPECT_EQ(log.count(line), 0);
    }
}

TEST(WrapperPolicies, StartupPresetAppliesOnceAndNotAfterARestore)
{
    ProcessorHarness harness;
    {
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
        LogCapture log;
        EXPECT_TRUE(processor->consumeStartupPresetAutoApply());
        // The first call uses up the permission. The single log line counted below covers both
        // calls, so the refused one must not log it again.
        EXPECT_FALSE(processor->consumeStartupPresetAutoApply());
        EXPECT_EQ(log.count("[lifecycle] startup_preset_auto_apply=1 wrapper=standalone resolved_wrapper=standalone"),
                  1);
    }
    {
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
        // Even a restore without any data counts as one, so the very first request is refused.
        processor->setStateInformation(nullptr, 0);
        EXPECT_FALSE(processor->consumeStartupPresetAutoApply());
    }
    {
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_VST3);
        EXPECT_FALSE(processor->consumeStartupPresetAutoApply());
    }
}

TEST(WrapperPolicies, WrapperNames)
{
    const struct {
        // An int rather than the enum, so that the table can hold 9, which lies past the named
        // wrappers and has to fall back to "undefined".
        int type;
        const char* name;
    } cases[] = {{0, "undefined"}, {1, "vst"},        {2, "vst3"},  {3, "au"},  {4, "auv3"},
                 {5, "aax"},       {6, "standalone"}, {7, "unity"}, {8, "lv2"}, {9, "undefined"}};
    for (const auto& c : cases)
        EXPECT_EQ(wrapperTypeNameOf(static_cast<Wrapper>(c.type)), c.name) << c.type;
}

TEST(ProcessorAccessors, LoopParametersOfUnknownLoopsAreEmpty)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Undefined);
    // A handle that belongs to no loop gives an empty optional, not default values that could pass
    // for a real loop's.
    EXPECT_FALSE(processor->getLoopParameters(yemt::VoiceHandle{5, 1}).has_value());
    const auto loop = processor->getVoiceHandles().at(0);
    const auto parameters = processor->getLoopParameters(loop);
    ASSERT_TRUE(parameters.has_value());
    // Loop 1: a 60 s window starting 10 s into its 80 s buffer, MIDI channel mode 1.
    EXPECT_NEAR(parameters->loopStartSeconds, 10.0, 1e-9);
    // The window runs from 10 s to 70 s, which leaves 10 s of the buffer on either side.
    EXPECT_NEAR(parameters->loopLengthSeconds, 60.0, 1e-9);
    EXPECT_EQ(static_cast<int>(parameters->midiChannelMode), 1);
    // Zero is never a valid loop number, so an empty result fails the comparison instead of
    // throwing.
    EXPECT_EQ(processor->getLoopNumber(loop).value_or(0), 1);
    EXPECT_EQ(processor->getGridStatus().text, "monome: disconnected");
}

TEST(ProcessorAccessors, PublishedVoiceHandlesFollowTheLoopNumbers)
{
    ProcessorHarness harness;
    auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Undefined);
    const auto first = processor->getVoiceHandles().at(0);
    // Loop 5 is made before loop 3 on purpose: creation order would list 1, 5, 3, and only sorting
    // by number gives the 1, 3, 5 checked below.
    const auto five = processor->createLoop(48000, nullptr, 0.5, std::nullopt, 5);
    const auto three = processor->createLoop(48000, nullptr, 0.5, std::nullopt, 3);
    ASSERT_TRUE(five && three);
    const auto handles = processor->getVoiceHandles();
    ASSERT_EQ(handles.size(), 3u);
    EXPECT_TRUE(yemt::loopIdEquals(handles[0], first));
    EXPECT_TRUE(yemt::loopIdEquals(handles[1], *three));
    EXPECT_TRUE(yemt::loopIdEquals(handles[2], *five));
    // The slots of loop 3 run through the other loops by number and skip loop 3 itself: slot 0 is
    // loop 1, slot 1 is loop 5, and slots from 2 on are empty.
    EXPECT_EQ(processor->getInputSlotLoopNumber(*three, 0).value_or(0), 1);
    EXPECT_EQ(processor->getInputSlotLoopNumber(*three, 1).value_or(0), 5);
    EXPECT_FALSE(processor->getInputSlotLoopNumber(*three, 2).has_value());
    EXPECT_FALSE(processor->getInputSlotLoopNumber(*three, 15).has_value());

    // Each row breaks one rule only. The first leaves the number to the processor, so the zero
    // frames alone are to blame; 0 and 17 are out of range, and 5 is in range but taken.
    const struct {
        std::uint32_t frames;
        std::optional<int> number;
        const char* status;
    } refusals[] = {{0, std::nullopt, "required-frames-zero"},
                    {48000, 0, "invalid-loop-number"},
                    {48000, 17, "invalid-loop-number"},
                    {48000, 5, "loop-number-in-use"}};
    for (const auto& r : refusals) {
        // Fresh for each row: two neighbouring rows expect the same text, and a leftover from the
        // first would hide a missing status in the second.
        juce::String status;
        EXPECT_FALSE(processor->createLoop(r.frames, &status, 1.0, std::nullopt, r.number).has_value()) << r.status;
        EXPECT_EQ(status, r.status);
    }
    // Refused calls must leave nothing behind: still loops 1, 3 and 5.
    EXPECT_EQ(processor->getVoiceHandles().size(), 3u);
}

TEST(ProcessorAccessors, GridStatusNamesTheOwnerOfTheGrid)
{
    ProcessorHarness harness;
    auto first = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
    // Both have to be alive together, and the order of construction decides which one owns the
    // grid.
    auto second = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
    // No grid is attached here: the owner is disconnected, the other one is told
    // that another instance owns the grid.
    EXPECT_EQ(first->getGridStatus().text, "monome: disconnected");
    EXPECT_EQ(second->getGridStatus().text, "monome: owned by another instance");
    EXPECT_FALSE(second->getGridStatus().connected);
    // Once the owner is gone, the next processor gets the grid.
    first.reset();
    second.reset();
    auto third = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_EQ(third->getGridStatus().text, "monome: disconnected");
}

TEST(ProcessorAccessors, TheObjectIsAlignedTo64Bytes)
{
    static_assert(alignof(YEMTProcessor) == 64, "the type carries the alignment");
    ProcessorHarness harness;
    // One object would prove little: an address aligned to only 16 bytes can be a multiple of 64
    // by chance, as 0x1040 is and 0x1050 is not.
    for (int i = 0; i < 3; ++i) {
        // Held and deleted through the JUCE base class, as a wrapper does. Its virtual destructor
        // makes sure that the derived type is destroyed and its aligned memory released correctly.
        std::unique_ptr<juce::AudioProcessor> processor(YEMTProcessor::createForWrapper({}).release());
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(processor.get()) % 64, 0u);
    }
}

} // namespace processor_lifecycle_test
