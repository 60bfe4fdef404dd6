#pragma once
// Drives a real YEMTProcessor headless: JUCE initialised without a window, a
// private settings folder, blocks rendered on the calling thread.

#include "processor/YEMTProcessor.h"
#include "tests/processor/support/LogCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace yemt::test {

class ProcessorHarness {
public:
    ProcessorHarness()
        : settingsFolder(juce::File::createTempFile("yemt-processor-test")),
          settingsEnv("YEMT_SETTINGS_DIR", settingsFolder.getFullPathName().toRawUTF8())
    {
        settingsFolder.createDirectory();
    }
    ~ProcessorHarness() { settingsFolder.deleteRecursively(); }

    static std::unique_ptr<YEMTProcessor> make(juce::AudioProcessor::WrapperType type,
                                               YEMTProcessor::EditorMaker makeEditor = {})
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin(type);
        auto processor = std::make_unique<YEMTProcessor>(std::move(makeEditor));
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }

    static std::unique_ptr<YEMTProcessor> makePrepared(int blockFrames = 256)
    {
        auto processor = make(juce::AudioProcessor::wrapperType_Undefined);
        processor->setRateAndBufferSizeDetails(48000.0, blockFrames);
        processor->prepareToPlay(48000.0, blockFrames);
        return processor;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File settingsFolder;
    const ScopedEnv settingsEnv;
};

// One block of silence (or the given buffer) through processBlock.
struct BlockRunner {
    explicit BlockRunner(int frames) : buffer(2, frames) {}

    void run(YEMTProcessor& processor)
    {
        buffer.clear();
        midi.clear();
        processor.processBlock(buffer, midi);
    }

    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// Runs blocks until the audio thread's publication throttle (1/30 s) lets the
// latest changes out.
inline void runUntilPublished(YEMTProcessor& processor, BlockRunner& runner)
{
    const auto before = processor.getControlPublicationCount();
    for (int i = 0; i < 200 && processor.getControlPublicationCount() == before; ++i) {
        runner.run(processor);
        if (processor.getControlPublicationCount() == before)
            juce::Thread::sleep(2);
    }
}

// Runs blocks until every change queued so far is published (at once when
// nothing is pending); false when that never happened.
inline bool runUntilQueuedPublished(YEMTProcessor& processor, BlockRunner& runner)
{
    const auto wanted = processor.getLastQueuedControlSequence();
    for (int i = 0; i < 2000 && processor.getPublishedControlSequence() < wanted; ++i) {
        runner.run(processor);
        if (processor.getPublishedControlSequence() < wanted)
            juce::Thread::sleep(1);
    }
    return processor.getPublishedControlSequence() >= wanted;
}

} // namespace yemt::test
