// The wrapper policies: which wrapper the processor runs in, and what that
// allows (the live-coding runtime, the start-up preset). Message thread.
#include "processor/YEMTProcessor.h"

namespace {

constexpr const char* kPluginPolicyHint = "Set YEMT_VOVA_RUNTIME_IN_PLUGIN=1 to enable in plugin wrappers.";

bool runtimeAllowedInPluginsByEnvironment()
{
    const auto value = juce::SystemStats::getEnvironmentVariable("YEMT_VOVA_RUNTIME_IN_PLUGIN", {});
    if (value.isEmpty())
        return false;
    // Case and outer spaces don't count: " ON " allows the runtime, while "2" or "enabled" leaves
    // it off.
    const auto flag = value.trim().toLowerCase();
    return flag == "1" || flag == "true" || flag == "yes" || flag == "on";
}

} // namespace

juce::String wrapperTypeNameOf(juce::AudioProcessor::WrapperType type)
{
    // The numbers are the values of JUCE's WrapperType enumerators, so 6 is
    // wrapperType_Standalone; 0 and values without a case give "undefined".
    switch (static_cast<int>(type)) {
    case 1: return "vst";
    case 2: return "vst3";
    case 3: return "au";
    case 4: return "auv3";
    case 5: return "aax";
    case 6: return "standalone";
    case 7: return "unity";
    case 8: return "lv2";
    default: return "undefined";
    }
}

juce::AudioProcessor::WrapperType YEMTProcessor::effectiveWrapperType() const
{
    // The instance's own type wins; JUCE's process-wide value is used only when the instance has
    // none.
    if (wrapperType != wrapperType_Undefined)
        return wrapperType;
    return juce::PluginHostType::jucePlugInClientCurrentWrapperType;
}

bool YEMTProcessor::consumeStartupPresetAutoApply()
{
    if (!startupPresetAutoApply)
        return false;
    // Cleared before the wrapper is known, so the first call uses up the one chance even in a
    // plug-in, where it returns false.
    startupPresetAutoApply = false;
    const auto resolved = effectiveWrapperType();
    const bool apply = resolved == wrapperType_Standalone;
    juce::Logger::writeToLog("[lifecycle] startup_preset_auto_apply=" + juce::String(apply ? 1 : 0) + " wrapper="
                             + wrapperTypeNameOf(wrapperType) + " resolved_wrapper=" + wrapperTypeNameOf(resolved));
    return apply;
}

bool YEMTProcessor::isVovaRuntimeAllowed() const
{
    // Tests the instance's own type, not effectiveWrapperType(): an undefined instance is refused
    // even if the process-wide value says stand-alone.
    if (shuttingDown.load() || wrapperType == wrapperType_Undefined)
        return false;
    if (wrapperType == wrapperType_Standalone)
        return true;
    return runtimeAllowedInPluginsByEnvironment();
}

void YEMTProcessor::noteMicPermissionRequest()
{
    if (micPermissionNoted || shuttingDown.load() || wrapperType != wrapperType_Standalone)
        return;
    // Set only past the checks above, so a call in another wrapper does not use up the single log
    // line.
    micPermissionNoted = true;
    juce::Logger::writeToLog("[lifecycle] mic permission request skipped: unsupported platform");
}

void YEMTProcessor::maybeStartVovaRuntime()
{
    // isVovaRuntimeAllowed() refuses these first two cases as well; testing them here gives each
    // its own log line and leaves the policy message, with its hint, to plug-in wrappers.
    if (shuttingDown.load()) {
        juce::Logger::writeToLog("[lifecycle] maybeStartVovaRuntime skipped: processor shutting down");
        return;
    }
    if (wrapperType == wrapperType_Undefined) {
        juce::Logger::writeToLog("[lifecycle] maybeStartVovaRuntime skipped: wrapper undefined");
        return;
    }
    const auto wrapperName = wrapperTypeNameOf(wrapperType);
    if (!isVovaRuntimeAllowed()) {
        juce::Logger::writeToLog("[vova] runtime start skipped by policy (wrapper=" + wrapperName + "). "
                                 + kPluginPolicyHint);
        return;
    }
    // getRuntimeWebUiUrl() comes through here on each allowed call, so create() and start() must
    // bear being repeated on a host that already exists.
    runtimeHost.create(*this);
    juce::Logger::writeToLog("[lifecycle] maybeStartVovaRuntime start request wrapper=" + wrapperName);
    runtimeHost.start();
}

juce::String YEMTProcessor::getRuntimeWebUiUrl()
{
    if (!isVovaRuntimeAllowed()) {
        juce::Logger::writeToLog("[vova] runtime web UI unavailable: policy disabled for wrapper="
                                 + wrapperTypeNameOf(wrapperType) + ". " + kPluginPolicyHint);
        return {};
    }
    // The start reports no result, so isRunning() decides: a host not running by then gives an
    // empty URL, and the caller may ask again.
    maybeStartVovaRuntime();
    if (runtimeHost.isRunning())
        return runtimeHost.webUiUrl();
    juce::Logger::writeToLog("[vova] runtime web UI unavailable: runtime host not running");
    return {};
}
