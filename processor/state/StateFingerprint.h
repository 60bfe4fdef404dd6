#pragma once
// What a host state chunk is made of, without its audio: the three texts and
// every loop's header as the chunk holds them, and for each loop's audio the
// buffer it came from and that buffer's write count at the moment it was read
// (LoopBufferState). Two fingerprints that are equal stand for the same chunk,
// byte for byte: a chunk already on the disk need not be made and written
// again. Whatever can change a chunk's bytes changes one of these fields; the
// audio, which is what is too large to compare, is stood for by the count that
// every write into a buffer bumps.

#include "processor/state/StateChunkReader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace yemt {

struct StateFingerprint {
    struct Loop {
        StateLoopHeader header;
        std::uint64_t buffer = 0;
        std::uint64_t writes = 0;

        bool operator==(const Loop& other) const;
    };

    std::int32_t version = 0; // the chunk format's
    std::string mainJson;
    std::string gridPatternsJson;
    std::string tileAssignmentsJson;
    std::vector<Loop> loops;

    bool operator==(const StateFingerprint& other) const;
    bool operator!=(const StateFingerprint& o) const { return !(*this == o); }
};

} // namespace yemt
