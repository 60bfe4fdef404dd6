#include "processor/bridges/GridBridge.h"

#include "processor/bridges/GridRuntimeInclude.h"

#include <vector>

namespace yemt {

GridBridge::GridBridge() = default;

GridBridge::~GridBridge()
{
    // Joins the controller thread before anything its callbacks reach goes.
    runtime.reset();
}

void GridBridge::ensureStarted()
{
#if YEMT_HAVE_GRID_RUNTIME
    if (runtime == nullptr) {
        runtime = std::make_unique<MonomeRuntime>(
            [](int, int, bool) {
                // Grid key handling arrives with the grid behaviour.
            },
            [](int columns, int rows, std::vector<float>& levels) {
                // Dark until the grid behaviour renders the looper's state.
                levels.assign(static_cast<std::size_t>(juce::jmax(0, columns * rows)), 0.0f);
            });
    }
    runtime->start();
#endif
}

void GridBridge::releaseNotesForVoice(VoiceHandle)
{
    // No grid-held notes exist until the grid plays notes.
    updateHeldNotesFlag();
}

void GridBridge::syncConnection()
{
    // What a change of the connection or the size does to grid-held notes,
    // envelope bindings and tile modulation comes with the grid behaviour.
    bool connected = false;
    int columns = 0;
    int rows = 0;
#if YEMT_HAVE_GRID_RUNTIME
    if (runtime != nullptr) {
        const auto state = runtime->getStatus();
        connected = state.connected;
        columns = state.cols;
        rows = state.rows;
    }
#endif
    gridFlags.connectedAtLastBlock.store(connected);
    lastColumns = connected ? columns : 0;
    lastRows = connected ? rows : 0;
}

GridStatus GridBridge::status() const
{
    GridStatus result;
    result.text = "monome: disconnected";
#if YEMT_HAVE_GRID_RUNTIME
    if (runtime == nullptr)
        return result;
    const auto device = runtime->getDeviceSnapshot();
    if (device.connected) {
        result.connected = true;
        result.columns = device.cols;
        result.rows = device.rows;
        result.text = "monome " + juce::String(device.cols) + "x" + juce::String(device.rows);
        if (!device.type.empty())
            result.text << " | " << juce::String(device.type);
        if (!device.id.empty())
            result.text << " | serial=" << juce::String(device.id);
    } else if (!runtime->getStatus().available) {
        // start() ran (the processor always starts the runtime it makes), so
        // no ownership means another processor holds the grid.
        result.text = "monome: owned by another instance";
    }
#endif
    return result;
}

} // namespace yemt
