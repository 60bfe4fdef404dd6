// The stand-alone application around the processor: a window and a host that
// look and work as JUCE's stand-alone window and plug-in holder, with these
// differences from JUCE's default app:
// * the window shows first and the audio device opens once it has painted
//   (StandaloneHost): opening it, JACK's listing of its ports included, took
//   longer than everything else the window waited for;
// * without a saved audio setup it asks the device for 48 kHz (the engine's
//   rate; on Linux JUCE would otherwise take the lowest rate offered, 44.1 kHz,
//   and every loop time would stretch) and blocks of 512 frames;
// * SIGTERM and SIGINT quit like the close button, saving the state first;
// * a quit writes the settings file while the window is still open: when it
//   can't be written (a full disk) the close button offers to save the
//   session elsewhere, and a signal's quit says so on stderr and exits with
//   status 1;
// * the settings file is read and written by this program (SettingsFile):
//   the looper's state in it ("filterState") is read with this program's own
//   base-64 codec (JUCE's codec corrupts states over 256 MiB and takes their
//   size as an int), and only once the window has painted, so that a large
//   session never keeps the window from showing; every write of the file
//   keeps the saved state; saving, loading and restoring report failures in
//   a message box, and "Save current state..." proposes a dated file name;
// * the input stays muted by default until the user unmutes it in the
//   settings, which avoids feedback through the speakers;
// * the keyboard focus goes to the looper's editor whenever the window is
//   shown or becomes active again, not to the options button;
// * MIDI from the devices goes to the looper's own queue instead of the audio
//   player's, so that no event is lost when the audio callback stalls.
#include "app/QuitSave.h"
#include "app/QuitSignals.h"
#include "app/SettingsFileState.h"
#include "app/StandaloneHost.h"
#include "app/WindowContent.h"
#include "editor/YEMTEditor.h"
#include "editor/paint/WindowRenderer.h"
#include "editor/window/InterfaceScale.h"
#include "processor/YEMTProcessor.h"

// The same headers, in the same order, as JUCE's own stand-alone app source.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <utility>

namespace {

YEMTProcessor* looperOf(juce::AudioProcessor* processor)
{
    return dynamic_cast<YEMTProcessor*>(processor);
}

void showProblem(const juce::String& title, const juce::String& text)
{
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text);
}

// With the interface's timing trace on: how long a step of the start took,
// and when it ended (wall-clock, as the first paint's line).
void traceStartupStep(const char* step, double milliseconds)
{
    if (!yemt::isUiTimingDebugEnabled())
        return;
    std::fprintf(stderr, "[UI_TIMING] %s in %.1f ms epochMs=%lld\n", step, milliseconds,
                 static_cast<long long>(juce::Time::currentTimeMillis()));
    std::fflush(stderr);
}

// The end of a quit, after the looper's state is on the disk: the window,
// the looper and the audio device go, the settings file is written, and the
// process ends. Closing a JACK device has been seen to hang there for good
// on a loaded machine (JUCE's ~JackAudioIODevice, in libjack's
// jack_client_close waiting in pthread_cond_destroy for a client thread that
// will never come back). A process that never ends is a fault of its own:
// when the end of the quit takes longer than its limit, a thread of its own
// says on stderr which step it hung in and ends the process with the quit's
// status. Nothing is lost by it: the state, the audio setup and the window's
// place were written before the step began.
namespace quit_end {

// Far beyond what the end of a quit takes on a loaded machine (seconds).
constexpr std::chrono::seconds kLimit{30};
std::atomic<const char*> step{"starting"};
std::atomic<int> status{0};

void watch()
{
    std::thread([] {
        std::this_thread::sleep_for(kLimit);
        std::fprintf(stderr,
                     "YEMT: the quit did not end within %d s (hung %s); the state was saved before: ending the "
                     "process\n",
                     static_cast<int>(kLimit.count()), step.load());
        std::fflush(stderr);
        std::_Exit(status.load());
    }).detach();
}

} // namespace quit_end

