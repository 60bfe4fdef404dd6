#pragma once
// What every instance of the looper in one process shares, and what the last
// instance to go ends: the thread that makes new loop pages real
// (loops/platform/ZeroPages.h) and, inside a plug-in host, the logger that
// keeps the routine "[tag]" lines off the host's error stream.
//
// A host may load the library, make an instance (to scan it), destroy it and
// unload the library: nothing of the looper may run after the last instance.
// The grid's thread and the live-coding runtime's threads belong to one
// instance each and end with it; JUCE's own (its timer thread) end when the
// wrapper shuts JUCE down after its last instance.
//
// Message thread: instances are made and destroyed there.

#include <juce_audio_processors/juce_audio_processors.h>

namespace yemt {

class PluginProcessShare {
public:
    explicit PluginProcessShare(juce::AudioProcessor::WrapperType wrapper);
    ~PluginProcessShare();
    PluginProcessShare(const PluginProcessShare&) = delete;
    PluginProcessShare& operator=(const PluginProcessShare&) = delete;

    // Instances alive in this process.
    static int instanceCount();
};

// A host's plug-in wrapper: defined, and not the stand-alone app.
bool isPluginWrapper(juce::AudioProcessor::WrapperType wrapper);

// Whether a line written to JUCE's logger goes to a plug-in host's error
// stream: every line with the debug switch on ("YEMT_DEBUG_LOG"), otherwise
// only lines that report a failure a user may need to see.
bool lineReachesHostLog(const juce::String& line, bool debugSwitchOn);

} // namespace yemt
