// libFuzzer target for the host state chunk decoder: any bytes either decode
// into records that lie wholly inside the input or are refused, and nothing
// the decoder keeps is larger than the input could carry.
#include "processor/state/StateChunkReader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    yemt::DecodedState decoded;
    std::string error;
    if (!yemt::decodeStateChunk(data, size, decoded, &error)) {
        if (!decoded.loops.empty() || !decoded.mainJson.empty() || error.empty())
            std::abort();
        return 0;
    }
    std::size_t bytes = decoded.mainJson.size() + decoded.gridPatternsJson.size() + decoded.tileAssignmentsJson.size();
    for (const auto& loop : decoded.loops) {
        const std::size_t audioBytes = std::size_t(loop.header.frameCount) * yemt::StateChunkFormat::kBytesPerFrame;
        if (loop.header.frameCount == 0 || loop.audio < data || loop.audio + audioBytes > data + size)
            std::abort();
        // Touch the first and the last sample: both lie inside the input.
        volatile float first = loop.sample(0, 0);
        volatile float last = loop.sample(loop.header.frameCount - 1, 1);
        (void)first;
        (void)last;
        bytes += audioBytes;
    }
    if (bytes > size)
        std::abort();
    return 0;
}