// Moves the last session on if it still waits, through the editor when there
// is one, so that its loop views follow: starts its restore (it is read and
// decoded beside the message thread), or swaps it in once it is ready; with
// `wait`, waits for it to be ready and swaps it in now. True when it was
// swapped in.
bool restorePendingSession(YEMTProcessor& looper, bool wait)
{
    if (!looper.hasPendingStartupState())
        return false;
    if (wait)
        looper.waitForPendingStartupState();
    if (auto* editor = dynamic_cast<YEMTEditor*>(looper.getActiveEditor()))
        editor->runStartupWork();
    else
        looper.runPendingStartupRestore();
    return !looper.hasPendingStartupState();
}

// Where a window that is shown or becomes active again (after a dialog, a
// menu or another program) puts the keyboard focus: on the looper's editor.
// JUCE's own choice is the first focusable component from the top left, the
// title bar's options button, which would swallow every key until a click.
class EditorFirstFocusTraverser final : public juce::KeyboardFocusTraverser {
public:
    explicit EditorFirstFocusTraverser(const yemt::StandaloneHost& h) : host(h) {}

    Component* getDefaultComponent(Component* parent) override
    {
        if (auto* processor = host.getProcessor())
            if (auto* editor = processor->getActiveEditor())
                if (parent != nullptr && parent->isParentOf(editor) && editor->isShowing()
                    && editor->getWantsKeyboardFocus())
                    return editor;
        return juce::KeyboardFocusTraverser::getDefaultComponent(parent);
    }

private:
    const yemt::StandaloneHost& host;
};

// The app's window: JUCE's stand-alone window as it looks (its options button
// in the title bar, the muted input's notice above the editor), with the
// looper's own state saving (the close button, the options menu's save and
// load items) and the audio device opened once the window has painted.
class YEMTWindow final : public juce::DocumentWindow, private juce::Button::Listener {
public:
    YEMTWindow(const juce::String& title, juce::Colour background, juce::PropertySet* settings,
               const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetup)
        : juce::DocumentWindow(title, background, DocumentWindow::minimiseButton | DocumentWindow::closeButton)
    {
        setConstrainer(&sizeLimits);
        setTitleBarButtonsRequired(DocumentWindow::minimiseButton | DocumentWindow::closeButton, false);
        Component::addAndMakeVisible(optionsButton);
        optionsButton.addListener(this);
        optionsButton.setTriggeredOnMouseDown(true);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        host = std::make_unique<yemt::StandaloneHost>(
            settings, [] { return juce::createPluginFilterOfType(juce::AudioProcessor::wrapperType_Standalone); },
            preferredSetup);
        const auto processorMade = juce::Time::getMillisecondCounterHiRes();
        updateContent();
        traceStartupStep("processor made", processorMade - started);
        traceStartupStep("editor made", juce::Time::getMillisecondCounterHiRes() - processorMade);
        setBoundsConstrained(savedOrCentredBounds());
        if (auto* editor = content != nullptr ? content->getEditor() : nullptr)
            setResizable(editor->isResizable(), false);
    }

    ~YEMTWindow() override
    {
        detachLooperMidi();
        if (auto* settings = host->getSettings()) {
            settings->setValue("windowX", getX());
            settings->setValue("windowY", getY());
        }
        host->stopPlaying();
        clearContentComponent();
        host = nullptr;
    }

    juce::AudioProcessor* getAudioProcessor() const noexcept { return host->getProcessor(); }
    juce::AudioDeviceManager& getDeviceManager() const noexcept { return host->getDeviceManager(); }

    // Opens the audio device (once) and starts the looper's audio, then says
    // when the device runs at another rate than the looper's.
    void openAudioDevice()
    {
        if (host->isAudioDeviceOpen())
            return;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto error = host->openAudioDevice();
        if (error.isNotEmpty())
            juce::Logger::writeToLog("[lifecycle] audio device: " + error);
        traceStartupStep("audio device opened", juce::Time::getMillisecondCounterHiRes() - started);
        if (auto* device = getDeviceManager().getCurrentAudioDevice()) {
            const double rate = device->getCurrentSampleRate();
            if (std::abs(rate - 48000.0) > 0.5)
                juce::Logger::writeToLog("[lifecycle] warning: audio device runs at " + juce::String(rate, 1)
                                         + " Hz; the looper works at 48000 Hz");
        }
    }

