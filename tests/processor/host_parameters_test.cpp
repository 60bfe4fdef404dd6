// The 47 host parameters: ids, order, ranges and defaults as the host sees them,
// the accessors' clamping, and how a change reaches the active loop.
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace host_parameters_test {

using yemt::test::BlockRunner;
using yemt::test::ProcessorHarness;
using yemt::test::runUntilPublished;

// Compares a freshly built processor's parameter list, accessors and bus answers with literal
// tables, then follows values into a running loop. The plain tests need no audio; the
// fixture-based ones set a host parameter, run blocks until the control state is published, and
// read the loop's values from that snapshot. Order matters there: a block must take the active
// loop before a change counts for it, because the block that switches loops only records the host
// values. Parameters are addressed by host index throughout, which is not the same number as the
// control id.
struct Expected {
    const char* id;
    const char* name;
    float min, max, interval, def;
};

// The parameter list hosts and stored sessions know, in host order.
const Expected kExpected[] = {
    {"loop_pan", "Pan", -1, 1, 0.001f, 0},
    {"loop_volume_db", "Volume", -160, 12, 0.01f, 0},
    {"loop_start_seconds", "Start", 0, 60, 0.0001f, 0},
    {"loop_length_seconds", "Length", 0.005f, 60, 0.0001f, 60},
    {"loop_record_new", "Record New", 0, 1, 0.001f, 1},
    {"loop_record_keep", "Record Keep", 0, 1, 0.001f, 1},
    {"loop_reverb_send", "Reverb", 0, 1, 0.001f, 0},
    {"loop_rate", "Rate", -4, 4, 0.0001f, 1},
    {"loop_tape_bias", "Tape Bias", -2, 2, 0.001f, 0},
    {"loop_tape_gain", "Tape Gain", 0, 16, 0.001f, 0},
    {"loop_bass_freq", "Bass Freq", 24, 60, 1, 36},
    {"loop_bass_boost", "Bass Boost", 0, 24, 0.01f, 0},
    {"loop_bass_q", "Bass Q", 0.25f, 4, 0.001f, 0.70710677f},
    {"loop_post_lpf_hz", "Post LPF", 20, 18000, 0.1f, 18000},
    {"loop_post_lpf_q", "Post LPF Q", 0, 1, 0.001f, 0.70710677f},
    {"loop_post_hpf_hz", "Post HPF", 20, 18000, 0.1f, 10},
    {"loop_post_hpf_q", "Post HPF Q", 0, 1, 0.001f, 0.70710677f},
    {"loop_note_attack", "Note Attack", 0, 20, 0.001f, 2},
    {"loop_note_decay", "Note Decay", 0, 20, 0.001f, 0.05f},
    {"loop_note_sustain", "Note Sustain", 0, 1, 0.001f, 1},
    {"loop_note_release", "Note Release", 0, 20, 0.001f, 2},
    {"loop_note_start_percent", "Note Start %", 0, 100, 0.01f, 0},
    {"loop_fade_time_seconds", "Fade Time", 0, 10, 0.001f, 0.1f},
    {"loop_tape_stop_mode", "Tape Stop", 0, 3, 1, 0},
    {"loop_daw_sync_enabled", "DAW Sync", 0, 1, 1, 0},
    {"loop_midi_channel_mode", "MIDI CH", 0, 17, 1, 0},
    {"loop_note_mode", "Note Mode", 0, 1, 1, 0},
    {"loop_record_mode", "Record Mode", 0, 1, 1, 0},
};

// The 47 indices come in three runs: the table covers 0 to 27, the input slots 28 to 42, and four
// single checks 43 to 46. Inserting a parameter in the middle shifts each later index and fails
// here.
TEST(HostParameters, FortySevenParametersInTheirFixedOrder)
{
    ProcessorHarness harness;
    const auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Undefined);
    const auto& list = processor->getParameters();
    ASSERT_EQ(list.size(), 47);

    // The ASSERT inside returns from the lambda only, so an index with the wrong parameter type
    // skips its own remaining checks while the other indices are still compared.
    const auto check = [&](int index, const juce::String& id, const juce::String& name, float min, float max,
                           float interval, float def) {
        // Even the switch-like parameters, such as "loop_daw_sync_enabled", must be float
        // parameters; their interval of 1 is what makes them step. Another parameter class gives a
        // null pointer here.
        auto* p = dynamic_cast<juce::AudioParameterFloat*>(list[index]);
        ASSERT_NE(p, nullptr) << index;
        EXPECT_EQ(p->getParameterID(), id) << index;
        EXPECT_EQ(p->getName(100), name) << index;
        EXPECT_EQ(p->getVersionHint(), 1) << index;
        const auto& range = p->getNormalisableRange();
        EXPECT_EQ(range.start, min) << id;
        EXPECT_EQ(range.end, max) << id;
        EXPECT_EQ(range.interval, interval) << id;
        EXPECT_EQ(range.skew, 1.0f) << id;
        // The stored value right after construction is the default as given,
        // also where it lies outside the range.
        EXPECT_EQ(p->get(), def) << id;
        // The processor's accessor must agree with the parameter object, including for
        // "loop_post_hpf_hz": its default of 10 lies below its range start of 20, so an accessor
        // that clamped on reading would return 20 and fail.
        EXPECT_EQ(processor->getParameterValue(static_cast<std::uint8_t>(index)), def) << id;
    };
    // The bound is the number of rows in kExpected and must grow with the table; a row's position
    // is its host index.
    for (int i = 0; i < 28; ++i) {
        const auto& e = kExpected[i];
        check(i, e.id, e.name, e.min, e.max, e.interval, e.def);
    }
    // Slot 1 lands on index 28 and slot 15 on 42, so the id carries the slot number while the
    // index is 27 higher.
    for (int slot = 1; slot <= 15; ++slot)
        check(27 + slot, "loop_input_slot_" + juce::String(slot), "Input Loop " + juce::String(slot), 0, 100, 0.01f, 0);
    check(43, "loop_reset_every_seconds", "Reset Every", 0, 60, 0.0001f, 0);
    check(44, "loop_reset_to_percent", "Reset To", 0, 100, 0.01f, 0);
    check(45, "loop_record_keep_freq", "Record Keep Freq", 0, 20000, 0.1f, 0);
    check(46, "loop_input_live", "Input Live", 0, 100, 0.01f, 100);
}

