// Hostile numbers in the three kinds of file the looper takes its settings
// from: "presets.json" (applied at every start), a session archive's JSON and
// the saved state's JSON. Every numeric key of a file holds the same value from
// a table (huge, tiny, infinite, huge integers, a string where a number
// belongs); the file goes in the way a musician's file does, and then:
// - a preset keeps all its loops and costs no more than a fresh loop's buffer;
// - the looper plays no louder than with every value at the maximum the
//   editor itself offers: a loop of full-scale noise (archives, states; the
//   input silent, so the loop's path is heard alone), or full-scale noise at
//   the input (presets, whose loops are empty).
#include "editor/YEMTEditor.h"
#include "editor/footer/FooterParameterModel.h"
#include "editor/footer/ParameterSteps.h"
#include "editor/presets/PresetStore.h"
#include "editor/settings/UiSettings.h"
#include "processor/YEMTProcessor.h"
#include "processor/control/ValueRanges.h"
#include "processor/state/StateChunk.h"
#include "processor/state/StateChunkReader.h"
#include "tests/processor/support/LoopRendering.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

namespace hostile_values_test {

using namespace yemt::test;
namespace Id = yemt::ControlParamId;

// How each hostile value is spelled in JSON text.
const char* const kHostile[] = {"1e308",    "-1e308", "1e999", "-1e999", "9223372036854775807", "-9223372036854775808",
                                "\"1e308\""};

// A numeric key of a file: its names in the three kinds of file and the id
// whose range it belongs to.
struct Key {
    std::string preset, archive, state;
    int id;
};

std::vector<Key> loopKeys()
{
    std::vector<Key> keys;
    for (const auto& p : yemt::kLoopParameters)
        if (p.kind != yemt::StoredKind::flag)
            keys.push_back({p.presetKey, p.archiveKey, p.stateKey, p.id});
    return keys;
}

const std::vector<Key>& globalKeys()
{
    static const std::vector<Key> keys = {
        {"input_db", "inputDb", "inputDb", Id::inputDb},
        {"dry_db", "dryDb", "dryDb", Id::dryDb},
        {"wet_db", "wetDb", "wetDb", Id::wetDb},
        {"quantize_bpm", "quantizeBpm", "lengthQuantizeBpm", Id::lengthQuantizeBpm},
        {"record_threshold_db", "recordThresholdDb", "recordThresholdDb", Id::recordThresholdDb},
        {"length_quantize_mode", "lengthQuantizeMode", "lengthQuantizeMode", Id::lengthQuantizeMode},
        {"rate_scale_mode", "rateScaleMode", "rateScaleMode", Id::rateScaleMode},
        {"reverb_predelay_ms", "reverbPredelayMs", "reverbPredelayMs", Id::reverbPredelayMs},
        {"reverb_input_amount_percent", "reverbInputAmountPercent", "reverbInputAmountPercent",
         Id::reverbInputAmountPercent},
        {"reverb_input_lowpass_hz", "reverbInputLowpassHz", "reverbInputLowpassHz", Id::reverbInputLowpassHz},
        {"reverb_input_highpass_hz", "reverbInputHighpassHz", "reverbInputHighpassHz", Id::reverbInputHighpassHz},
        {"reverb_damping_hz", "reverbDampingHz", "reverbDampingHz", Id::reverbDampingHz},
        {"reverb_mod_frequency_hz", "reverbModFrequencyHz", "reverbModFrequencyHz", Id::reverbModFrequencyHz},
        {"reverb_mod_depth_ms", "reverbModDepthMs", "reverbModDepthMs", Id::reverbModDepthMs},
        {"reverb_shimmer_percent", "reverbShimmerPercent", "reverbShimmerPercent", Id::reverbShimmerPercent},
    };
    return keys;
}

// The value the editor's footer gives a key at its top: its range's maximum
// (the bass in hertz of the top note; the window the whole buffer).
std::string editorMaximum(int id, double bufferSeconds)
{
    double x = yemt::parameterRangeMax(id);
    if (id == Id::tapeBassFrequency)
        x = yemt::noteNumberToFrequency(static_cast<int>(x));
    else if (id == Id::loopLengthSeconds)
        x = bufferSeconds;
    else if (id == Id::loopStartSeconds)
        x = 0.0;
    return juce::String(x, 12).toStdString();
}

using Spelling = std::function<std::string(int id)>;

std::string object(const std::vector<Key>& keys, std::string Key::*name, const Spelling& value,
                   const std::string& extra = {})
{
    std::string s = "{";
    for (const auto& k : keys)
        s += "\"" + k.*name + "\": " + value(k.id) + ", ";
    s += extra;
    if (s.size() > 1 && s.substr(s.size() - 2) == ", ")
        s.resize(s.size() - 2);
    return s + "}";
}

std::string percents(const Spelling& value)
{
    std::string s = "[";
    for (int i = 0; i < 16; ++i)
        s += (i > 0 ? ", " : "") + value(Id::firstInputSlot);
    return s + "]";
}

// Full-scale noise, the same every run.
float noise(long frame)
{
    auto x = static_cast<std::uint32_t>(frame) * 2654435761u + 12345u;
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    return (x & 1u) ? 1.0f : -1.0f;
}

// The loudest sample of a quarter second, after the level ramps have settled,
// with full-scale noise at the input or none.
float outputPeak(YEMTProcessor& processor, bool noiseIn)
{
    const auto out = renderBlocks(processor, 0, 19200, 256, [noiseIn](long i) { return noiseIn ? noise(i) : 0.0f; });
    float peak = 0.0f;
    for (std::size_t i = 4800; i < out.left.size(); ++i)
        peak = std::max({peak, std::abs(out.left[i]), std::abs(out.right[i])});
    return peak;
}

// A stereo float WAV of full-scale noise.
juce::MemoryBlock noiseWav(int frames)
{
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::MemoryOutputStream(block, false), 48000.0, 2, 32, {}, 0));
        juce::AudioBuffer<float> audio(2, frames);
        for (int i = 0; i < frames; ++i) {
            audio.setSample(0, i, noise(i + 7));
            audio.setSample(1, i, -noise(i + 11));
        }
        writer->writeFromAudioSampleBuffer(audio, 0, frames);
    }
    return block;
}