    // The dialog shows the device that runs: one asked for before the window
    // painted opens it first.
    void showAudioSettings()
    {
        openAudioDevice();
        host->showAudioSettingsDialog();
    }

    void resized() override
    {
        juce::DocumentWindow::resized();
        optionsButton.setBounds(8, 6, 60, getTitleBarHeight() - 8);
    }

    // The window's first paint, the editor's with it, is on the screen once
    // this pass ends: the audio device opens right after.
    void paintOverChildren(juce::Graphics&) override
    {
        if (std::exchange(deviceOpenAsked, true))
            return;
        juce::MessageManager::callAsync([safe = Component::SafePointer<YEMTWindow>(this)] {
            if (safe != nullptr)
                safe->openAudioDevice();
        });
    }

    // The devices' MIDI goes to the looper's own input, not to the audio
    // player's collector, which drops the events that arrived early in a long
    // stall of the audio callback (a note-off among them, and the note hangs).
    // The host never gives the player the devices' MIDI, so no event arrives
    // twice.
    void attachLooperMidi()
    {
        auto& devices = host->getDeviceManager();
        if (auto* looper = looperOf(getAudioProcessor())) {
            looperMidi = &looper->getDeviceMidiInput();
            devices.addMidiInputDeviceCallback({}, looperMidi);
        }
    }

    // Before the looper goes: the device manager calls its MIDI callbacks
    // under the lock this takes, so once it returns no MIDI thread is inside
    // the looper's input.
    void detachLooperMidi()
    {
        if (looperMidi != nullptr)
            host->getDeviceManager().removeMidiInputDeviceCallback({}, std::exchange(looperMidi, nullptr));
    }

    // Deletes the looper and makes a new one, without the saved state.
    void resetToDefaultState()
    {
        detachLooperMidi();
        host->stopPlaying();
        sizeLimits.setContent(nullptr);
        content = nullptr;
        clearContentComponent();
        host->deleteProcessor();
        if (auto* settings = host->getSettings())
            settings->removeValue(yemt::kSettingsStateKey);
        host->createProcessor();
        updateContent();
        if (host->isAudioDeviceOpen())
            host->startPlaying();
        attachLooperMidi();
    }

    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override
    {
        return std::make_unique<EditorFirstFocusTraverser>(*host);
    }

    // A key reaches the window itself when nothing of it holds the focus (the
    // window got the system's focus back while a closing dialog still blocked
    // it, so nothing was given the focus then) or when the options button
    // holds it: the editor takes the focus, and the key.
    bool keyPressed(const juce::KeyPress& key) override
    {
        if (auto* processor = getAudioProcessor())
            if (auto* editor = processor->getActiveEditor(); editor != nullptr && editor->isShowing()) {
                editor->grabKeyboardFocus();
                if (editor->hasKeyboardFocus(true))
                    return editor->keyPressed(key);
            }
        return juce::DocumentWindow::keyPressed(key);
    }

    // Saves the state into the settings file and writes it, with the window's
    // position and the audio setup, so that closing the window later has
    // nothing more to write. Once it failed the file is left as it was for
    // the rest of the run (settingsUnwritten).
    yemt::QuitDecision saveForQuit()
    {
        auto* settings = dynamic_cast<yemt::SettingsFile*>(host->getSettings());
        if (settings == nullptr)
            return {true, {}, {}, {}};
        settings->setValue("windowX", getX());
        settings->setValue("windowY", getY());
        host->saveAudioDeviceState();
        auto decision = yemt::saveForQuit(looperOf(getAudioProcessor()), *settings);
        settingsUnwritten = !decision.quit;
        return decision;
    }

    bool isSettingsFileUnwritten() const { return settingsUnwritten; }

    void closeButtonPressed() override
    {
        const auto decision = saveForQuit();
        if (decision.quit)
            juce::JUCEApplicationBase::quit();
        else
            askHowToQuit(decision);
    }

