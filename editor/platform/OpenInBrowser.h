#pragma once
// Opening an address in the user's default web browser. On Linux this is
// "xdg-open" (found on PATH and started without a shell, so the address is one
// argument whatever it holds); elsewhere JUCE's own launcher.
// Message thread.

#include <juce_core/juce_core.h>

namespace yemt {

struct BrowserLaunch {
    bool started = false;
    juce::String error; // why nothing was started, for the user
};

BrowserLaunch openInDefaultBrowser(const juce::String& url);

// The executable a launch would run on this system (empty when none); Linux
// looks for "xdg-open" on the given PATH.
juce::File findBrowserOpener(const juce::String& searchPath);

} // namespace yemt
