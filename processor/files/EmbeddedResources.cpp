/*
 * Serves files compiled into the program from one constant table that pairs each resource name and
 * file name with its bytes and length. Lookups scan the table from the top. A search by file name
 * finds the row by string comparison, then goes through the search by resource name, which
 * compares hashes only. The pointers returned lead straight into the compiled-in data, so callers
 * must not free them.
 */
#include "processor/files/EmbeddedResources.h"

#include "BinaryData.h"

namespace yemt {

namespace {

struct EmbeddedResource {
    EmbeddedResourceInfo info;
    const char* data;
    int size;
};

// The order of the rows is what embeddedResourceInfo's index means, so a new row moves the index
// of those after it. Where two names hashed alike, the earlier row would win.
const EmbeddedResource kResources[kEmbeddedResourceCount] = {
    {{"PoppinsRegular_ttf", "Poppins-Regular.ttf"}, BinaryData::PoppinsRegular_ttf, BinaryData::PoppinsRegular_ttfSize},
    {{"PoppinsBold_ttf", "Poppins-Bold.ttf"}, BinaryData::PoppinsBold_ttf, BinaryData::PoppinsBold_ttfSize},
    {{"play_svg", "play.svg"}, BinaryData::play_svg, BinaryData::play_svgSize},
    {{"square_svg", "square.svg"}, BinaryData::square_svg, BinaryData::square_svgSize},
    {{"fastforward_svg", "fast-forward.svg"}, BinaryData::fastforward_svg, BinaryData::fastforward_svgSize},
    {{"rewind_svg", "rewind.svg"}, BinaryData::rewind_svg, BinaryData::rewind_svgSize},
    {{"circle_svg", "circle.svg"}, BinaryData::circle_svg, BinaryData::circle_svgSize},
    {{"smile_svg", "smile.svg"}, BinaryData::smile_svg, BinaryData::smile_svgSize},
    {{"download_svg", "download.svg"}, BinaryData::download_svg, BinaryData::download_svgSize},
    {{"x_svg", "x.svg"}, BinaryData::x_svg, BinaryData::x_svgSize},
    {{"flute_wav", "flute.wav"}, BinaryData::flute_wav, BinaryData::flute_wavSize},
};

} // namespace

const EmbeddedResourceInfo& embeddedResourceInfo(int index)
{
    // Out-of-range indexes are clamped: -1 gives row 0 and 11 gives row 10.
    return kResources[juce::jlimit(0, kEmbeddedResourceCount - 1, index)].info;
}

juce::int32 embeddedResourceNameHash(const char* name)
{
    juce::uint32 hash = 0;
    // The sum is kept unsigned so that it wraps without signed overflow. For "x_svg" it starts
    // with 120 ('x'), then 120 * 31 + 95 ('_') = 3815, then 3815 * 31 + 115 ('s') = 118380.
    for (const char* c = name; *c != '\0'; ++c)
        hash = hash * 31u + static_cast<juce::uint32>(static_cast<juce::int32>(static_cast<signed char>(*c)));
    return static_cast<juce::int32>(hash);
}

const char* lookupNamedResource(const char* resourceName, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;
    if (resourceName == nullptr || *resourceName == '\0')
        return nullptr;
    const auto hash = embeddedResourceNameHash(resourceName);
    for (const auto& resource : kResources) {
        if (embeddedResourceNameHash(resource.info.resourceName) == hash) {
            dataSizeInBytes = resource.size;
            return resource.data;
        }
    }
    return nullptr;
}

const char* findEmbeddedResourceByFileName(const juce::String& fileName, int& dataSizeInBytes)
{
    dataSizeInBytes = 0;
    for (const auto& resource : kResources)
        if (fileName == juce::String(resource.info.fileName))
            return lookupNamedResource(resource.info.resourceName, dataSizeInBytes);
    return nullptr;
}

} // namespace yemt