    // Shows how the saved session came back, when it did not come back whole.
    void reportStartupRestore()
    {
        if (auto* looper = looperOf(getAudioProcessor()))
            if (const auto result = looper->takeStartupRestoreResult())
                if (!result->changed || result->skipped > 0) {
                    if (auto* settings = dynamic_cast<yemt::SettingsFile*>(host->getSettings()))
                        settings->keepSavedSessionBesideTheNextWrite();
                    showProblem("The last session was not fully restored", result->message);
                }
    }

private:
    void askHowToQuit(const yemt::QuitDecision& decision)
    {
        juce::AlertWindow::showYesNoCancelBox(
            juce::MessageBoxIconType::WarningIcon, decision.title, decision.problem + "\n" + yemt::kQuitQuestion,
            yemt::kQuitSaveElsewhere, yemt::kQuitAnyway, yemt::kQuitKeepRunning, this,
            juce::ModalCallbackFunction::create([safe = Component::SafePointer<YEMTWindow>(this)](int answer) {
                if (safe == nullptr)
                    return;
                if (answer == 1)
                    safe->askForFileToSaveBeforeQuit();
                else if (answer == 2)
                    juce::JUCEApplicationBase::quit();
            }));
    }

    // A cancelled dialog keeps the app running.
    void askForFileToSaveBeforeQuit()
    {
        chooseStateFileToSave("Save the session before quitting",
                              [this](YEMTProcessor& looper, const juce::File& file) {
                                  const auto decision = yemt::saveElsewhereForQuit(looper, file);
                                  if (decision.quit)
                                      juce::JUCEApplicationBase::quit();
                                  else
                                      askHowToQuit(decision);
                              });
    }

    void buttonClicked(juce::Button*) override
    {
        juce::PopupMenu menu;
        menu.addItem(1, "Audio/MIDI Settings...");
        menu.addSeparator();
        menu.addItem(2, "Save current state...");
        menu.addItem(3, "Load a saved state...");
        menu.addSeparator();
        menu.addItem(4, "Reset to default state");
        menu.showMenuAsync(juce::PopupMenu::Options(), [safe = Component::SafePointer<YEMTWindow>(this)](int item) {
            if (safe == nullptr)
                return;
            switch (item) {
            case 1: safe->showAudioSettings(); break;
            case 2: safe->askForFileToSave(); break;
            case 3: safe->askForFileToLoad(); break;
            case 4: safe->resetToDefaultState(); break;
            default: break;
            }
        });
    }

    juce::File lastStateFolder() const
    {
        if (auto* settings = host->getSettings()) {
            const juce::File last(settings->getValue("lastStateFile"));
            if (last != juce::File() && last.getParentDirectory().isDirectory())
                return last.getParentDirectory();
        }
        return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    }

    // The looper to save or load, once the user has chosen a file (which is
    // remembered for the next dialog); null when the dialog was cancelled.
    YEMTProcessor* chosen(const juce::File& file)
    {
        if (file == juce::File())
            return nullptr;
        if (auto* settings = host->getSettings())
            settings->setValue("lastStateFile", file.getFullPathName());
        return looperOf(getAudioProcessor());
    }

    // Asks for a state file to save into, proposing a dated name; `save`
    // runs once one is chosen.
    void chooseStateFileToSave(const juce::String& title, std::function<void(YEMTProcessor&, const juce::File&)> save)
    {
        chooser = std::make_unique<juce::FileChooser>(
            title, yemt::defaultStateFile(lastStateFolder(), juce::Time::getCurrentTime()), "*.yemtstate");
        const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                           | juce::FileBrowserComponent::warnAboutOverwriting;
        chooser->launchAsync(flags, [this, save = std::move(save)](const juce::FileChooser& fc) {
            const auto file = fc.getResult();
            if (auto* looper = chosen(file)) {
                // A session that has not come back yet is restored first:
                // until then there is nothing of it to save.
                restorePendingSession(*looper, true);
                save(*looper, file);
            }
        });
    }

    void askForFileToSave()
    {
        chooseStateFileToSave("Save current state", [](YEMTProcessor& looper, const juce::File& file) {
            const auto outcome = yemt::saveStateToFile(looper, file);
            if (!outcome.ok)
                showProblem(outcome.title, outcome.message);
        });
    }

