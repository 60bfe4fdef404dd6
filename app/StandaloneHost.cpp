/*
 * Runs an audio processor behind an audio device and keeps the device setup and the input's mute
 * in the settings. Sound goes from the device's callback through this host, which silences a muted
 * input and cuts up overlong blocks, to the player and from there to the processor. The mute is a
 * shared value that the dialog's button changes, copied into an atomic for the audio thread. The
 * processor exists from construction, but nothing plays before openAudioDevice, and it is detached
 * from the player before it is deleted.
 */
#include "app/StandaloneHost.h"

namespace yemt {

namespace {

constexpr const char* kAudioSetupKey = "audioSetup";
constexpr const char* kMuteInputKey = "shouldMuteInput";

// The devices, their channels and MIDI inputs, and above them the input's
// mute where the processor could feed back through the room.
class AudioSettingsComponent final : public juce::Component {
public:
    AudioSettingsComponent(StandaloneHost& host, int maxInputs, int maxOutputs)
        : owner(host), devices(host.getDeviceManager(), 0, maxInputs, 0, maxOutputs, true,
                               host.getProcessor() != nullptr && host.getProcessor()->producesMidi(), true, false)
    {
        setOpaque(true);
        muteButton.setClickingTogglesState(true);
        // The button shares the host's value rather than copying it, so a click reaches
        // valueChanged without further wiring, and a change made elsewhere shows on the button.
        muteButton.getToggleStateValue().referTo(host.getMuteInputValue());
        addAndMakeVisible(devices);
        if (owner.hasPotentialFeedbackLoop()) {
            addAndMakeVisible(muteButton);
            addAndMakeVisible(muteLabel);
            muteLabel.attachToComponent(&muteButton, true);
        }
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
    }

    void resized() override
    {
        // Placing the device list below triggers childBoundsChanged; without this flag that would
        // resize this component from inside its own layout.
        const juce::ScopedValueSetter<bool> scope(resizing, true);
        auto r = getLocalBounds();
        if (owner.hasPotentialFeedbackLoop()) {
            const auto itemHeight = devices.getItemHeight();
            const auto top = r.removeFromTop(itemHeight);
            const auto gap = itemHeight / 2;
            // With rows 24 high and a width of 500, the button lies at x 175, y 12, 300 wide; the
            // 35% to its left is for the attached label, and the device list starts at y 36.
            muteButton.setBounds(top.proportionOfWidth(0.35f), gap, top.proportionOfWidth(0.60f), itemHeight);
            r.removeFromTop(gap);
        }
        devices.setBounds(r);
    }

    // The dialog grows and shrinks with the device list (a device with more
    // channels shows more rows).
    void childBoundsChanged(juce::Component* child) override
    {
        if (!resizing && child == &devices)
            fitToDevices();
    }

