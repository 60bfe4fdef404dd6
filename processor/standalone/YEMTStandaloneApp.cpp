// The stand-alone application around the processor: JUCE's stand-alone window
// and plug-in holder, with three differences from JUCE's default app:
// * without a saved audio setup it asks the device for 48 kHz (the engine's
//   rate; on Linux JUCE would otherwise take the lowest rate offered, 44.1 kHz,
//   and every loop time would stretch) and blocks of 512 frames;
// * SIGTERM and SIGINT quit like the close button, saving the state first;
// * nothing else: the input stays muted by default until the user unmutes it in
//   the settings, which avoids feedback through the speakers.
#include "processor/standalone/QuitSignals.h"

// The same headers, in the same order, as JUCE's own stand-alone app source.
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace {

class YEMTStandaloneApp final : public juce::JUCEApplication, private juce::Timer {
public:
    YEMTStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif
        appProperties.setStorageParameters(options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8(JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        yemt::installQuitSignalHandlers();
        mainWindow.reset(createWindow());
        mainWindow->setVisible(true);
        startTimer(50);
    }

    void shutdown() override
    {
        stopTimer();
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
        juce::Logger::writeToLog("[lifecycle] app shutdown complete");
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents()) {
            juce::Timer::callAfterDelay(100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        } else {
            quit();
        }
    }

private:
    juce::StandaloneFilterWindow* createWindow()
    {
        auto* settings = appProperties.getUserSettings();
        std::unique_ptr<juce::AudioDeviceManager::AudioDeviceSetup> preferred;
        if (settings->getXmlValue("audioSetup") == nullptr) {
            preferred = std::make_unique<juce::AudioDeviceManager::AudioDeviceSetup>();
            preferred->sampleRate = 48000.0;
            preferred->bufferSize = 512;
        }
        auto* window = new juce::StandaloneFilterWindow(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
            settings, false, {}, preferred.get(), {});
        if (auto* device = window->getDeviceManager().getCurrentAudioDevice()) {
            const double rate = device->getCurrentSampleRate();
            if (std::abs(rate - 48000.0) > 0.5)
                juce::Logger::writeToLog("[lifecycle] warning: audio device runs at " + juce::String(rate, 1)
                                         + " Hz; the looper works at 48000 Hz");
        }
        return window;
    }

    void timerCallback() override
    {
        if (yemt::takeQuitSignal()) {
            juce::Logger::writeToLog("[lifecycle] quit requested by signal");
            systemRequestedQuit();
        }
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};

} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new YEMTStandaloneApp();
}