    void askForFileToLoad()
    {
        chooser = std::make_unique<juce::FileChooser>("Load a saved state", lastStateFolder(), "*.yemtstate");
        const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
        chooser->launchAsync(flags, [this](const juce::FileChooser& fc) {
            const auto file = fc.getResult();
            auto* looper = chosen(file);
            if (looper == nullptr)
                return;
            // Read and decoded beside the message thread; the loops come in
            // once they are all there, and the window answers meanwhile.
            const bool started = yemt::loadStateFromFileInBackground(*looper, file, [](const auto& outcome) {
                if (outcome.ok)
                    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::InfoIcon, outcome.title,
                                                           outcome.message);
                else
                    showProblem(outcome.title, outcome.message);
            });
            if (!started)
                showProblem("The state could not be loaded",
                            "Another state is still being restored. Load this one again once it is in.");
        });
    }

    void updateContent()
    {
        content = new yemt::WindowContent(*this, *host, [this] { showAudioSettings(); });
        sizeLimits.setContent(content);
        setContentOwned(content, true);
    }

    // Where the window was at the last quit, kept on the screen it was on;
    // centred on the main screen the first time.
    juce::Rectangle<int> savedOrCentredBounds() const
    {
        const auto width = getWidth();
        const auto height = getHeight();
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        if (auto* settings = host->getSettings()) {
            constexpr int none = -100;
            const auto x = settings->getIntValue("windowX", none);
            const auto y = settings->getIntValue("windowY", none);
            if (x != none && y != none) {
                const auto area = displays.getDisplayForRect({x, y, width, height})->userArea;
                return {juce::jlimit(area.getX(), juce::jmax(area.getX(), area.getRight() - width), x),
                        juce::jlimit(area.getY(), juce::jmax(area.getY(), area.getBottom() - height), y), width,
                        height};
            }
        }
        const auto area = displays.getPrimaryDisplay()->userArea;
        return {area.getCentreX() - width / 2, area.getCentreY() - height / 2, width, height};
    }

    juce::TextButton optionsButton{"Options"};
    yemt::EditorSizeLimits sizeLimits;
    std::unique_ptr<yemt::StandaloneHost> host;
    yemt::WindowContent* content = nullptr; // owned by the window
    bool deviceOpenAsked = false;
    std::unique_ptr<juce::FileChooser> chooser;
    bool settingsUnwritten = false;
    juce::MidiInputCallback* looperMidi = nullptr;
};

class YEMTStandaloneApp final : public juce::JUCEApplication, private juce::Timer {
public:
    YEMTStandaloneApp()
    {
        settingsOptions.applicationName = getApplicationName();
        settingsOptions.filenameSuffix = ".settings";
        settingsOptions.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        settingsOptions.folderName = "~/.config";
#else
        settingsOptions.folderName = "";
#endif
    }

