// The processor's grid hooks. While no grid runtime exists and no grid flag is
// set, the audio callback skips all of them; the grid behaviour fills them in.
#include "processor/YEMTProcessor.h"

#include "processor/GridRuntimeInclude.h"

void YEMTProcessor::publishVoiceHandles()
{
    yemt::VoiceHandleList list;
    for (const auto& record : loops) {
        if (list.count == yemt::kLoopSlotCount)
            break;
        list.handles[list.count++] = record.id;
    }
    // Writers are the message thread with processing suspended and the audio
    // thread itself, never both at once: the sequence lock's single writer.
    publishedVoiceHandles.write(list);
}

yemt::VoiceHandleList YEMTProcessor::loadVoiceHandles() const
{
    yemt::VoiceHandleList list;
    publishedVoiceHandles.read(list);
    return list;
}

std::vector<yemt::VoiceHandle> YEMTProcessor::getVoiceHandles() const
{
    const auto list = loadVoiceHandles();
    return std::vector<yemt::VoiceHandle>(list.handles.begin(), list.handles.begin() + list.count);
}

void YEMTProcessor::releaseGridNotesForVoice(yemt::VoiceHandle)
{
    // No grid-held notes exist until the grid plays notes.
    updateGridHeldNotesFlag();
}

void YEMTProcessor::clearMonomeEnvelopeBindings() {}

void YEMTProcessor::eraseMonomeEnvelopeBindingsForVoice(std::uint64_t) {}

void YEMTProcessor::updateGridHeldNotesFlag()
{
    gridFlags.heldNotes.store(false);
}

void YEMTProcessor::updateGridPatternPlayingFlag()
{
    gridFlags.patternPlaying.store(false);
}

void YEMTProcessor::syncGridConnection()
{
    // Remembers the connection state; releasing grid notes and modulation on a
    // change of connection comes with the grid behaviour.
    gridFlags.connectedAtLastBlock.store(false);
}

YEMTProcessor::GridStatus YEMTProcessor::getGridStatus() const
{
    GridStatus status;
    status.text = "monome: disconnected";
    return status;
}
