// Writes a stand-alone settings file whose saved state holds N short loops, all
// playing, and a JACK audio setup: the app then starts with N rings animating.
// Usage: yemt_make_playing_state SETTINGS_FILE LOOP_COUNT [LOOP_SECONDS]
// (without LOOP_SECONDS the loops last 2 s, 2.37 s, 2.74 s and so on)
#include "processor/YEMTProcessor.h"
#include "processor/state/StateBase64.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

// Builds the loops in a processor that runs no audio block, takes its state as a chunk and wraps
// that, Base64-encoded, in the XML of a settings file. Wrong arguments return 2; a loop that can't
// be made or a file that can't be written returns 1.
int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s SETTINGS_FILE LOOP_COUNT [LOOP_SECONDS]\n", argv[0]);
        return 2;
    }
    // Text that isn't a number reads as 0 and so gives one loop; 20 gives 16.
    const int count = juce::jlimit(1, 16, std::atoi(argv[2]));
    // 0 stands for no fixed length, so a LOOP_SECONDS of 0 or less gives the staggered lengths
    // too.
    const double fixedSeconds = argc == 4 ? juce::jlimit(0.0, 80.0, std::atof(argv[3])) : 0.0;
    // Declared before the processor so that it is destroyed after it.
    const juce::ScopedJuceInitialiser_GUI juce;
    YEMTProcessor processor;
    processor.suspendProcessing(true);
    processor.removeAllLoops();
    for (int i = 0; i < count; ++i) {
        juce::String status;
        const double seconds = fixedSeconds > 0.0 ? fixedSeconds : 2.0 + 0.37 * i;
        // The buffer is a second longer than the loop: 2 s takes 144000 frames at 48 kHz.
        const auto loop =
            processor.createLoop(static_cast<std::uint32_t>((seconds + 1.0) * 48000.0), &status, seconds, 0.0, i + 1);
        if (!loop) {
            std::fprintf(stderr, "loop %d: %s\n", i + 1, status.toRawUTF8());
            return 1;
        }
        // Loops 1, 4, 7 get rate 1.0, loops 2, 5, 8 a slower one, loops 3, 6, 9 a negative one.
        processor.getEngine().setRate(*loop, i % 3 == 0 ? 1.0 : (i % 3 == 1 ? 0.7937 : -1.26));
        processor.getEngine().applyTransport(*loop, yemt::TransportAction::Play);
    }
    // Must follow the last rate and transport change and precede the reading of the state.
    processor.drainAndPublishControlState();
    processor.suspendProcessing(false);
    juce::MemoryBlock chunk;
    processor.getStateInformation(chunk);
    const auto encoded = yemt::encodeStateBase64(chunk.getData(), chunk.getSize());
    juce::String xml;
    // The encoded state goes into a quoted attribute unescaped, so it must hold no quote,
    // ampersand or angle bracket.
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
        << "  <VALUE name=\"audioSetup\">\n"
        << "    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"\n"
        << "                 audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>\n  </VALUE>\n"
        << "  <VALUE name=\"filterState\" val=\"" << juce::String(encoded) << "\"/>\n</PROPERTIES>\n";
    if (!juce::File(juce::String(argv[1])).replaceWithText(xml)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("wrote %d playing loops (%zu byte state)\n", count, chunk.getSize());
    return 0;
}