    const juce::String getApplicationName() override
    {
        return juce::CharPointer_UTF8(JucePlugin_Name);
    }
    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }
    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }
    void anotherInstanceStarted(const juce::String&) override {}

    void initialise(const juce::String&) override
    {
        yemt::installQuitSignalHandlers();
        // The window paints through a renderer that lets the loop area copy
        // its image onto the window's whole rows. Setting it makes JUCE's
        // desktop, which on Linux without a settings daemon asks gsettings for
        // the theme and waits for its answer: traced, as it weighs on the
        // window's first paint.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        juce::LookAndFeel::setDefaultLookAndFeel(&windowLook);
        traceStartupStep("desktop made", juce::Time::getMillisecondCounterHiRes() - started);
        mainWindow.reset(createWindow());
        mainWindow->setVisible(true);
        startTimer(50);
    }

    void shutdown() override
    {
        stopTimer();
        const bool unwritten = mainWindow != nullptr && mainWindow->isSettingsFileUnwritten();
        quit_end::status = getApplicationReturnValue();
        quit_end::step = "closing the window, the looper and the audio device";
        quit_end::watch();
        mainWindow = nullptr;
        quit_end::step = "writing the settings file";
        if (settingsFile != nullptr) {
            // Tried at the quit already and reported: not again.
            if (unwritten)
                settingsFile->discardUnsavedChanges();
            else if (!settingsFile->saveIfNeeded())
                reportNotSaved("the settings file " + settingsFile->getFile().getFullPathName()
                               + " could not be written");
        }
        settingsFile = nullptr;
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        quit_end::step = "ending the process";
        juce::Logger::writeToLog("[lifecycle] app shutdown complete");
    }

    void systemRequestedQuit() override
    {
        // Saved once: the retries below, after closing a dialog, find it done.
        if (mainWindow != nullptr && !quitSaveDone) {
            quitSaveDone = true;
            const auto decision = mainWindow->saveForQuit();
            if (!decision.quit)
                reportNotSaved(decision.problem);
        }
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
    // Nobody may be there to see a dialog (a quit by signal): the terminal
    // and the exit status say it.
    void reportNotSaved(const juce::String& problem)
    {
        juce::Logger::writeToLog("[save] quitting without saving the state: " + problem);
        std::cerr << "YEMT: quitting without saving the looper's state: " << problem << std::endl;
        setApplicationReturnValue(1);
        quit_end::status = 1;
    }

    YEMTWindow* createWindow()
    {
        settingsFile = std::make_unique<yemt::SettingsFile>(settingsOptions.getDefaultFile());
        auto* settings = settingsFile.get();
        std::unique_ptr<juce::AudioDeviceManager::AudioDeviceSetup> preferred;
        if (settings->getXmlValue("audioSetup") == nullptr) {
            preferred = std::make_unique<juce::AudioDeviceManager::AudioDeviceSetup>();
            preferred->sampleRate = 48000.0;
            preferred->bufferSize = 512;
        }
        yemt::handSavedStateToNextProcessor(*settings);
        auto* window = new YEMTWindow(
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId), settings,
            preferred.get());
        window->attachLooperMidi();
        if (settings->getLoadProblem().isNotEmpty())
            showProblem("The settings file could not be read", settings->getLoadProblem());
        return window;
    }

    void timerCallback() override
    {
        // The editor asks for the last session after its first paint; it is
        // read and decoded in the background and swapped in once it is there
        // (here, or by the message the restore's thread sends). A window that
        // never paints (never mapped) asks a little later.
        // The audio device opens once the window has painted; a window that
        // never paints opens it a little later.
        if (mainWindow != nullptr && ticksSinceStart + 1 >= kAudioDeviceFallbackTicks)
            mainWindow->openAudioDevice();
        if (mainWindow != nullptr) {
            if (auto* looper = looperOf(mainWindow->getAudioProcessor())) {
                const bool fallback =
                    ticksSinceStart < kStartupRestoreFallbackTicks && ++ticksSinceStart == kStartupRestoreFallbackTicks;
                if (fallback && looper->hasPendingStartupState() && !looper->isStateRestoreRunning())
                    juce::Logger::writeToLog("[save] the last session is restored without a painted window");
                if (fallback || looper->isStartupRestoreDue())
                    restorePendingSession(*looper, false);
            }
            mainWindow->reportStartupRestore();
        }
        if (yemt::takeQuitSignal()) {
            juce::Logger::writeToLog("[lifecycle] quit requested by signal");
            systemRequestedQuit();
        }
        // Once the start-up is over (its fallback passed, no session waits)
        // only a quit by signal is watched for, four times a second: the
        // process's threads sleep in between.
        if (ticksSinceStart >= kStartupRestoreFallbackTicks && getTimerInterval() != kQuietTickMs) {
            auto* looper = mainWindow != nullptr ? looperOf(mainWindow->getAudioProcessor()) : nullptr;
            if (looper == nullptr || !looper->hasPendingStartupState())
                startTimer(kQuietTickMs);
        }
    }

    // One settings file, without juce::ApplicationProperties: on Linux its
    // all-users file under this folder name is this very file, parsed a second
    // time and consulted as a fallback, where JUCE's wrapper found the saved
    // state it should not see and decoded and restored it with its own codec.
    // The options only name the file.
    juce::PropertiesFile::Options settingsOptions;
    WindowLookAndFeel windowLook; // outlives the window, which paints through it
    std::unique_ptr<yemt::SettingsFile> settingsFile;
    std::unique_ptr<YEMTWindow> mainWindow;
    bool quitSaveDone = false;
    static constexpr int kStartupRestoreFallbackTicks = 60; // 3 s of 50 ms
    static constexpr int kAudioDeviceFallbackTicks = 20;    // 1 s
    static constexpr int kQuietTickMs = 250;
    int ticksSinceStart = 0;
};

} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new YEMTStandaloneApp();
}
