#pragma once
// HelpPanel: the "Keybindings" help panel, painted over everything but the
// parameter overview, its fade, and its click rule (a click inside is
// swallowed; the close box or a click outside closes it). It opens on the
// window's first showing unless the musician closed it before.
//
// Threads: message thread only.
//
// It is drawn into the editor's own paint (no component of its own, so the
// loop area under it keeps every click the panel does not take); what it
// needs of the editor (repaints, remembering that it was closed) the editor
// hands it as the functions below.

#include "editor/theme/EditorTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class HelpPanel {
public:
    // What the panel is drawn in.
    struct Look {
        EditorTheme theme{};
        juce::Typeface::Ptr typeface;
        float textScale = 1.0f;
        const juce::Path* closeIcon = nullptr;
    };

    // That part of the editor needs painting again.
    std::function<void(juce::Rectangle<int> area)> onRepaint = [](juce::Rectangle<int>) {};
    // The musician closed the panel: it stays closed at the next start.
    std::function<void()> onClosed = [] {};

    // The editor's bounds and interface scale; the panel keeps 80 px from its
    // sides and 120 px from its top and bottom.
    void setEditorArea(juce::Rectangle<int> area, float uiScale);
    // With the controls hidden the panel never shows.
    void setControlsHidden(bool hidden) { controlsHidden = hidden; }
    void setShowOnStartup(bool show) { showHelpOnStartup = show; }

    // The first showing of the window: true when the panel starts to open.
    bool openOnFirstShow();
    bool isHelpOverlayVisible() const { return helpTarget > 0.0f || helpFade > 0.001f; }
    // Shown or on its way: what the H key closes and what the Ctrl overview
    // does not cover.
    bool isHelpOverlayOpen() const { return helpFade > 0.001f || helpTarget > 0.5f; }
    void hideHelpOverlay();
    // The H key: closes an open panel, opens a closed one.
    void toggleHelpOverlay();
    juce::Rectangle<int> getHelpPanelBounds() const;
    juce::Rectangle<int> getHelpCloseButtonBounds() const;
    // A click (editor coordinates) while the panel shows: inside it is
    // swallowed, on the close box or outside it closes the panel; false while
    // the panel is hidden.
    bool handleHelpOverlayClick(juce::Point<int> point);
    int getHelpRowsShown() const;
    // One step of the fade towards its target (the editor's tick); true when
    // the opacity moved.
    bool advanceHelpFade();
    float getHelpOpacity() const { return helpFade; }
    float getHelpTargetOpacity() const { return helpTarget; }

    void paintHelpOverlay(juce::Graphics& g, const Look& look);

private:
    juce::Rectangle<int> getHelpPanelPaintBounds() const;
    void drawHelpPanel(juce::Graphics& g, const Look& look) const;

    juce::Rectangle<int> editorArea;
    float uiScale = 1.0f;
    bool controlsHidden = false;
    bool showHelpOnStartup = true;
    bool helpPendingOnFirstShow = true;
    float helpFade = 0.0f;
    float helpTarget = 0.0f;
    // The panel drawn once into an image and blended at its opacity: its text
    // costs far more to draw than the image while rings animate under it.
    // Redrawn when its key (theme, bounds, pixel scale) changes.
    juce::Image helpPanelImage;
    struct HelpPanelImageKey {
        EditorTheme theme{};
        juce::Rectangle<int> area, closeBox;
        float scale = 0.0f;
        bool operator==(const HelpPanelImageKey& o) const
        {
            return theme == o.theme && area == o.area && closeBox == o.closeBox && scale == o.scale;
        }
    };
    HelpPanelImageKey helpPanelImageKey; // compared on every paint: no text built
};
