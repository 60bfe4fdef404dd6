#pragma once
// Collects the lines written through JUCE's logger while it lives.
#include <juce_core/juce_core.h>

#include <mutex>
#include <string>
#include <vector>

namespace gridtest {

class LogCapture : public juce::Logger {
public:
    LogCapture();
    ~LogCapture() override;

    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;
    // Index of the first line that contains text, or -1.
    int indexOf(const std::string& text) const;
    int count(const std::string& text) const;

protected:
    void logMessage(const juce::String& message) override;

private:
    mutable std::mutex mutex;
    std::vector<std::string> captured;
};

} // namespace gridtest
