/*
 * Keeps one process-wide switch in a relaxed atomic, and hands the narrow-vector choice, inverted,
 * to the SIMD code's own setting.
 */
#include "engine/ReferenceRendering.h"

#include "engine/dsp/VectorSaturate.h"

#include <atomic>

namespace yemt {

namespace {
std::atomic<bool> reference{false};
} // namespace

void useReferenceRendering(bool on)
{
    reference.store(on, std::memory_order_relaxed);
}

bool referenceRendering()
{
    return reference.load(std::memory_order_relaxed);
}

void useNarrowVectors(bool on)
{
    simd::allowWideVectors(!on);
}

} // namespace yemt
