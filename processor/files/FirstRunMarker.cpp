/*
 * Reads and writes a small JSON file holding one boolean, which tells whether the first-run import
 * has already succeeded. Reading narrows step by step, from existing file to parsed object to
 * boolean property, and each step that fails answers false, so the import is tried again. Writing
 * builds the same object and hands its text to the durable writer, so a failed write leaves an
 * earlier marker intact.
 */
#include "processor/files/FirstRunMarker.h"

#include "processor/files/BoundedJsonReader.h"
#include "processor/files/DurableFile.h"
#include "processor/files/SettingsDirectory.h"

#include <juce_core/juce_core.h>

namespace yemt {

namespace {

constexpr const char* kMarkerFileName = "first_run_bootstrap.json";
constexpr const char* kLoadedKey = "default_flute_loaded";

// The marker is one short line; anything much larger is not ours.
constexpr std::size_t kMaxMarkerBytes = 64 * 1024;

} // namespace

bool readFirstRunMarker()
{
    const auto file = getSettingsDirectory().getChildFile(kMarkerFileName);
    // A missing marker is the normal state of a first run, so it is not logged.
    if (!file.existsAsFile())
        return false;

    BoundedJsonLimits limits;
    limits.maxBytes = kMaxMarkerBytes;
    const auto parsed = readBoundedJsonFile(file, limits);
    if (!parsed.ok() || !parsed.value.isObject()) {
        // Its contents get the one line below; a FIFO or device in its place,
        // never read, is worth saying apart.
        if (parsed.error == "not a regular file" || parsed.error == "unreadable file")
            juce::Logger::writeToLog("[YEMT] First-run bootstrap marker " + file.getFullPathName()
                                     + " not read: " + parsed.error);
        juce::Logger::writeToLog("[YEMT] First-run bootstrap marker invalid JSON; will retry import.");
        return false;
    }
    auto* object = parsed.value.getDynamicObject();
    if (object == nullptr) {
        juce::Logger::writeToLog("[YEMT] First-run bootstrap marker missing object; will retry import.");
        return false;
    }
    // A property that is absent comes back as a void var, which is not a bool, so a missing key
    // and a wrong type such as 1 or "true" end in the same branch.
    const auto& loaded = object->getProperty(kLoadedKey);
    if (!loaded.isBool()) {
        juce::Logger::writeToLog(
            "[YEMT] First-run bootstrap marker missing/invalid default_flute_loaded; will retry import.");
        return false;
    }
    return static_cast<bool>(loaded);
}

bool writeFirstRunMarker()
{
    const auto file = getSettingsDirectory().getChildFile(kMarkerFileName);
    // The result is not checked here: a folder that can't be made shows up as a failed write
    // below, with its reason.
    file.getParentDirectory().createDirectory();

    // The Ptr holds a reference from the start, so the object is released on every path out, also
    // after the var below has shared it.
    juce::DynamicObject::Ptr root(new (std::nothrow) juce::DynamicObject());
    if (root == nullptr) {
        juce::Logger::writeToLog("[YEMT] First-run bootstrap marker write failed: root object allocation.");
        return false;
    }
    root->setProperty(kLoadedKey, true);
    const auto text = juce::JSON::toString(juce::var(root.get()), false, 15);
    juce::String why;
    if (!replaceFileWithText(file, text, "\r\n", &why)) {
        juce::Logger::writeToLog("[YEMT] First-run bootstrap marker write failed: " + file.getFullPathName());
        juce::Logger::writeToLog("[YEMT] First-run bootstrap marker: " + why);
        return false;
    }
    return true;
}

} // namespace yemt
