#pragma once
// What the tests decide for an editor in place of the world outside it: the
// clock, the physical key state, the pointer, whether the window is seen,
// and the dialog that picks a session archive.
#include "editor/YEMTEditor.h"

#include <functional>
#include <optional>

namespace yemt::test {

struct EditorProbe {
    static void setClock(YEMTEditor& editor, std::function<double()> clock) { editor.testClock = std::move(clock); }
    static void setKeyDownQuery(YEMTEditor& editor, std::function<bool(int keyCode)> query)
    {
        editor.testKeyDown = std::move(query);
    }
    static void setPointerState(YEMTEditor& editor, std::function<YEMTEditor::PointerState()> state)
    {
        editor.testPointerState = std::move(state);
    }
    static void setWindowSeen(YEMTEditor& editor, std::optional<bool> seen) { editor.testWindowSeen = seen; }
    static void setPointerOverWindow(YEMTEditor& editor, std::optional<bool> over)
    {
        editor.testPointerOverWindow = over;
    }
    // Called (true for saving) instead of opening a dialog.
    static void setSessionChooser(YEMTEditor& editor, std::function<void(bool save)> chooser)
    {
        editor.sessions.testSessionChooser = std::move(chooser);
    }
};

} // namespace yemt::test
