// A fixed-length engine scene rendered once, for instruction counts under
// callgrind (scripts/engine_instructions.sh collects inside LoopEngine::process
// only, so building the 80 s loop buffers costs nothing in the figure).
//
//   yemt_engine_scene <scene> <block frames> <seconds>
//
// scenes: rate1 (16 loops playing at rate 1), mixed (rates 1, 0.7937 and -1.26
// with wrap crossfades and a seek every half second), overdub (mixed, eight of
// them overdubbing), full (overdub with post filters, tape drive, bias and bass,
// reverb send with shimmer and four note heads per loop).

#include "bench/engine/EngineScenes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    using yemt::scenes::Load;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s rate1|mixed|overdub|full <block frames> <seconds>\n", argv[0]);
        return 2;
    }
    const char* name = argv[1];
    const long block = std::strtol(argv[2], nullptr, 10);
    const double seconds = std::strtod(argv[3], nullptr);
    Load load = Load::Playing;
    bool mixed = true;
    if (std::strcmp(name, "rate1") == 0)
        mixed = false;
    else if (std::strcmp(name, "overdub") == 0)
        load = Load::Overdubbing;
    else if (std::strcmp(name, "full") == 0)
        load = Load::Full;
    else if (std::strcmp(name, "mixed") != 0) {
        std::fprintf(stderr, "unknown scene %s\n", name);
        return 2;
    }
    if (block < 1 || block > 1024 || !(seconds > 0.0 && seconds <= 600.0)) {
        std::fprintf(stderr, "block frames 1..1024, seconds 0..600\n");
        return 2;
    }
    auto scene = std::make_unique<yemt::scenes::LoopScene>(uint32_t(block), load, mixed);
    const long blocks = long(seconds * yemt::scenes::kRate) / block;
    double sum = 0.0;
    for (long i = 0; i < blocks; ++i) {
        scene->renderBlock();
        sum += scene->outL[0] + scene->outR[0]; // keeps the render observable
    }
    std::printf("%s block %ld: %ld blocks rendered (%.3f s), checksum %.9g\n", name, block, blocks,
                double(blocks * block) / yemt::scenes::kRate, sum);
    return 0;
}
