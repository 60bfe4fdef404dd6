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
    // Remembers the connection and the grid size. What a change of either does
    // to grid-held notes, envelope bindings and tile modulation comes with the
    // grid behaviour.
    bool connected = false;
    int columns = 0;
    int rows = 0;
#if YEMT_HAVE_GRID_RUNTIME
    if (gridRuntime != nullptr) {
        const auto status = gridRuntime->getStatus();
        connected = status.connected;
        columns = status.cols;
        rows = status.rows;
    }
#endif
    gridFlags.connectedAtLastBlock.store(connected);
    gridLastColumns = connected ? columns : 0;
    gridLastRows = connected ? rows : 0;
}

YEMTProcessor::GridStatus YEMTProcessor::getGridStatus() const
{
    GridStatus status;
    status.text = "monome: disconnected";
#if YEMT_HAVE_GRID_RUNTIME
    if (gridRuntime == nullptr)
        return status;
    const auto device = gridRuntime->getDeviceSnapshot();
    if (device.connected) {
        status.connected = true;
        status.columns = device.cols;
        status.rows = device.rows;
        status.text = "monome " + juce::String(device.cols) + "x" + juce::String(device.rows);
        if (!device.type.empty())
            status.text << " | " << juce::String(device.type);
        if (!device.id.empty())
            status.text << " | serial=" << juce::String(device.id);
    } else if (!gridRuntime->getStatus().available) {
        // start() ran (the processor always starts the runtime it makes), so
        // no ownership means another processor holds the grid.
        status.text = "monome: owned by another instance";
    }
#endif
    return status;
}
