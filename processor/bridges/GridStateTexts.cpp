// The grid's two texts in the host state chunk: its recorded key patterns and
// its tile-to-loop assignments. The grid's looper behaviour (tiles, patterns,
// assignments) is not built yet, so there is nothing to write and nothing to
// keep: the writers give empty objects and the readers accept any value. The
// grid work fills these in under the grid state lock.
#include "processor/YEMTProcessor.h"

juce::var YEMTProcessor::gridPatternsToVar() const
{
    return juce::var(new juce::DynamicObject());
}

juce::var YEMTProcessor::monomeLoopAssignmentsToVar() const
{
    return juce::var(new juce::DynamicObject());
}

void YEMTProcessor::setGridPatternsFromVar(const juce::var&)
{
    updateGridPatternPlayingFlag();
}

void YEMTProcessor::setMonomeLoopAssignmentsFromVar(const juce::var&)
{
}