constexpr int kLoopFrames = 48000;
constexpr double kLoopSeconds = 1.0;

// A one-loop archive, the loop playing, its "ui" and global values spelt by `value`.
void writeArchive(const juce::File& file, const Spelling& value)
{
    const auto loops = loopKeys();
    const std::string engine = "{\"loopStartFrame\": 0, \"loopEndFrame\": " + std::to_string(kLoopFrames)
                               + ", \"recordedStartFrame\": 0, \"recordedEndFrame\": " + std::to_string(kLoopFrames)
                               + ", \"sampleRateHz\": 48000}";
    const std::string ui =
        object(loops, &Key::archive, value,
               "\"loopNumber\": 1, \"isPlaying\": true, \"loopInputPercentByLoopNumber\": " + percents(value));
    const std::string loopJson = "{\"engine\": " + engine + ", \"ui\": " + ui + "}";
    const std::string global = object(globalKeys(), &Key::archive, value);
    const std::string manifest = "{\"schemaVersion\": 2, \"selectedLoopIndex\": 0, \"loops\": [{\"loopNumber\": 1, "
                                 "\"wavPath\": \"loops/000.wav\", \"jsonPath\": \"loops/000.json\"}]}";
    juce::ZipFile::Builder zip;
    const auto add = [&zip](const void* data, size_t size, const char* name) {
        zip.addEntry(new juce::MemoryInputStream(data, size, true), 9, name, juce::Time::getCurrentTime());
    };
    const auto wav = noiseWav(kLoopFrames);
    add(wav.getData(), wav.getSize(), "loops/000.wav");
    add(loopJson.data(), loopJson.size(), "loops/000.json");
    add(global.data(), global.size(), "session_global.json");
    add(manifest.data(), manifest.size(), "manifest.json");
    file.deleteFile();
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(zip.writeToStream(out, nullptr));
}

// A presets file whose first slot holds two loops and the globals spelt by `value`.
void writePresets(const Spelling& value, const Spelling& allocation)
{
    const auto loops = loopKeys();
    const std::string loop = object(loops, &Key::preset, value,
                                    "\"allocation_seconds\": " + allocation(Id::loopLengthSeconds)
                                        + ", \"loop_input_percent_by_loop_number\": " + percents(value));
    const std::string slot =
        "{\"global\": " + object(globalKeys(), &Key::preset, value) + ", \"loops\": [" + loop + ", " + loop + "]}";
    ASSERT_TRUE(yemt::presetsFile().replaceWithText("[" + slot + "]"));
    ASSERT_TRUE(yemt::writeUiSettingsKey(yemt::uiSettingsFile(), "last_preset_index", 0));
}

// The saved state of `from` with its main JSON's values spelt by `value`.
juce::MemoryBlock stateWith(YEMTProcessor& from, const Spelling& value)
{
    juce::MemoryBlock saved;
    from.getStateInformation(saved);
    yemt::DecodedState decoded;
    EXPECT_TRUE(yemt::decodeStateChunk(saved.getData(), saved.getSize(), decoded));
    const std::string loop = object(loopKeys(), &Key::state, value,
                                    "\"loopNumber\": 1, \"loopInputPercentByLoopNumber\": " + percents(value));
    const std::string main = "{\"schemaVersion\": 5, \"activeLoopNumber\": 1, \"global\": "
                             + object(globalKeys(), &Key::state, value) + ", \"loops\": [" + loop + "]}";
    yemt::StateChunkWriter writer(main, decoded.gridPatternsJson, decoded.tileAssignmentsJson);
    for (const auto& l : decoded.loops) {
        auto header = l.header;
        header.playing = true;
        writer.addLoop(header);
    }
    juce::MemoryBlock chunk;
    juce::String error;
    EXPECT_TRUE(writer.layOut(chunk, yemt::StateChunkFormat::kMaxChunkBytes, &error)) << error;
    for (std::size_t i = 0; i < decoded.loops.size(); ++i) {
        auto header = decoded.loops[i].header;
        header.playing = true;
        std::vector<double> left(header.frameCount), right(header.frameCount);
        decoded.loops[i].widen(left.data(), right.data());
        yemt::StateChunkWriter::writeHeader(chunk, writer.headerOffset(i), header);
        yemt::StateChunkWriter::writeAudio(chunk, writer.audioOffset(i), left.data(), right.data(), header.frameCount);
    }
    return chunk;
}