// The first 24 entries are a permutation of 0 to 23: host index 2, the loop start, drives control
// id 5, and index 22, the fade time, drives id 7. From 24 on, index and id are equal. Code that
// mixes the two numberings would still work for pan, volume and the later parameters, and go wrong
// in between.
TEST(HostParameters, EachIndexDrivesTheControlValueHostsKnowItFor)
{
    // Host order: the first 24 in an order of their own, then the same numbers.
    const int controlIdOfHostIndex[yemt::kHostParameterCount] = {
        0,  1,  5,  4,  3,  2,  8,  6,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 7, 9,
        24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46};
    for (int index = 0; index < yemt::kHostParameterCount; ++index)
        EXPECT_EQ(yemt::hostParameterToControlParamId(index), controlIdOfHostIndex[index]) << index;
    // Both sides of the valid range answer -1, so the count itself is already out of range.
    EXPECT_EQ(yemt::hostParameterToControlParamId(-1), -1);
    EXPECT_EQ(yemt::hostParameterToControlParamId(yemt::kHostParameterCount), -1);
}

TEST(HostParameters, AccessorsClampAndIgnoreUnknownIndices)
{
    ProcessorHarness harness;
    const auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Undefined);
    // Values beyond either end stop at the nearest limit: -500 dB becomes -160, and a pan of 7
    // becomes 1.
    processor->setParameterValue(1, -500.0);
    EXPECT_EQ(processor->getVolumeParameterValue(), -160.0f);
    processor->setParameterValue(0, 7.0);
    EXPECT_EQ(processor->getPanParameterValue(), 1.0f);
    // Values travel through the parameters' normalised 0..1 form.
    processor->setPanAndVolumeParameters(-0.25, 6.0);
    // A pan of -0.25 is stored as (-0.25 + 1) / 2 = 0.375 and 6 dB as 166 / 172, about 0.965.
    // Converting back can round, hence the tolerances, while the range ends above compare exactly.
    EXPECT_NEAR(processor->getPanParameterValue(), -0.25f, 1e-5);
    EXPECT_NEAR(processor->getVolumeParameterValue(), 6.0f, 1e-4);
    processor->setParameterValue(47, 1.0); // nothing happens
    // Reading an unknown index gives 0 instead of failing. Index 47 is the first one past the end
    // and also shows that the write just above left nothing behind.
    EXPECT_EQ(processor->getParameterValue(60), 0.0f);
    EXPECT_EQ(processor->getParameterValue(47), 0.0f);
    processor->beginParameterGesture(200); // nothing happens
    processor->endParameterGesture(200);
}

