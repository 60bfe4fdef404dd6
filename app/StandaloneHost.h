#pragma once
// What the stand-alone app runs the looper in: the processor, the audio and
// MIDI devices with the player between them, and the audio settings (the
// saved device setup and the input's mute) kept in the app's settings file.
// It does what JUCE's stand-alone plug-in holder does, with one difference:
// the audio device is opened when the app asks (openAudioDevice), not when
// the processor is made. Opening it (JACK: a client to list the ports, then
// the app's own) takes a few hundred milliseconds, and the app asks only once
// its window has painted, so that the window shows first.
//
// Until the device is open the saved device setup stays in the settings as
// it was read: a quit before then keeps it for the next start.
// Message thread; the audio callback runs on the device's thread.

#include <juce_audio_utils/juce_audio_utils.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace yemt {

class StandaloneHost final : private juce::AudioIODeviceCallback, private juce::Value::Listener {
public:
    using ProcessorFactory = std::function<std::unique_ptr<juce::AudioProcessor>()>;

    // `settings` outlives the host. `preferred` is the device setup asked
    // for when the settings hold none (null: the device's defaults). Makes
    // the processor; the device stays closed.
    StandaloneHost(juce::PropertySet* settings, ProcessorFactory makeProcessor,
                   const juce::AudioDeviceManager::AudioDeviceSetup* preferred);
    // Detaches and deletes the processor, then saves the device setup (when
    // the device was opened) and closes the device.
    ~StandaloneHost() override;

    juce::AudioProcessor* getProcessor() const { return processor.get(); }
    juce::AudioDeviceManager& getDeviceManager() { return deviceManager; }
    juce::PropertySet* getSettings() const { return settings; }

    // Opens the audio device with the saved setup (or the preferred one, or
    // the defaults when that fails) and the saved MIDI inputs, and hands the
    // processor to the player, which prepares it with the device's rate and
    // block size. Once; later calls do nothing. The error, if the device
    // could not be opened (the app then runs without one, as JUCE's does).
    juce::String openAudioDevice();
    bool isAudioDeviceOpen() const { return deviceOpened; }

    // The processor with the player (whose device calls prepare it) or not.
    void startPlaying();
    void stopPlaying();
    // Deletes the processor and makes a new one, detached from the player.
    void deleteProcessor();
    void createProcessor();

    // The input reaches the processor only while not muted (the default, so
    // that the speakers do not feed back into the microphone).
    juce::Value& getMuteInputValue() { return shouldMuteInput; }
    // A processor with inputs and outputs can feed back through the room.
    bool hasPotentialFeedbackLoop() const { return potentialFeedbackLoop; }

    // Stores the device setup and the input's mute into the settings; the
    // setup only once the device was opened.
    void saveAudioDeviceState();

    // The audio and MIDI settings dialog (the device opened first).
    void showAudioSettingsDialog();

private:
    void valueChanged(juce::Value& value) override;
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

    juce::PropertySet* settings;
    ProcessorFactory makeProcessor;
    std::unique_ptr<juce::AudioDeviceManager::AudioDeviceSetup> preferredSetup;
    std::unique_ptr<juce::AudioProcessor> processor;
    juce::AudioDeviceManager deviceManager;
    juce::AudioProcessorPlayer player;
    juce::Value shouldMuteInput;
    std::atomic<bool> muteInput{true};
    bool potentialFeedbackLoop = true;
    bool deviceOpened = false;

    // Audio thread only, sized when the device starts: silence in place of
    // the muted input, and the channel pointers of the pieces a block larger
    // than the device announced is cut into.
    juce::AudioBuffer<float> silentInput;
    int maxBlockSamples = 0;
    std::vector<const float*> pieceInputs;
    std::vector<float*> pieceOutputs;

    JUCE_DECLARE_NON_COPYABLE(StandaloneHost)
};

} // namespace yemt
