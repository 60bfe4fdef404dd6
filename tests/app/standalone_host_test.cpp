// The stand-alone host opens the audio device only when the app asks, after
// the window has painted: the device it opens then still gets the saved
// setup (or the preferred one), the processor is prepared with that device's
// rate and block size, the saved mute holds from the start, and a quit before
// the device opened keeps the saved setup for the next start. A device type
// of the test's own stands for the sound card, so nothing here depends on the
// machine's audio.
#include "app/StandaloneHost.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace standalone_host_test {

// Runs the host against a fake device type registered with its device manager, then reads back
// what reached a recording processor. makeHost builds the host and leaves plain pointers to its
// processor and device type in the fixture, and the type keeps one to the device it last created.
// Those objects belong to the host's side, so the pointers hold only while that host lives. Each
// test fills the settings before it makes the host and opens the device afterwards. Opening starts
// the device, whose callback prepares the processor; runBlock then pushes samples through the
// callback on the test's own thread.
constexpr const char* kTypeName = "Test";
constexpr const char* kDeviceName = "test device";

// A sound card that runs only when the test calls its callback.
class TestDevice final : public juce::AudioIODevice {
public:
    TestDevice() : juce::AudioIODevice(kDeviceName, kTypeName) {}

    juce::StringArray getOutputChannelNames() override { return {"L", "R"}; }
    juce::StringArray getInputChannelNames() override { return {"L", "R"}; }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {256, 512}; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open(const juce::BigInteger& ins, const juce::BigInteger& outs, double rate, int block) override
    {
        inputs = ins;
        outputs = outs;
        // A rate or block size of zero or less falls back to 44100 and 512. Asked for 48000 and 0,
        // the device reports 48000 and 512.
        sampleRate = rate > 0 ? rate : 44100.0;
        blockSize = block > 0 ? block : 512;
        opened = true;
        return {};
    }
    void close() override
    {
        // Stopping comes first so that a callback still running is told the device stopped before
        // it counts as closed. On a device already stopped this does nothing.
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* cb) override
    {
        if (cb == nullptr)
            return;
        // The callback prepares itself here from the device's rate and block size, so open() must
        // have set them already. It is stored only afterwards, so no block can reach it
        // unprepared.
        cb->audioDeviceAboutToStart(this);
        callback = cb;
    }
    void stop() override
    {
        // The field is emptied before the callback is told, so isPlaying() is already false inside
        // audioDeviceStopped(), and stop() followed by close() notifies it once.
        if (auto* cb = std::exchange(callback, nullptr))
            cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return outputs; }
    juce::BigInteger getActiveInputChannels() const override { return inputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    // One block from the card: `frames` of a full-scale input on both channels.
    void runBlock(int frames)
    {
        // Both input channels point at this one buffer, while each output has its own. The output
        // samples are dropped when the method returns.
        std::vector<float> in(static_cast<size_t>(frames), 1.0f);
        std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
        const float* ins[] = {in.data(), in.data()};
        float* outs[] = {left.data(), right.data()};
        // A failed check leaves only this method, not the test that called it, and avoids a call
        // through null when the device was never started.
        ASSERT_NE(callback, nullptr);
        callback->audioDeviceIOCallbackWithContext(ins, 2, outs, 2, frames, {});
    }

private:
    juce::BigInteger inputs, outputs;
    double sampleRate = 0;
    int blockSize = 0;
    bool opened = false;
    // Not owned. Null means stopped, and isPlaying() reads nothing else.
    juce::AudioIODeviceCallback* callback = nullptr;
};

class TestDeviceType final : public juce::AudioIODeviceType {
public:
    TestDeviceType() : juce::AudioIODeviceType(kTypeName) {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool) const override { return {kDeviceName}; }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* d, bool) const override { return d != nullptr ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice(const juce::String& out, const juce::String& in) override
    {
        // One matching name is enough, so a setup with only an output or only an input still gets
        // the device. With neither, no device is made.
        if (out != kDeviceName && in != kDeviceName)
            return nullptr;
        // The caller takes ownership; the copy kept in created is only for the tests to look at.
        created = new TestDevice();
        return created;
    }
    TestDevice* created = nullptr;
};

// Stereo in and out; remembers how it was prepared and what each block held.
class RecordingProcessor final : public juce::AudioProcessor {
public:
    RecordingProcessor()
        : juce::AudioProcessor(BusesProperties()
                                   .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    {}
    const juce::String getName() const override { return "recording"; }
    void prepareToPlay(double rate, int block) override { prepared = {rate, block}; }
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        blocks.push_back(buffer.getNumSamples());
        // Only the first channel is measured, and the maximum runs over all blocks, so a single
        // block with sound in it is enough to raise the peak.
        inputPeak = std::max(inputPeak, buffer.getMagnitude(0, 0, buffer.getNumSamples()));
    }
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    // Empty until the first prepareToPlay, which lets a test tell "never prepared" from any rate;
    // a later call overwrites the pair.
    std::optional<std::pair<double, int>> prepared;
    std::vector<int> blocks;
    float inputPeak = 0;
};

// Builds the XML form in which JUCE's device manager stores its setup, naming the test device for
// both input and output.
std::unique_ptr<juce::XmlElement> savedSetup(double rate, int block)
{
    auto xml = std::make_unique<juce::XmlElement>("DEVICESETUP");
    xml->setAttribute("deviceType", kTypeName);
    xml->setAttribute("audioOutputDeviceName", kDeviceName);
    xml->setAttribute("audioInputDeviceName", kDeviceName);
    xml->setAttribute("audioDeviceRate", rate);
    xml->setAttribute("audioDeviceBufferSize", block);
    return xml;
}

class StandaloneHostTest : public ::testing::Test {
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    // The host gets a pointer to this set and still saves as it is destroyed, so the set must
    // outlive it. Hosts are locals of the test bodies, which end before the fixture does.
    juce::PropertySet settings;
    RecordingProcessor* processor = nullptr;
    TestDeviceType* type = nullptr;