TEST(HostParameters, FixedAnswersAndBusLayouts)
{
    ProcessorHarness harness;
    const auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Undefined);
    EXPECT_EQ(processor->getName(), "YEMT");
    EXPECT_EQ(processor->getNumPrograms(), 1);
    EXPECT_EQ(processor->getProgramName(0), "");
    EXPECT_TRUE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_EQ(processor->getTailLengthSeconds(), 0.0);

    using Set = juce::AudioChannelSet;
    // Only equal input and output sets of one or two channels are accepted. Quadraphonic fails
    // although both sides match, and mono to stereo fails although each set is fine alone. A
    // default-constructed set has no channels, which stands for a disabled bus.
    const struct {
        const char* name;
        Set in, out;
        bool supported;
    } cases[] = {
        {"stereo in, stereo out", Set::stereo(), Set::stereo(), true},
        {"mono in, mono out", Set::mono(), Set::mono(), true},
        {"mono in, stereo out", Set::mono(), Set::stereo(), false},
        {"quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false},
        {"no input, stereo out", Set(), Set::stereo(), false},
    };
    for (const auto& c : cases) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(processor->isBusesLayoutSupported(layout), c.supported) << c.name;
    }
}

class ActiveLoopParameters : public ::testing::Test {
protected:
    // Leaves one prepared loop active and its state published, so that each test starts with the
    // host values already recorded. A change made afterwards then counts as a change for this
    // loop.
    void SetUp() override
    {
        processor = ProcessorHarness::makePrepared();
        const auto handles = processor->getVoiceHandles();
        ASSERT_EQ(handles.size(), 1u);
        loop = handles[0];
        processor->setActiveLoop({loop, true});
        runner.run(*processor); // takes the active loop and the host values
        // One block takes the active loop, but it need not publish; the tests read published
        // state, so blocks run until a publication has happened.
        runUntilPublished(*processor, runner);
    }

    // Returns a copy of the latest snapshot. A missing state fails the test but still gives a
    // default object, so the caller's comparisons can go on without reading an empty optional.
    YEMTProcessor::LoopControlState published() const
    {
        const auto state = processor->getPublishedLoopControlState(loop);
        EXPECT_TRUE(state.has_value());
        return state.value_or(YEMTProcessor::LoopControlState{});
    }

    // Declared first, so it is built before the processor and destroyed after it.
    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor;
    yemt::VoiceHandle loop;
    BlockRunner runner{256};
};

TEST_F(ActiveLoopParameters, AChangeReachesTheActiveLoopOnTheNextBlock)
{
    const auto active = processor->getPublishedActiveLoop();
    EXPECT_TRUE(active.valid);
    EXPECT_TRUE(yemt::loopIdEquals(active.id, loop));

    processor->setParameterValue(0, 0.5);  // pan
    processor->setParameterValue(7, -2.0); // rate
    // Length is host index 3, though its control id is 4; the setter takes the host index.
    processor->setParameterValue(3, 12.0); // length
    runUntilPublished(*processor, runner);
    const auto state = published();
    EXPECT_NEAR(state.pan, 0.5, 1e-5);
    EXPECT_NEAR(state.playbackRate, -2.0, 1e-4);
    EXPECT_NEAR(state.loopLengthSeconds, 12.0, 1e-4);
    // The flag must be down in the published state even though the length was just set.
    EXPECT_FALSE(state.lengthChanged);
    // The stored parameters are read separately from the published snapshot, so a change has to
    // arrive in both.
    const auto stored = processor->getLoopParameters(loop);
    ASSERT_TRUE(stored.has_value());
    EXPECT_NEAR(stored->pan, 0.5, 1e-5);
}

