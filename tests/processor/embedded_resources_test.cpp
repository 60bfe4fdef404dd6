// The eleven embedded files: found by resource name (hash match) and by file name
// (exact), and usable: the sample decodes, the font loads, the icons parse.
#include "processor/files/EmbeddedResources.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <utility>

namespace embedded_resources_test {

TEST(EmbeddedResources, EveryEntryIsFoundByBothNamesWithTheSameBytes)
{
    for (int i = 0; i < yemt::kEmbeddedResourceCount; ++i) {
        const auto& info = yemt::embeddedResourceInfo(i);
        int byName = -1;
        int byFile = -1;
        const char* dataByName = yemt::lookupNamedResource(info.resourceName, byName);
        const char* dataByFile = yemt::findEmbeddedResourceByFileName(info.fileName, byFile);
        ASSERT_NE(dataByName, nullptr) << info.resourceName;
        EXPECT_EQ(dataByName, dataByFile) << info.fileName;
        EXPECT_EQ(byName, byFile) << info.fileName;
        EXPECT_GT(byName, 0) << info.fileName;
    }
}

TEST(EmbeddedResources, UnknownNamesGiveNullAndSizeZero)
{
    const struct {
        const char* name;
        bool byFileName;
    } cases[] = {
        {"flute.wav", false}, // a file name is not a resource name
        {"Flute.wav", true},  // case matters
        {"flute_wav", true},  // a resource name is not a file name
        {"", false},          {"", true}, {"nothing", false},
    };
    for (const auto& c : cases) {
        int size = 123;
        const char* data =
            c.byFileName ? yemt::findEmbeddedResourceByFileName(c.name, size) : yemt::lookupNamedResource(c.name, size);
        EXPECT_EQ(data, nullptr) << c.name;
        EXPECT_EQ(size, 0) << c.name;
    }
    int size = 5;
    EXPECT_EQ(yemt::lookupNamedResource(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(EmbeddedResources, ResourceNamesMatchByHashAlone)
{
    // "fl" and "gM" add the same to the hash (31 * 'f' + 'l' == 31 * 'g' + 'M').
    ASSERT_EQ(yemt::embeddedResourceNameHash("gMute_wav"), yemt::embeddedResourceNameHash("flute_wav"));
    int collided = 0;
    int real = 0;
    const char* viaCollision = yemt::lookupNamedResource("gMute_wav", collided);
    EXPECT_EQ(viaCollision, yemt::lookupNamedResource("flute_wav", real));
    EXPECT_EQ(collided, real);
    // The hash takes bytes as signed chars: a high byte lowers it.
    EXPECT_EQ(yemt::embeddedResourceNameHash("\xFF"), -1);
    EXPECT_EQ(yemt::embeddedResourceNameHash("ab"), 97 * 31 + 98);
}

TEST(EmbeddedResources, FluteSampleDecodesAsStereo48kHz)
{
    int size = 0;
    const char* data = yemt::findEmbeddedResourceByFileName("flute.wav", size);
    ASSERT_NE(data, nullptr);
    ASSERT_GT(size, 44);
    EXPECT_EQ(juce::String(data, 4), "RIFF");
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::MemoryInputStream(data, static_cast<size_t>(size), false), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    EXPECT_EQ(reader->bitsPerSample, 16u);
    EXPECT_EQ(reader->lengthInSamples, 1423755);

    // Not silence: the phrases reach a clear level somewhere in the first 10 s.
    juce::AudioBuffer<float> audio(2, 480000);
    ASSERT_TRUE(reader->read(&audio, 0, audio.getNumSamples(), 0, true, true));
    EXPECT_GT(audio.getMagnitude(0, 0, audio.getNumSamples()), 0.3f);
    EXPECT_LE(audio.getMagnitude(0, 0, audio.getNumSamples()), 1.0f);
}

TEST(EmbeddedResources, FontAndIconsAreUsable)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    int size = 0;
    for (const auto& [file, style] :
         {std::pair{"Poppins-Regular.ttf", "Regular"}, std::pair{"Poppins-Bold.ttf", "Bold"}}) {
        const char* font = yemt::findEmbeddedResourceByFileName(file, size);
        ASSERT_NE(font, nullptr) << file;
        const auto typeface = juce::Typeface::createSystemTypefaceFor(font, static_cast<size_t>(size));
        ASSERT_NE(typeface, nullptr) << file;
        EXPECT_EQ(typeface->getName(), "Poppins");
        EXPECT_EQ(typeface->getStyle(), style);
    }

    const char* icons[] = {"play.svg",   "square.svg", "fast-forward.svg", "rewind.svg",
                           "circle.svg", "smile.svg",  "download.svg",     "x.svg"};
    for (const char* icon : icons) {
        const char* svg = yemt::findEmbeddedResourceByFileName(icon, size);
        ASSERT_NE(svg, nullptr) << icon;
        const auto xml = juce::parseXML(juce::String::fromUTF8(svg, size));
        ASSERT_NE(xml, nullptr) << icon;
        EXPECT_EQ(xml->getStringAttribute("viewBox"), "0 0 24 24") << icon;
        // Each icon takes the button's colour: stroked outlines through "stroke",
        // shapes JUCE would otherwise reduce to their stroke through "fill".
        const bool tinted =
            xml->getStringAttribute("stroke") == "currentColor" || xml->toString().contains("fill=\"currentColor\"");
        EXPECT_TRUE(tinted) << icon;
        const auto drawable = juce::Drawable::createFromSVG(*xml);
        ASSERT_NE(drawable, nullptr) << icon;
        EXPECT_FALSE(drawable->getDrawableBounds().isEmpty()) << icon;
    }
}

} // namespace embedded_resources_test
