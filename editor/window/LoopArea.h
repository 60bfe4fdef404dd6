#pragma once
// Stand-in for the loop area until the ring views join the editor: it covers
// the window under the top bar and the overlays, keeps the selected loop and
// the theme, and draws nothing of its own. Message thread.

#include "editor/theme/EditorTheme.h"
#include "engine/EngineTypes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

class LoopAreaPlaceholder : public juce::Component {
public:
    LoopAreaPlaceholder() { setInterceptsMouseClicks(false, false); }

    void setTheme(EditorTheme theme) { themeId = theme; }
    void refresh(bool /*reapplySelection*/) {}
    void selectLoop(yemt::VoiceHandle id) { selected = id; }
    void setSelection(std::optional<yemt::VoiceHandle> id) { selected = id; }
    std::optional<yemt::VoiceHandle> getSelectedLoopId() const { return selected; }

private:
    EditorTheme themeId = yemt::kDarkTheme;
    std::optional<yemt::VoiceHandle> selected;
};

