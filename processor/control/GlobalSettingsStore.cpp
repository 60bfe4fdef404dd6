#include "processor/control/GlobalSettingsStore.h"

#include <cmath>

namespace yemt {

namespace {

using Lock = juce::SpinLock::ScopedLockType;

} // namespace

GlobalSettings GlobalSettingsStore::get() const
{
    const Lock hold(lock);
    return settings;
}

void GlobalSettingsStore::applyValues(const GlobalSettingsPatch& patch)
{
    {
        const Lock hold(lock);
        auto& g = settings;
        if (patch.inputDb)
            g.inputDb = *patch.inputDb;
        if (patch.dryDb)
            g.dryDb = *patch.dryDb;
        if (patch.wetDb)
            g.wetDb = *patch.wetDb;
        if (patch.lengthQuantizeMode)
            g.lengthQuantizeMode = *patch.lengthQuantizeMode;
        if (patch.rateScaleMode)
            g.rateScaleMode = *patch.rateScaleMode;
        if (patch.lengthQuantizeBpm)
            g.lengthQuantizeBpm = std::nearbyint(juce::jlimit(1.0, 300.0, *patch.lengthQuantizeBpm));
        if (patch.reverbPredelayMs)
            g.reverbPredelayMs = *patch.reverbPredelayMs;
        if (patch.reverbInputAmountPercent)
            g.reverbInputAmountPercent = *patch.reverbInputAmountPercent;
        if (patch.reverbInputLowpassHz)
            g.reverbInputLowpassHz = *patch.reverbInputLowpassHz;
        if (patch.reverbInputHighpassHz)
            g.reverbInputHighpassHz = *patch.reverbInputHighpassHz;
        if (patch.reverbDampingHz)
            g.reverbDampingHz = *patch.reverbDampingHz;
        if (patch.reverbModFrequencyHz)
            g.reverbModFrequencyHz = *patch.reverbModFrequencyHz;
        if (patch.reverbModDepthMs)
            g.reverbModDepthMs = *patch.reverbModDepthMs;
        if (patch.reverbShimmerPercent)
            g.reverbShimmerPercent = *patch.reverbShimmerPercent;
    }
    if (patch.autoTruncationEnabled)
        setAutoTruncationEnabled(*patch.autoTruncationEnabled);
    if (patch.recordThresholdDb)
        setRecordThresholdDb(*patch.recordThresholdDb);
}

void GlobalSettingsStore::setRecordChainEnabled(bool enabled)
{
    const Lock hold(lock);
    settings.recordChainEnabled = enabled;
}

void GlobalSettingsStore::setAutoTruncationEnabled(bool enabled)
{
    const Lock hold(lock);
    settings.autoTruncationEnabled = enabled;
}

void GlobalSettingsStore::setRecordThresholdDb(double db)
{
    const Lock hold(lock);
    settings.recordThresholdDb = juce::jlimit(-120.0, 0.0, db);
}

} // namespace yemt
