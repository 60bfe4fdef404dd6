#pragma once
// The head trace's capture, which the engine keeps for its tests: lines go
// into the trace's ring even when "YEMT_DEBUG_HEADS" is not set, and are
// taken out here one by one instead of being written to stderr.
#include "engine/HeadTrace.h"

#include <cstdint>

namespace yemt::test {

struct HeadTraceProbe {
    static void capture(bool on) { HeadTraceCapture::set(on); }
    static bool takeLine(char* out, std::uint32_t capacity) { return HeadTraceCapture::takeLine(out, capacity); }
};

} // namespace yemt::test