    void fitToDevices()
    {
        // Must match what resized() takes off the top: for rows of 24, 24 + 12 = 36 on top of the
        // list's own height, or nothing without the mute row.
        const auto itemHeight = devices.getItemHeight();
        const auto extra = owner.hasPotentialFeedbackLoop() ? itemHeight + itemHeight / 2 : 0;
        setSize(getWidth(), devices.getHeight() + extra);
    }

private:
    StandaloneHost& owner;
    juce::AudioDeviceSelectorComponent devices;
    juce::Label muteLabel{"Feedback Loop:", "Feedback Loop:"};
    juce::ToggleButton muteButton{"Mute audio input"};
    bool resizing = false;
};

} // namespace

StandaloneHost::StandaloneHost(juce::PropertySet* settingsToUse, ProcessorFactory factory,
                               const juce::AudioDeviceManager::AudioDeviceSetup* preferred)
    : settings(settingsToUse), makeProcessor(std::move(factory))
{
    if (preferred != nullptr)
        preferredSetup = std::make_unique<juce::AudioDeviceManager::AudioDeviceSetup>(*preferred);
    // Read now, not with the device: the window shows the muted input's
    // notice from its first paint, and a notice that came later would move
    // the editor down under the musician's pointer.
    const bool muted = settings == nullptr || settings->getBoolValue(kMuteInputKey, true);
    // Set directly, since the listener is attached only afterwards and valueChanged will not run
    // for this first value. Without settings the input starts muted.
    muteInput = muted;
    shouldMuteInput = muted;
    shouldMuteInput.addListener(this);
    createProcessor();
}

// The order matters: the processor leaves the player first, the setup is saved while the device
// manager still has it, and the callback is removed before the members go, because the player is
// destroyed before the device manager that would call into it.
StandaloneHost::~StandaloneHost()
{
    deleteProcessor();
    saveAudioDeviceState();
    deviceManager.removeAudioCallback(this);
    shouldMuteInput.removeListener(this);
}

// Expects the former processor to be gone through deleteProcessor: the assignment alone would
// destroy it while the player still points to it. When the factory returns null, the feedback flag
// keeps its earlier value.
void StandaloneHost::createProcessor()
{
    processor = makeProcessor();
    if (processor == nullptr)
        return;
    processor->disableNonMainBuses();
    // Provisional figures, in force until the player prepares the processor with the device's own.
    processor->setRateAndBufferSizeDetails(44100, 512);
    potentialFeedbackLoop = processor->getMainBusNumInputChannels() > 0 && processor->getMainBusNumOutputChannels() > 0;
}

void StandaloneHost::deleteProcessor()
{
    stopPlaying();
    processor = nullptr;
}

void StandaloneHost::startPlaying()
{
    player.setProcessor(processor.get());
}

void StandaloneHost::stopPlaying()
{
    player.setProcessor(nullptr);
}

juce::String StandaloneHost::openAudioDevice()
{
    if (deviceOpened)
        return {};
    // Set before the attempt, so a device that failed to open is not tried again and later calls
    // return an empty error.
    deviceOpened = true;
    // The device types made here, so that each lists its devices once: JUCE's
    // first initialise makes them, lists each type's devices and then lists
    // them all again, and for JACK each listing opens and closes a client of
    // the server.
    juce::OwnedArray<juce::AudioIODeviceType> types;
    deviceManager.createAudioDeviceTypes(types);
    for (auto* type : types)
        deviceManager.addAudioDeviceType(std::unique_ptr<juce::AudioIODeviceType>(type));
    // The device manager owns the types now; false empties the array without deleting them a
    // second time.
    types.clear(false);

    // Registered before the device starts, so the player learns the rate and block size first and
    // startPlaying can then prepare the processor with them.
    deviceManager.addAudioCallback(this);
    const auto saved = settings != nullptr ? settings->getXmlValue(kAudioSetupKey) : nullptr;
    const int inputs = processor != nullptr ? processor->getMainBusNumInputChannels() : 0;
    const int outputs = processor != nullptr ? processor->getMainBusNumOutputChannels() : 0;
    const auto error = deviceManager.initialise(inputs, outputs, saved.get(), true, {}, preferredSetup.get());
    startPlaying();
    return error;
}

void StandaloneHost::saveAudioDeviceState()
{
    if (settings == nullptr)
        return;
    if (deviceOpened) {
        // Null as long as no setup was explicitly chosen; an empty value is then stored, which
        // reads back as no saved setup.
        const auto setup = deviceManager.createStateXml();
        settings->setValue(kAudioSetupKey, setup.get());
    }
    settings->setValue(kMuteInputKey, static_cast<bool>(shouldMuteInput.getValue()));
}

void StandaloneHost::showAudioSettingsDialog()
{
    openAudioDevice();
    int maxInputs = 0;
    int maxOutputs = 0;
    if (processor != nullptr) {
        if (auto* bus = processor->getBus(true, 0))
            maxInputs = juce::jmax(0, bus->getDefaultLayout().size());
        if (auto* bus = processor->getBus(false, 0))
            maxOutputs = juce::jmax(0, bus->getDefaultLayout().size());
    }
    // The dialog is launched asynchronously and its content keeps a reference to this host, so it
    // has to be closed before the host goes.
    auto content = std::make_unique<AudioSettingsComponent>(*this, maxInputs, maxOutputs);
    // Only the width lasts; fitToDevices replaces the height once the list has laid itself out at
    // that width.
    content->setSize(500, 550);
    content->fitToDevices();

    juce::DialogWindow::LaunchOptions options;
    options.content.setOwned(content.release());
    options.dialogTitle = "Audio/MIDI Settings";
    options.dialogBackgroundColour =
        options.content->getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.launchAsync();
}

void StandaloneHost::valueChanged(juce::Value& value)
{
    // The audio thread reads this atomic because a juce::Value belongs to the message thread.
    muteInput = static_cast<bool>(value.getValue());
}

void StandaloneHost::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                                      int numOutputs, int numSamples,
                                                      const juce::AudioIODeviceCallbackContext& context)
{
    // Read once per callback, so a mute switched meanwhile takes effect from the next block and
    // never between two pieces of one.
    const bool muted = muteInput.load(std::memory_order_relaxed);
    if (muted)
        silentInput.clear();
    const int ins = juce::jmin(numInputs, static_cast<int>(pieceInputs.size()));
    const int outs = juce::jmin(numOutputs, static_cast<int>(pieceOutputs.size()));
    // A block longer than the device announced is played in pieces of at most
    // that length: the processor's buffers were sized for it.
    const int longest = maxBlockSamples > 0 ? maxBlockSamples : numSamples;
    // With 512 samples announced, a block of 1200 is played as 512, 512 and 176, starting at 0,
    // 512 and 1024.
    for (int position = 0; position < numSamples; position += longest) {
        const int length = juce::jmin(longest, numSamples - position);
        // The silent buffer is only one piece long, so its pointer is not moved on by the position
        // as the device's are.
        for (int i = 0; i < ins; ++i)
            pieceInputs[static_cast<size_t>(i)] = muted ? silentInput.getReadPointer(i) : inputs[i] + position;
        for (int i = 0; i < outs; ++i)
            pieceOutputs[static_cast<size_t>(i)] = outputs[i] + position;
        player.audioDeviceIOCallbackWithContext(pieceInputs.data(), ins, pieceOutputs.data(), outs, length, context);
    }
}

void StandaloneHost::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // Counts active channels, not the highest one: a mask of 1100 gives 2. All buffers are sized
    // here so that the callback need not allocate.
    const int ins = device->getActiveInputChannels().countNumberOfSetBits();
    const int outs = device->getActiveOutputChannels().countNumberOfSetBits();
    maxBlockSamples = device->getCurrentBufferSizeSamples();
    pieceInputs.assign(static_cast<size_t>(ins), nullptr);
    pieceOutputs.assign(static_cast<size_t>(outs), nullptr);
    silentInput.setSize(ins, juce::jmax(maxBlockSamples, 1));
    silentInput.clear();
    player.audioDeviceAboutToStart(device);
    player.setMidiOutput(deviceManager.getDefaultMidiOutput());
}

void StandaloneHost::audioDeviceStopped()
{
    // Taken from the player first, so that it keeps no pointer to an output the device manager
    // owns.
    player.setMidiOutput(nullptr);
    player.audioDeviceStopped();
    silentInput.setSize(0, 0);
}

} // namespace yemt
