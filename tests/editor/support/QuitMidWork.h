#pragma once
// A quit while the window has work running beside the message thread (a file
// decoding, an archive loading), in the stand-alone app's order: the device
// stops, the window closes, the processor ends, and what they left for the
// message thread runs. Whatever runs beside must stop with them.
#include "editor/YEMTEditor.h"
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/PlayerCallback.h"

#include <gtest/gtest.h>

#include <memory>

namespace yemt::test {

// Fails the test if a block the device rendered before it stopped was not
// real-time clean.
inline void quitMidWork(RunningCallback& audio, std::unique_ptr<YEMTEditor>& editor,
                        std::unique_ptr<YEMTProcessor>& processor)
{
    audio.stop();
    EXPECT_TRUE(audio.stayedClean());
    editor.reset();
    processor.reset();
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
}

} // namespace yemt::test