    // The device type is added after the host is built but before the caller can open a device;
    // opened earlier, the saved type name would match nothing. A null preferred setup means no
    // preference.
    std::unique_ptr<yemt::StandaloneHost> makeHost(const juce::AudioDeviceManager::AudioDeviceSetup* preferred)
    {
        auto host = std::make_unique<yemt::StandaloneHost>(
            &settings,
            [this] {
                auto made = std::make_unique<RecordingProcessor>();
                // The plain pointer is taken before ownership leaves with the return; the same is
                // done for the device type below.
                processor = made.get();
                return made;
            },
            preferred);
        auto testType = std::make_unique<TestDeviceType>();
        type = testType.get();
        host->getDeviceManager().addAudioDeviceType(std::move(testType));
        return host;
    }
};

TEST_F(StandaloneHostTest, TheDeviceOpenedLaterGetsTheSavedSetupOrThePreferredOne)
{
    juce::AudioDeviceManager::AudioDeviceSetup preferred;
    preferred.sampleRate = 48000.0;
    preferred.bufferSize = 512;
    struct Case {
        const char* name;
        double savedRate; // 0: no saved setup
        int savedBlock;
        double rate;
        int block;
    };
    // The saved 44100 and 256 both differ from the preferred 48000 and 512, so the first case
    // shows that the saved setup wins. In the second, the device's own fallback rate of 44100
    // would give away a preference that was ignored.
    for (const auto& c :
         {Case{"saved setup", 44100.0, 256, 44100.0, 256}, Case{"no saved setup", 0, 0, 48000.0, 512}}) {
        SCOPED_TRACE(c.name);
        // The settings outlast each round, so without this the second case would still find the
        // first one's setup.
        settings.clear();
        if (c.savedRate > 0)
            settings.setValue("audioSetup", savedSetup(c.savedRate, c.savedBlock).get());
        auto host = makeHost(&preferred);
        // Made with the processor: nothing opened, nothing prepared yet.
        EXPECT_FALSE(host->isAudioDeviceOpen());
        EXPECT_EQ(host->getDeviceManager().getCurrentAudioDevice(), nullptr);
        EXPECT_FALSE(processor->prepared.has_value());

        EXPECT_EQ(host->openAudioDevice(), "");
        ASSERT_NE(type->created, nullptr);
        EXPECT_EQ(host->getDeviceManager().getCurrentAudioDevice(), type->created);
        EXPECT_EQ(type->created->getCurrentSampleRate(), c.rate);
        EXPECT_EQ(type->created->getCurrentBufferSizeSamples(), c.block);
        ASSERT_TRUE(processor->prepared.has_value());
        EXPECT_EQ(processor->prepared->first, c.rate);
        EXPECT_EQ(processor->prepared->second, c.block);

        // Asked again (the fallback, the settings dialog): the same device.
        auto* device = type->created;
        EXPECT_EQ(host->openAudioDevice(), "");
        EXPECT_EQ(host->getDeviceManager().getCurrentAudioDevice(), device);
    }
}

TEST_F(StandaloneHostTest, AQuitBeforeTheDeviceOpenedKeepsTheSavedSetup)
{
    settings.setValue("audioSetup", savedSetup(44100.0, 256).get());
    settings.setValue("shouldMuteInput", false);
    // Kept as text, so a setup rewritten with even slightly different content fails the
    // comparisons below.
    const auto before = settings.getValue("audioSetup");
    {
        auto host = makeHost(nullptr);
        host->saveAudioDeviceState();
        EXPECT_EQ(settings.getValue("audioSetup"), before);
        // The default of true makes a missing key fail too: only a stored false passes.
        EXPECT_FALSE(settings.getBoolValue("shouldMuteInput", true));
    } // the host's own save as it goes
    EXPECT_EQ(settings.getValue("audioSetup"), before);

    // Once it opened, what the device runs with is saved.
    settings.setValue("audioSetup", savedSetup(48000.0, 512).get());
    auto host = makeHost(nullptr);
    host->openAudioDevice();
    host->saveAudioDeviceState();
    const auto saved = settings.getXmlValue("audioSetup");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getStringAttribute("deviceType"), kTypeName);
    EXPECT_EQ(saved->getDoubleAttribute("audioDeviceRate"), 48000.0);
}

