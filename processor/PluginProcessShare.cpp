#include "processor/PluginProcessShare.h"

#include "processor/DebugSwitches.h"
#include "processor/loops/platform/ZeroPages.h"

#include <iostream>

namespace yemt {
namespace {

int instances = 0;

// In a host the "[tag]" lines of every save, restore and grid search would
// fill the host's terminal or log; the stand-alone app keeps them all.
class HostLog : public juce::Logger {
protected:
    void logMessage(const juce::String& message) override
    {
        if (lineReachesHostLog(message, isLogDebugEnabled()))
            std::cerr << message << std::endl;
    }
};

HostLog& hostLog()
{
    // Lives as long as the library: a logger put back by someone who took
    // it over meanwhile still points at a live object.
    static HostLog log;
    return log;
}

} // namespace

bool isPluginWrapper(juce::AudioProcessor::WrapperType wrapper)
{
    return wrapper != juce::AudioProcessor::wrapperType_Undefined
           && wrapper != juce::AudioProcessor::wrapperType_Standalone;
}

PluginProcessShare::PluginProcessShare(juce::AudioProcessor::WrapperType wrapper)
{
    ++instances;
    // A logger someone else installed (a test's capture, a host's own) stays.
    if (isPluginWrapper(wrapper) && juce::Logger::getCurrentLogger() == nullptr)
        juce::Logger::setCurrentLogger(&hostLog());
}

PluginProcessShare::~PluginProcessShare()
{
    if (--instances > 0)
        return;
    if (juce::Logger::getCurrentLogger() == &hostLog())
        juce::Logger::setCurrentLogger(nullptr);
    // Every loop buffer has gone by now (this is the processor's last member
    // to go): the thread has nothing left to do, and is waited for here.
    platform::finishPopulating();
}

int PluginProcessShare::instanceCount()
{
    return instances;
}

bool lineReachesHostLog(const juce::String& line, bool debugSwitchOn)
{
    if (debugSwitchOn)
        return true;
    static const char* const failureWords[] = {"fail", "error", "refus", "could not", "cannot", "unavailable"};
    for (const auto* word : failureWords)
        if (line.containsIgnoreCase(word))
            return true;
    return false;
}

} // namespace yemt
