#include "processor/control/GlobalSettingsStore.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>

namespace yemt {

namespace {

template <typename T>
void put(std::atomic<T>& field, T value)
{
    field.store(value, std::memory_order_release);
}

template <typename T>
bool sameBits(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

} // namespace

GlobalSettingsStore::GlobalSettingsStore()
{
    const GlobalSettings defaults;
    visitFields(*this, defaults, defaults, [](auto& field, const auto& value, const auto&) { put(field, value); });
}

GlobalSettings GlobalSettingsStore::get() const
{
    GlobalSettings settings;
    visitFields(*this, settings, settings,
                [](const auto& field, auto& value, auto&) { value = field.load(std::memory_order_acquire); });
    return settings;
}

void GlobalSettingsStore::storeChanged(const GlobalSettings& before, const GlobalSettings& after)
{
    visitFields(*this, before, after, [](auto& field, const auto& old, const auto& now) {
        if (!sameBits(old, now))
            put(field, now);
    });
}

void GlobalSettingsStore::applyValues(const GlobalSettingsPatch& patch)
{
    if (patch.inputDb)
        put(inputDb, *patch.inputDb);
    if (patch.dryDb)
        put(dryDb, *patch.dryDb);
    if (patch.wetDb)
        put(wetDb, *patch.wetDb);
    if (patch.lengthQuantizeMode)
        put(lengthQuantizeMode, *patch.lengthQuantizeMode);
    if (patch.rateScaleMode)
        put(rateScaleMode, *patch.rateScaleMode);
    if (patch.lengthQuantizeBpm)
        put(lengthQuantizeBpm, std::nearbyint(juce::jlimit(1.0, 300.0, *patch.lengthQuantizeBpm)));
    if (patch.reverbPredelayMs)
        put(reverbPredelayMs, *patch.reverbPredelayMs);
    if (patch.reverbInputAmountPercent)
        put(reverbInputAmountPercent, *patch.reverbInputAmountPercent);
    if (patch.reverbInputLowpassHz)
        put(reverbInputLowpassHz, *patch.reverbInputLowpassHz);
    if (patch.reverbInputHighpassHz)
        put(reverbInputHighpassHz, *patch.reverbInputHighpassHz);
    if (patch.reverbDampingHz)
        put(reverbDampingHz, *patch.reverbDampingHz);
    if (patch.reverbModFrequencyHz)
        put(reverbModFrequencyHz, *patch.reverbModFrequencyHz);
    if (patch.reverbModDepthMs)
        put(reverbModDepthMs, *patch.reverbModDepthMs);
    if (patch.reverbShimmerPercent)
        put(reverbShimmerPercent, *patch.reverbShimmerPercent);
    if (patch.autoTruncationEnabled)
        setAutoTruncationEnabled(*patch.autoTruncationEnabled);
    if (patch.recordThresholdDb)
        setRecordThresholdDb(*patch.recordThresholdDb);
}

void GlobalSettingsStore::setRecordChainEnabled(bool enabled)
{
    put(recordChainEnabled, enabled);
}

void GlobalSettingsStore::setAutoTruncationEnabled(bool enabled)
{
    put(autoTruncationEnabled, enabled);
}

void GlobalSettingsStore::setRecordThresholdDb(double db)
{
    put(recordThresholdDb, juce::jlimit(-120.0, 0.0, db));
}

} // namespace yemt