TEST_F(StandaloneHostTest, TheSavedMuteHoldsFromTheStartAndLongBlocksComeInPieces)
{
    struct Case {
        const char* name;
        // No value means the key is not written at all, which is different from a saved false: the
        // host is then expected to start muted.
        std::optional<bool> savedMute;
        bool muted;
    };
    for (const auto& c : {Case{"nothing saved", std::nullopt, true}, Case{"saved muted", true, true},
                          Case{"saved unmuted", false, false}}) {
        SCOPED_TRACE(c.name);
        settings.clear();
        settings.setValue("audioSetup", savedSetup(48000.0, 256).get());
        if (c.savedMute)
            settings.setValue("shouldMuteInput", *c.savedMute);
        auto host = makeHost(nullptr);
        EXPECT_EQ(static_cast<bool>(host->getMuteInputValue().getValue()), c.muted);
        // Expected in all three cases, the unmuted one included, and before a device is open.
        EXPECT_TRUE(host->hasPotentialFeedbackLoop());
        host->openAudioDevice();
        ASSERT_NE(type->created, nullptr);
        // The card hands over more than it announced: the processor still
        // gets at most the 256 frames it was prepared for.
        type->created->runBlock(600);
        // 600 frames split at 256 give two full pieces and a rest of 600 - 512 = 88.
        EXPECT_EQ(processor->blocks, (std::vector<int>{256, 256, 88}));
        // The card delivers a constant 1.0, so a muted host must hand on exact silence in all
        // three pieces, and an unmuted one the input at its full level.
        EXPECT_EQ(processor->inputPeak, c.muted ? 0.0f : 1.0f);
    }
}

} // namespace standalone_host_test
