/*
 * Installs itself as JUCE's current logger for its lifetime and stores each message as a string.
 * The mutex lets tests search the lines while other threads are still logging.
 */
#include "tests/grid/support/LogCapture.h"

namespace gridtest {

LogCapture::LogCapture()
{
    juce::Logger::setCurrentLogger(this);
}

LogCapture::~LogCapture()
{
    // Unregisters the object so that later messages do not reach it after its destruction.
    juce::Logger::setCurrentLogger(nullptr);
}

void LogCapture::logMessage(const juce::String& message)
{
    std::lock_guard<std::mutex> lock(mutex);
    captured.push_back(message.toStdString());
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return captured;
}

int LogCapture::indexOf(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < captured.size(); ++i)
        if (captured[i].find(text) != std::string::npos)
            return static_cast<int>(i);
    return -1;
}

bool LogCapture::contains(const std::string& text) const
{
    // Takes no lock here, because indexOf locks the same non-recursive mutex.
    return indexOf(text) >= 0;
}

int LogCapture::count(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(mutex);
    int found = 0;
    for (const auto& line : captured)
        if (line.find(text) != std::string::npos)
            ++found;
    return found;
}

} // namespace gridtest
