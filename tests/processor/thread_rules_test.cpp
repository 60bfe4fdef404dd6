// The checks behind the debug builds' thread assertions: the audio state
// belongs to the thread inside the callback while one runs, and to any thread
// while none does (processing suspended); the message thread is JUCE's once a
// message manager exists.
#include "processor/ThreadRules.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <thread>

namespace thread_rules_test {

bool onOtherThread(const yemt::AudioCallbackMark& mark)
{
    bool owns = true;
    std::thread([&] { owns = mark.callerOwnsAudioState(); }).join();
    return owns;
}

TEST(ThreadRules, OnlyTheCallbacksThreadOwnsTheAudioStateWhileACallbackRuns)
{
    yemt::AudioCallbackMark mark;
    EXPECT_TRUE(mark.callerOwnsAudioState()) << "no callback runs: the message thread may act";
    EXPECT_TRUE(onOtherThread(mark));

    mark.enter();
    EXPECT_TRUE(mark.callerOwnsAudioState());
    EXPECT_FALSE(onOtherThread(mark)) << "another thread while the callback runs races it";
    mark.leave();
    EXPECT_TRUE(onOtherThread(mark));

    // The host may run the next callback on another thread.
    bool ownsInside = false;
    std::thread([&] {
        mark.enter();
        ownsInside = mark.callerOwnsAudioState();
        mark.leave();
    }).join();
    EXPECT_TRUE(ownsInside);
    EXPECT_TRUE(mark.callerOwnsAudioState());
}

TEST(ThreadRules, TheMessageThreadIsJucesOnceThereIsOne)
{
    bool elsewhere = false;
    std::thread([&] { elsewhere = yemt::callerIsMessageThread(); }).join();
    EXPECT_TRUE(elsewhere) << "without a message manager there is no message-thread rule";

    const juce::ScopedJuceInitialiser_GUI juce;
    EXPECT_TRUE(yemt::callerIsMessageThread());
    std::thread([&] { elsewhere = yemt::callerIsMessageThread(); }).join();
    EXPECT_FALSE(elsewhere);
}

} // namespace thread_rules_test
