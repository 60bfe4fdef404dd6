/*
 * Two scope-bound helpers that change process-wide state and put it back when they end: one stands
 * in for JUCE's current logger and stores the lines, the other sets or unsets an environment
 * variable. Each restores what it found when constructed, so nested objects must end in reverse
 * order.
 */
#pragma once
// Collects the lines written to JUCE's logger while it lives (any thread).

#include <juce_core/juce_core.h>

#include <mutex>
#include <string>
#include <vector>

namespace yemt::test {

class LogCapture : public juce::Logger {
public:
    LogCapture() : previous(juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(previous); }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return captured;
    }
    int count(const std::string& line) const
    {
        int n = 0;
        // lines() returns a copy made under the mutex, so the comparison runs unlocked. Holding
        // the mutex here as well would lock it twice on one thread.
        for (const auto& l : lines())
            n += l == line ? 1 : 0;
        return n;
    }
    int countStartingWith(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : lines())
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> hold(mutex);
        captured.clear();
    }

protected:
    void logMessage(const juce::String& message) override
    {
        std::lock_guard<std::mutex> hold(mutex);
        captured.push_back(message.toStdString());
    }

private:
    juce::Logger* previous;
    mutable std::mutex mutex;
    std::vector<std::string> captured;
};

// Sets an environment variable for the life of the object; restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : key(name)
    {
        // The old value is copied because setenv may invalidate what getenv points to. hadValue
        // tells an unset variable from an empty one.
        if (const char* old = std::getenv(name)) {
            hadValue = true;
            oldValue = old;
        }
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (hadValue)
            ::setenv(key.c_str(), oldValue.c_str(), 1);
        else
            ::unsetenv(key.c_str());
    }

private:
    std::string key;
    bool hadValue = false;
    std::string oldValue;
};

} // namespace yemt::test
