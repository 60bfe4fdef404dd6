/*
 * Loads the settings object, writes it back and reads typed values out of it with a fallback for
 * each. A read hands back an object even on failure, so a key write can set its property without a
 * null check and pass the result on to be saved. The value readers work on an object already
 * loaded and touch no file.
 */
#include "editor/settings/UiSettings.h"

#include "processor/files/BoundedJsonReader.h"
#include "processor/files/DurableFile.h"
#include "processor/files/SettingsDirectory.h"

#include <cmath>
#include <filesystem>
#include <limits>

namespace yemt {
namespace {

// Three small keys: anything near this size is not a settings file of ours.
BoundedJsonLimits uiSettingsLimits()
{
    BoundedJsonLimits limits;
    limits.maxBytes = 1024u * 1024u;
    limits.maxNestingDepth = 64;
    return limits;
}

const juce::Identifier kLastPresetIndex{"last_preset_index"};
const juce::Identifier kShowHelpOnStartup{"show_help_on_startup"};
const juce::Identifier kTheme{"theme"};

// A FIFO or a device under the settings name would block or never end a read.
bool isRegularFile(const juce::File& file)
{
    // The error_code overload answers false when the status cannot be read, where the other one
    // would throw.
    std::error_code error;
    return std::filesystem::is_regular_file(file.getFullPathName().toStdString(), error);
}

} // namespace

juce::File uiSettingsFile()
{
    return getSettingsDirectory().getChildFile("ui-settings.json");
}

UiSettingsRead readUiSettingsFile(const juce::File& file)
{
    UiSettingsRead result;
    result.settings = new juce::DynamicObject();
    // Returning before unreadable is set keeps a first run quiet: nothing is logged, and
    // writeUiSettingsKey makes no backup.
    if (!file.existsAsFile())
        return result;
    // Anything but a regular file is not read here; a result made on the spot carries the reason
    // instead.
    const auto parsed = isRegularFile(file) ? readBoundedJsonFile(file, uiSettingsLimits())
                                            : BoundedJsonResult{"not a regular file", {}};
    if (parsed.isObject()) {
        result.settings = parsed.value.getDynamicObject();
        return result;
    }
    result.unreadable = true;
    // A juce::var holding an array also answers true to isObject(), so arrays are ruled out
    // separately and get the invalid JSON message.
    if (parsed.ok() && parsed.value.isObject() && !parsed.value.isArray())
        juce::Logger::writeToLog("[ui-settings] parsed object missing, using defaults.");
    else
        juce::Logger::writeToLog("[ui-settings] invalid JSON, using defaults."
                                 + (parsed.ok() ? juce::String() : " (" + parsed.error + ")"));
    return result;
}

bool writeUiSettingsFile(const juce::File& file, juce::DynamicObject& settings)
{
    file.getParentDirectory().createDirectory();
    // A juce::var made from a DynamicObject pointer takes a counted reference, and dropping the
    // last one deletes the object. The copy gives the var an object of its own, so the caller's is
    // left alone however it is owned.
    juce::DynamicObject::Ptr copy = new juce::DynamicObject();
    for (const auto& property : settings.getProperties())
        copy->setProperty(property.name, property.value);
    const auto text = juce::JSON::toString(juce::var(copy.get()), false, 15);
    juce::String why;
    if (!replaceFileWithText(file, text, nullptr, &why)) {
        juce::Logger::writeToLog("[ui-settings] failed writing " + file.getFullPathName() + " (" + why + ")");
        return false;
    }
    return true;
}

bool writeUiSettingsKey(const juce::File& file, const juce::Identifier& key, const juce::var& value)
{
    auto read = readUiSettingsFile(file);
    // Only a regular file is backed up, since copying a FIFO could block just as reading it would.
    // For anything else the write goes ahead without a backup.
    if (read.unreadable && isRegularFile(file)) {
        // The user may have edited it by hand: keep it rather than lose it to
        // a file holding only the key written now.
        const auto backup = file.getSiblingFile(file.getFileName() + ".bak");
        juce::String why;
        if (!copyFileDurably(file, backup, &why)) {
            juce::Logger::writeToLog("[ui-settings] could not keep the unreadable " + file.getFullPathName() + " as "
                                     + backup.getFileName() + " (" + why + "); not writing " + key.toString());
            return false;
        }
        juce::Logger::writeToLog("[ui-settings] kept the unreadable file as " + backup.getFullPathName());
    }
    // After a good read this object still holds the file's other keys; after a broken one it is
    // empty, so the new file holds just this key.
    read.settings->setProperty(key, value);
    return writeUiSettingsFile(file, *read.settings);
}

int lastPresetIndexFrom(const juce::DynamicObject& settings)
{
    const auto& value = settings.getProperty(kLastPresetIndex);
    // Text and booleans are refused rather than converted: "3" in quotes gives -1.
    if (!(value.isInt() || value.isInt64() || value.isDouble()))
        return -1;
    // Doubles are accepted and rounded, so 3.0 gives 3 and 2.6 gives 3. The range is checked on
    // the double because converting an out-of-range value to int is undefined.
    const double rounded = std::round(static_cast<double>(value));
    // Beyond int range (or not finite) names no slot, like any out-of-range index.
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<int>::min()
        || rounded > std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(rounded);
}

bool showHelpOnStartupFrom(const juce::DynamicObject& settings)
{
    // An absent key is normal and stays silent; only a value of the wrong type is logged.
    if (!settings.hasProperty(kShowHelpOnStartup))
        return true;
    const auto& value = settings.getProperty(kShowHelpOnStartup);
    if (value.isBool())
        return static_cast<bool>(value);
    juce::Logger::writeToLog("[ui-settings] invalid show_help_on_startup value, defaulting to true.");
    return true;
}

EditorTheme themeFrom(const juce::DynamicObject& settings)
{
    // Without this test an absent key would turn into empty text below and be logged as an unknown
    // theme.
    if (!settings.hasProperty(kTheme))
        return kSmileTheme;
    const auto text = settings.getProperty(kTheme).toString();
    if (const auto theme = themeFromKey(text))
        return *theme;
    juce::Logger::writeToLog("[theme] unknown theme '" + text + "', defaulting to smile mode.");
    return kSmileTheme;
}

} // namespace yemt