class HostileValues : public ::testing::Test {
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    // The peak with every value at the editor's maximum, through the same file kind.
    float editorMaximumPeak(const std::function<float(const Spelling&)>& play)
    {
        return play([](int id) { return editorMaximum(id, kLoopSeconds); });
    }

    ProcessorHarness harness;
    const juce::File folder = juce::File::createTempFile("yemt-hostile-values");
};

// Ten percent above the editor's own loudest, for the reverb's and the
// shimmer's tails, which differ with the order values arrive in.
constexpr float kRoom = 1.1f;

TEST_F(HostileValues, APresetFileOfHostileNumbersStartsWithEveryLoopOnAFreshBuffer)
{
    for (const auto* token : kHostile) {
        SCOPED_TRACE(token);
        const Spelling hostile = [token](int) { return std::string(token); };
        writePresets(hostile, hostile);
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
        processor->setRateAndBufferSizeDetails(48000.0, 256);
        processor->prepareToPlay(48000.0, 256);
        YEMTEditor editor(*processor);
        const auto loops = processor->getVoiceHandles();
        ASSERT_EQ(loops.size(), 2u) << "the preset's loops were refused";
        for (const auto loop : loops) {
            const auto state = processor->getEngine().loopState(loop);
            ASSERT_EQ(state.status, yemt::EngineStatus::ok);
            EXPECT_LE(state.bufferSeconds, 60.0 + 1e-9);
        }
        EXPECT_EQ(editor.getStatusKind(), YEMTEditor::StatusKind::information) << editor.getStatusText();
    }
}

TEST_F(HostileValues, NoFileOfHostileNumbersPlaysLouderThanTheEditorsMaximum)
{
    const auto archive = folder.getChildFile("take.zip");
    const auto playArchive = [&archive](const Spelling& value) {
        writeArchive(archive, value);
        auto processor = ProcessorHarness::makePrepared();
        YEMTEditor editor(*processor);
        EXPECT_TRUE(editor.getSessions().loadSessionArchive(archive));
        EXPECT_EQ(processor->getVoiceHandles().size(), 1u);
        return outputPeak(*processor, false);
    };
    const auto playPreset = [](const Spelling& value) {
        writePresets(value, [](int) { return std::string("2"); });
        auto processor = ProcessorHarness::make(juce::AudioProcessor::wrapperType_Standalone);
        processor->setRateAndBufferSizeDetails(48000.0, 256);
        processor->prepareToPlay(48000.0, 256);
        YEMTEditor editor(*processor);
        return outputPeak(*processor, true);
    };
    // The state of a looper that loaded a plain archive, its JSON rewritten.
    const auto playState = [&archive](const Spelling& value) {
        writeArchive(archive, [](int id) { return id == Id::volumeDb ? std::string("0") : std::string("0.5"); });
        auto source = ProcessorHarness::makePrepared();
        {
            YEMTEditor editor(*source);
            EXPECT_TRUE(editor.getSessions().loadSessionArchive(archive));
        }
        const auto chunk = stateWith(*source, value);
        auto processor = ProcessorHarness::makePrepared();
        processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
        EXPECT_EQ(processor->getVoiceHandles().size(), 1u);
        return outputPeak(*processor, false);
    };
    const std::pair<const char*, std::function<float(const Spelling&)>> kinds[] = {
        {"session archive", playArchive}, {"presets.json", playPreset}, {"state JSON", playState}};
    for (const auto& [kind, play] : kinds) {
        SCOPED_TRACE(kind);
        const float loudest = editorMaximumPeak(play);
        ASSERT_GT(loudest, 0.0f);
        for (const auto* token : kHostile) {
            SCOPED_TRACE(token);
            const float peak = play([token](int) { return std::string(token); });
            EXPECT_TRUE(std::isfinite(peak));
            EXPECT_LE(peak, loudest * kRoom) << "the editor's maximum settings give " << loudest;
        }
    }
}

// The ranges files are limited to are the footer's, id for id (the globals'
// are written out twice: in the footer's descriptors and for the files).
TEST(HostileValueRanges, FilesAreLimitedToTheRangesTheFooterOffers)
{
    for (int id = 0; id < Id::count; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(yemt::controlParamRange(id).min, yemt::parameterRangeMin(id));
        EXPECT_EQ(yemt::controlParamRange(id).max, yemt::parameterRangeMax(id));
    }
}

} // namespace hostile_values_test
