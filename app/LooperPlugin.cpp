// The plug-in's entry point, which every JUCE wrapper calls for a processor
// (the stand-alone holder at start and at the menu's reset): the one place
// that puts the editor together with the processor.
#include "editor/YEMTEditor.h"
#include "processor/YEMTProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return YEMTProcessor::createForWrapper(
               [](YEMTProcessor& processor) { return std::make_unique<YEMTEditor>(processor); })
        .release();
}