TEST_F(ActiveLoopParameters, ValuesAreConvertedByKind)
{
    // Rows run in order on the same loop, so each starts from the value the row before left. Note
    // 36 is the parameter's default and comes after 57, where setting it is a real change; DAW
    // sync goes on before it goes off for the same reason. The frequencies follow 440 * 2^((note -
    // 69) / 12): note 45 gives 440 / 4 = 110.
    const struct {
        std::uint8_t index;
        double value;
        double (*read)(const YEMTProcessor::LoopControlState&);
        double expected;
    } cases[] = {
        // The bass frequency arrives as a MIDI note number.
        {10, 45, [](const YEMTProcessor::LoopControlState& s) { return s.tapeBassFrequency; }, 110.0},
        {10, 57, [](const YEMTProcessor::LoopControlState& s) { return s.tapeBassFrequency; }, 220.0},
        {10, 36, [](const YEMTProcessor::LoopControlState& s) { return s.tapeBassFrequency; }, 65.40639132514966},
        {24, 1, [](const YEMTProcessor::LoopControlState& s) { return s.dawSyncEnabled ? 1.0 : 0.0; }, 1.0},
        {24, 0, [](const YEMTProcessor::LoopControlState& s) { return s.dawSyncEnabled ? 1.0 : 0.0; }, 0.0},
        {25, 9, [](const YEMTProcessor::LoopControlState& s) { return double(s.midiChannelMode); }, 9.0},
        {46, 42.5, [](const YEMTProcessor::LoopControlState& s) { return s.inputLivePercent; }, 42.5},
    };
    for (const auto& c : cases) {
        processor->setParameterValue(c.index, c.value);
        runUntilPublished(*processor, runner);
        // The tolerance is relative because values pass through floats: about 0.0011 for 110 Hz.
        // The small constant keeps it above zero where the expected value is 0.
        EXPECT_NEAR(c.read(published()), c.expected, 1e-9 + std::abs(c.expected) * 1e-5)
            << int(c.index) << " = " << c.value;
    }
}

TEST_F(ActiveLoopParameters, InputSlotsFollowTheOtherLoops)
{
    // With loops 1 and 2, input slot 1 of loop 1 is loop 2.
    const auto second = processor->createLoop(48000 * 10, nullptr, 5.0, std::nullopt, std::nullopt);
    ASSERT_TRUE(second.has_value());
    processor->drainAndPublishControlState();
    processor->setParameterValue(28, 37.0); // "loop_input_slot_1"
    processor->setParameterValue(29, 80.0); // slot 2: no such loop, ignored
    runUntilPublished(*processor, runner);
    const auto state = published();
    // The array counts from zero, so loop 2 sits at index 1, and index 0 is loop 1 itself.
    EXPECT_NEAR(state.loopInputPercentByLoopNumber[1], 37.0, 1e-4);
    // Index 2 would be loop 3, the loop slot 2 would name if it existed; the 80 must not turn up
    // there or in another entry.
    for (int n = 0; n < 16; ++n)
        if (n != 1) {
            EXPECT_EQ(state.loopInputPercentByLoopNumber[static_cast<std::size_t>(n)], 0.0) << n;
        }
}

TEST_F(ActiveLoopParameters, ANewlyActiveLoopDoesNotInheritTheLastValues)
{
    const auto second = processor->createLoop(48000 * 10, nullptr, 5.0, std::nullopt, std::nullopt);
    ASSERT_TRUE(second.has_value());
    processor->drainAndPublishControlState();
    processor->setParameterValue(0, -0.75); // changed while loop 1 is active...
    // No block runs between the pan change and this call, so one block meets both the new value
    // and the new active loop.
    processor->setActiveLoop({*second, true});
    runUntilPublished(*processor, runner);
    // ...but the block that switches only records the host values.
    const auto secondState = processor->getPublishedLoopControlState(*second);
    ASSERT_TRUE(secondState.has_value());
    EXPECT_EQ(secondState->pan, 0.0);

    // 0.25 differs from the recorded -0.75, so it counts as a change and goes to the second loop
    // alone.
    processor->setParameterValue(0, 0.25);
    runUntilPublished(*processor, runner);
    EXPECT_NEAR(processor->getPublishedLoopControlState(*second)->pan, 0.25, 1e-5);
    EXPECT_EQ(published().pan, 0.0); // loop 1 untouched
}

TEST_F(ActiveLoopParameters, WithoutAnActiveLoopChangesAreDropped)
{
    processor->setActiveLoop({loop, false});
    runUntilPublished(*processor, runner);
    EXPECT_FALSE(processor->getPublishedActiveLoop().valid);
    processor->setParameterValue(0, 0.9);
    // This block meets the 0.9 while no loop is active and uses the change up. Without it, the
    // change and the activation would reach the same block, which is the case the test above
    // covers.
    runner.run(*processor);
    processor->setActiveLoop({loop, true});
    runUntilPublished(*processor, runner);
    // One more block after the publication, so a late delivery of the 0.9 would also have its
    // chance to show.
    runner.run(*processor);
    EXPECT_EQ(published().pan, 0.0);
}

} // namespace host_parameters_test
