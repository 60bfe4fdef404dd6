// The footer as the editor paints it over a real processor (headless, into
// software images): its geometry at small, standard and large sizes, the
// waveform strip's bars (each pixel column the largest overview point it
// covers), edges and heads, the texts of the selected parameter, the click
// that expands the strip, the version tooltip, the load meter's smoothing, the
// strip's diagnostic line, and a screenshot of each theme written next to the
// test binary to be looked at.
#include "editor/YEMTEditor.h"
#include "editor/paint/FooterLayout.h"
#include "editor/paint/FooterWaveform.h"
#include "editor/theme/EditorIcons.h"
#include "engine/LoopEngine.h"
#include "processor/YEMTProcessor.h"
#include "tests/processor/support/LogCapture.h"
#include "tests/processor/support/MessageLoopStep.h"
#include "tests/processor/support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace footer_paint_test {

using namespace yemt::test;
namespace Id = yemt::ControlParamId;
using IntRect = juce::Rectangle<int>;

constexpr int kBlockFrames = 256;

// The strip's diagnostic switch is read once per process: set before any paint.
const bool kTraceOn = [] { return setenv("YEMT_DEBUG_FOOTER_WAVEFORM", "1", 1) == 0; }();

juce::MouseEvent clickAt(juce::Component& c, int x, int y, int clicks)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> p(static_cast<float>(x), static_cast<float>(y));
    return juce::MouseEvent(source, p, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), p,
                            juce::Time::getCurrentTime(), clicks, false);
}

// The overview points the pixel tests use: a low wobble with four spikes, one
// of them negative (peaks count by their size).
std::array<float, 2048> knownPoints()
{
    std::array<float, 2048> points{};
    for (int i = 0; i < 2048; ++i)
        points[static_cast<std::size_t>(i)] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
    points[100] = 1.0f;
    points[1024] = -0.7f;
    points[1600] = 0.45f;
    points[2047] = 0.9f;
    return points;
}

// Column k of w over the buffer range lo..hi shows the largest |point| among
// those from floor(a x 2047) to ceil(b x 2047), a and b the column's edges.
std::vector<float> referencePeaks(const std::array<float, 2048>& points, double lo, double hi, int w)
{
    std::vector<float> peaks;
    for (int k = 0; k < w; ++k) {
        const double a = lo + (hi - lo) * k / w, b = lo + (hi - lo) * (k + 1) / w;
        const int first = static_cast<int>(std::floor(a * 2047)), last = std::min(2047, (int)std::ceil(b * 2047));
        float v = 0.0f;
        for (int i = first; i <= std::max(first, last); ++i)
            v = std::max(v, std::abs(points[static_cast<std::size_t>(i)]));
        peaks.push_back(std::min(v, 1.0f));
    }
    return peaks;
}

// Rows of column x, between top and bottom, that are mostly covered.
int coveredRows(const juce::Image& image, int x, int top, int bottom)
{
    int n = 0;
    for (int y = top; y < bottom; ++y)
        n += image.getPixelAt(x, y).getAlpha() > 127 ? 1 : 0;
    return n;
}

TEST(FooterGeometry, ColumnsRingStripAndCellsAtSmallStandardAndLargeSizes)
{
    struct Case {
        IntRect bounds;
        IntRect left, middle, right;
        juce::Rectangle<float> ring;
        std::optional<IntRect> strip, expanded;
        IntRect bottomRight;
    };
    const Case cases[] = {
        // The standard window at scale 1.
        {{0, 0, 840, 760},
         {8, 594, 274, 162},
         {282, 594, 276, 162},
         {558, 594, 274, 162},
         {752, 600, 74, 72},
         IntRect{292, 707, 256, 20},
         IntRect{292, 527, 256, 200},
         {558, 732, 274, 24}},
        // A large window: the footer keeps its 170 px, the thirds grow.
        {{0, 0, 1920, 1200},
         {8, 1034, 634, 162},
         {642, 1034, 636, 162},
         {1278, 1034, 634, 162},
         {1832, 1040, 74, 72},
         IntRect{652, 1147, 616, 20},
         IntRect{652, 967, 616, 200},
         {1278, 1172, 634, 24}},
        // A tiny window: the footer is the whole height, the strip too narrow
        // to draw, the ring as large as the column lets it.
        {{0, 0, 100, 50},
         {8, 4, 28, 42},
         {36, 4, 28, 42},
         {64, 4, 28, 42},
         {70, 10, 16, 30},
         std::nullopt,
         std::nullopt,
         {64, 22, 28, 24}},
        // Nothing at all.
        {{0, 0, 0, 0},
         {8, 4, 0, 0},
         {8, 4, 0, 0},
         {8, 4, 0, 0},
         {14, 10, 0, 0},
         std::nullopt,
         std::nullopt,
         {8, 4, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bounds.toString().toStdString());
        const auto columns = yemt::computeFooterColumns(c.bounds);
        EXPECT_EQ(columns.left, c.left);
        EXPECT_EQ(columns.middle, c.middle);
        EXPECT_EQ(columns.right, c.right);
        EXPECT_EQ(yemt::footerHoldRingBounds(columns.right), c.ring);
        EXPECT_EQ(yemt::footerWaveformStrip(columns.middle, false), c.strip);
        EXPECT_EQ(yemt::footerWaveformStrip(columns.middle, true), c.expanded);
        EXPECT_EQ(yemt::footerBottomRow(columns.right), c.bottomRight);
    }
    EXPECT_EQ(yemt::loadMeterTextBounds({0, 0, 840, 760}), IntRect(10, 6, 820, 28));
    EXPECT_EQ(yemt::loadMeterTextBounds({0, 0, 10, 10}), IntRect(10, 6, 0, 0));
}

// A change of the load figure repaints the figure's own pixels, not the
// whole bar: every pixel any figure from "0%" to "100%" paints, as the top
// bar draws it, lies in the repaint area, at the text sizes of small, normal
// and large scales; and the area keeps clear of the bar's buttons.
TEST(LoadMeter, AChangeRepaintsTheWidestFigureAndNotTheBar)
{
    const auto typeface = yemt::loadEmbeddedTypeface("Poppins-Bold.ttf");
    ASSERT_NE(typeface, nullptr);
    for (const float height : {10.0f, 18.0f, 27.0f}) {
        SCOPED_TRACE(height);
        const auto font = yemt::makeInterfaceFont(typeface, height);
        const auto bar = IntRect(0, 0, 840, 42);
        const auto text = yemt::loadMeterTextBounds(bar);
        const auto area = yemt::loadMeterRepaintBounds(text, font);
        EXPECT_EQ(area.getRight(), text.getRight() + 1);
        EXPECT_LT(area.getWidth(), static_cast<int>(height * 4.0f));
        for (int percent = 0; percent <= 100; ++percent) {
            juce::Image image(juce::Image::ARGB, bar.getWidth(), bar.getHeight(), true);
            {
                juce::Graphics g(image);
                g.setColour(juce::Colours::white);
                g.setFont(font);
                g.drawText(juce::String(percent) + "%", text, juce::Justification::centredRight, true);
            }
            int outside = 0;
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (image.getPixelAt(x, y).getAlpha() != 0 && !area.contains(x, y))
                        ++outside;
            EXPECT_EQ(outside, 0) << percent << "%";
        }
    }
}

TEST(FooterWaveformPixels, EachColumnShowsTheLargestPointItCovers)
{
    const auto points = knownPoints();
    const IntRect strip{20, 30, 256, 200};
    struct Case {
        bool expanded;
        double ws, we;
        double lo, hi; // the buffer range drawn
        int height;
    };
    const Case cases[] = {
        {true, 0.25, 0.75, 0.25, 0.75, 200}, // the window across the whole strip
        {true, 0.0, 1.0, 0.0, 1.0, 200},
        {true, 0.5, 0.5, 0.0, 1.0, 200},   // an empty window: the whole buffer instead
        {false, 0.25, 0.75, 0.0, 1.0, 20}, // collapsed: always the whole buffer
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "expanded " << c.expanded << " window " << c.ws << ".." << c.we);
        const auto area = strip.withHeight(c.height);
        juce::Image image(juce::Image::ARGB, 320, 260, true, juce::SoftwareImageType());
        {
            juce::Graphics g(image);
            const auto edges = yemt::waveformStripEdges(area, c.ws, c.we, c.expanded);
            yemt::paintWaveformStrip(g, points, area, edges, c.expanded, juce::Colours::white, {});
        }
        const auto peaks = referencePeaks(points, c.lo, c.hi, area.getWidth());
        const double half = std::max(c.height / 2 - 1, 1);
        const int w = area.getWidth();
        for (int k = 0; k < w; ++k) {
            // Collapsed bars are three columns wide: a column shows its
            // neighbours' bars too.
            float v = peaks[static_cast<std::size_t>(k)];
            if (!c.expanded) {
                if (k > 0)
                    v = std::max(v, peaks[static_cast<std::size_t>(k - 1)]);
                if (k + 1 < w)
                    v = std::max(v, peaks[static_cast<std::size_t>(k + 1)]);
            }
            const int rows = coveredRows(image, area.getX() + k, area.getY(), area.getBottom());
            // Antialiased ends: a partly covered row may count, and the
            // overlapping collapsed bars cover it more than once.
            ASSERT_NEAR(rows, 2.0 * v * half, c.expanded ? 1.01 : 2.01) << "column " << k;
        }
        // Nothing spills left or right of the strip, nor into the strip's
        // first row (the tallest bar stops one pixel short of it).
        EXPECT_EQ(coveredRows(image, area.getX() - 2, area.getY(), area.getBottom()), 0);
        EXPECT_EQ(coveredRows(image, area.getRight() + 1, area.getY(), area.getBottom()), 0);
    }
}

TEST(FooterWaveformPixels, EdgesAndHeadsStandWhereTheWindowPutsThem)
{
    const IntRect strip{292, 707, 256, 20};
    const struct {
        double ws, we;
        bool expanded;
        double startX, endX;
    } edges[] = {
        {0.25, 0.75, false, 292 + 255 * 0.25, 292 + 255 * 0.75},
        {0.0, 0.99995, false, 292, 547}, // ends within a hair of the buffer: the last column
        {-1.0, 2.0, false, 292, 547},    // clamped
        {0.25, 0.75, true, 292, 547},    // expanded: the window spans the strip
    };
    for (const auto& e : edges) {
        const auto got = yemt::waveformStripEdges(strip, e.ws, e.we, e.expanded);
        EXPECT_DOUBLE_EQ(got.startX, e.startX) << e.ws << " " << e.we << " " << e.expanded;
        EXPECT_DOUBLE_EQ(got.endX, e.endX) << e.ws << " " << e.we << " " << e.expanded;
    }

    const auto collapsed = yemt::waveformStripEdges(strip, 0.25, 0.75, false);
    const auto expanded = yemt::waveformStripEdges(strip, 0.25, 0.75, true);
    const struct {
        bool expanded;
        double phase, x;
    } heads[] = {
        {false, 0.0, collapsed.startX},
        {false, 0.5, (collapsed.startX + collapsed.endX) / 2},
        {false, 1.0, collapsed.endX},
        {false, 7.0, collapsed.endX},
        {true, 0.0, 292},
        {true, 1.0, 547},
        {true, -3.0, 292},
        {true, 0.5, 292 + 127.5},
    };
    for (const auto& h : heads)
        EXPECT_DOUBLE_EQ(yemt::waveformHeadX(strip, h.expanded ? expanded : collapsed, h.expanded, h.phase), h.x)
            << h.expanded << " " << h.phase;
    const auto point = yemt::waveformStripEdges(strip, 0.4, 0.4, false);
    EXPECT_DOUBLE_EQ(yemt::waveformHeadX(strip, point, false, 0.9), point.startX);

    // Painted: the notches two rows under the strip, the active head's dot
    // over its phase, a note head's triangle below that.
    std::vector<yemt::HeadSnapshot> list(2);
    list[0].kind = yemt::kActivePlayHead;
    list[0].windowPhase = 0.5;
    list[1].kind = yemt::kNoteHead;
    list[1].windowPhase = 0.0;
    list[1].level = 1.0;
    juce::Image image(juce::Image::ARGB, 840, 760, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        yemt::paintWaveformStrip(g, {}, strip, collapsed, false, juce::Colours::white, list);
    }
    const int below = strip.getBottom() + 4;
    EXPECT_GT(image.getPixelAt(juce::roundToInt(collapsed.startX), below).getAlpha(), 127);
    EXPECT_GT(image.getPixelAt(juce::roundToInt(collapsed.endX), below + 1).getAlpha(), 127);
    const int headX = static_cast<int>(std::floor((collapsed.startX + collapsed.endX) / 2));
    EXPECT_GT(image.getPixelAt(headX, below + 2).getAlpha(), 127);
    EXPECT_GT(image.getPixelAt(juce::roundToInt(collapsed.startX), strip.getBottom() + 13).getAlpha(), 60);
    EXPECT_EQ(coveredRows(image, headX, strip.getY(), strip.getBottom()), 0); // silence draws no bars
}

TEST(LoadMeter, FollowsARiseQuicklyAFallSlowlyAndStepsOnePercentATick)
{
    yemt::LoadMeterSmoother meter;
    EXPECT_TRUE(meter.step(10.0)); // the first tick takes the load as it is
    EXPECT_EQ(meter.displayed, 10);
    double expected = 10.0;
    for (int tick = 1; tick <= 5; ++tick) {
        meter.step(90.0);
        expected += (90.0 - expected) * 0.12;
        EXPECT_NEAR(meter.smoothed, expected, 1e-9);
        EXPECT_EQ(meter.displayed, 10 + tick); // one per tick while the target runs ahead
    }
    for (int tick = 0; tick < 400; ++tick)
        meter.step(90.0);
    EXPECT_EQ(meter.displayed, 90);
    meter.step(0.0);
    EXPECT_NEAR(meter.smoothed, 90.0 - 0.03 * 90.0, 1e-9);
    EXPECT_EQ(meter.displayed, 89);
    meter.step(std::nan(""));
    meter.step(1e9); // clamped to 100
    EXPECT_LE(meter.smoothed, 100.0);
    EXPECT_FALSE((yemt::LoadMeterSmoother{90, 90.0, true}.step(90.0)));
}

class FooterPaint : public ::testing::Test {
protected:
    FooterPaint()
    {
        editor = std::make_unique<YEMTEditor>(*processor);
        editor->setSize(840, 760);
        folder.createDirectory();
        runUntilPublished(*processor, runner);
        editor->getFooter().syncControlsTick();
    }
    ~FooterPaint() override { folder.deleteRecursively(); }

    LoopManager& loopArea()
    {
        for (auto* child : editor->getChildren())
            if (auto* manager = dynamic_cast<LoopManager*>(child))
                return *manager;
        throw std::runtime_error("no loop area");
    }

    // A WAV of the given left-channel samples (the right one silent), dropped
    // on the selected loop; the loop that holds it ends up selected, its
    // window on the file between 10 s of silence on either side.
    yemt::VoiceHandle dropSamples(const std::vector<float>& left)
    {
        const auto file = folder.getChildFile("known.wav");
        file.deleteFile();
        juce::AudioBuffer<float> audio(2, static_cast<int>(left.size()));
        audio.clear();
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample(0, i, left[static_cast<std::size_t>(i)]);
        {
            std::unique_ptr<juce::OutputStream> out = std::make_unique<juce::FileOutputStream>(file);
            std::unique_ptr<juce::AudioFormatWriter> writer(
                juce::WavAudioFormat().createWriterFor(out.get(), 48000.0, 2, 32, {}, 0));
            if (writer == nullptr)
                throw std::runtime_error("no wav writer");
            out.release();
            writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
        }
        if (!editor->getDroppedAudio().importDroppedAudio(file, "files"))
            throw std::runtime_error(editor->getStatusText().toStdString());
        // Decoded beside the message thread: served until the loop has it.
        if (!dispatchMessagesUntil([&] { return !processor->getBackgroundImportFile(); }))
            throw std::runtime_error("the dropped file's import never ended");
        if (editor->getStatusKind() != YEMTEditor::StatusKind::information)
            throw std::runtime_error(editor->getStatusText().toStdString());
        const auto loop = *editor->getSelectedLoopId();
        waitForOverview(loop);
        return loop;
    }

    // The overview is rebuilt by the editor's tick, at most every 50 ms: wait
    // until it shows the imported window, not for a time.
    void waitForOverview(yemt::VoiceHandle loop)
    {
        const auto ready = [&] {
            const auto overview = processor->getOverview(loop);
            return overview && overview->windowStart > 0.1f;
        };
        for (int i = 0; i < 4000 && !ready(); ++i) {
            runner.run(*processor);
            editor->getFooter().syncControlsTick();
            processor->updateOverview();
            if (!ready())
                juce::Thread::sleep(1);
        }
        if (!ready())
            throw std::runtime_error("the overview never showed the imported window");
    }

    // Only what the editor paints over its children, on a transparent image.
    juce::Image paintOver()
    {
        juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g(image);
        editor->paintOverChildren(g);
        return image;
    }

    void writePng(const juce::Image& image, const juce::String& name)
    {
        const auto file =
            juce::File::getSpecialLocation(juce::File::currentExecutableFile).getParentDirectory().getChildFile(name);
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }

    ProcessorHarness harness;
    std::unique_ptr<YEMTProcessor> processor = ProcessorHarness::makePrepared(kBlockFrames);
    BlockRunner runner{kBlockFrames};
    std::unique_ptr<YEMTEditor> editor;
    juce::File folder = juce::File::createTempFile("yemt-footer-paint");
};

TEST_F(FooterPaint, TheStripOfADroppedLoopShowsItsOverviewColumnByColumn)
{
    // Two seconds of the known shape between the import's silent margins.
    const auto points = knownPoints();
    std::vector<float> samples;
    for (int i = 0; i < 96000; ++i)
        samples.push_back(points[static_cast<std::size_t>(i * 2047 / 95999)]);
    const auto loop = dropSamples(samples);
    const auto overview = processor->getOverview(loop);
    EXPECT_NEAR(overview->windowStart, 10.0 / 22.0, 1e-6);
    EXPECT_NEAR(overview->windowEnd, 12.0 / 22.0, 1e-6);
    EXPECT_FLOAT_EQ(*std::max_element(overview->points.begin(), overview->points.end()), 1.0f);
    editor->setTheme(yemt::kDarkTheme, false);

    for (const bool expanded : {false, true}) {
        SCOPED_TRACE(expanded ? "expanded" : "collapsed");
        editor->getFooter().setFooterWaveformExpanded(expanded);
        const auto strip = editor->getFooter().getActiveFooterWaveformBounds();
        ASSERT_TRUE(strip.has_value());
        EXPECT_EQ(*strip, expanded ? IntRect(292, 527, 256, 200) : IntRect(292, 707, 256, 20));
        const auto image = paintOver();
        // Collapsed the whole buffer, expanded the loop's window.
        const auto peaks =
            expanded ? referencePeaks(overview->points, overview->windowStart, overview->windowEnd, strip->getWidth())
                     : referencePeaks(overview->points, 0.0, 1.0, strip->getWidth());
        EXPECT_GT(*std::max_element(peaks.begin(), peaks.end()), 0.5f);
        const double half = strip->getHeight() / 2 - 1;
        for (int k = 1; k + 1 < strip->getWidth(); ++k) {
            float v = peaks[static_cast<std::size_t>(k)];
            if (!expanded)
                v = std::max({v, peaks[static_cast<std::size_t>(k - 1)], peaks[static_cast<std::size_t>(k + 1)]});
            ASSERT_NEAR(coveredRows(image, strip->getX() + k, strip->getY(), strip->getBottom()), 2.0 * v * half,
                        expanded ? 1.01 : 2.01)
                << "column " << k;
        }
    }

    // Without a selection the footer is global and draws no strip.
    editor->setLoopSelection(std::nullopt);
    EXPECT_FALSE(editor->getFooter().getActiveFooterWaveformBounds().has_value());
    const auto image = paintOver();
    EXPECT_EQ(coveredRows(image, 420, 527, 727), 0);
    EXPECT_EQ(editor->getFooter().getFooterHeaderText(), "GLOBAL");
}

TEST_F(FooterPaint, ASingleClickOnTheDrawnStripFlipsItsSize)
{
    // Without a selection there is no strip to click.
    auto& area = loopArea();
    const auto first = processor->getVoiceHandles().front();
    editor->setLoopSelection(std::nullopt);
    EXPECT_FALSE(editor->getFooter().toggleFooterWaveformExpanded(clickAt(*editor, 420, 717, 1)));
    EXPECT_FALSE(editor->getFooter().isFooterWaveformExpanded());
    area.selectLoop(first);

    std::vector<float> tone(4800);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
    dropSamples(tone);
    const struct {
        int x, y, clicks;
        bool taken;
        bool expandedAfter;
    } clicks[] = {
        {420, 717, 1, true, true},   // on the strip
        {420, 600, 1, true, false},  // on the tall strip: back
        {420, 600, 1, false, false}, // above the short strip: the loop area's
        {420, 717, 2, false, false}, // the second click of a double click
        {200, 717, 1, false, false}, // the left column
        {292, 707, 1, true, true},   // the strip's top-left pixel
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " x" << c.clicks);
        EXPECT_EQ(editor->getFooter().toggleFooterWaveformExpanded(clickAt(area, c.x, c.y, c.clicks)), c.taken);
        EXPECT_EQ(editor->getFooter().isFooterWaveformExpanded(), c.expandedAfter);
    }
    // Through the loop area's own mouse-down: the click is the editor's.
    ASSERT_TRUE(editor->getFooter().isFooterWaveformExpanded());
    area.mouseDown(clickAt(area, 420, 717, 1));
    EXPECT_FALSE(editor->getFooter().isFooterWaveformExpanded());
}

TEST_F(FooterPaint, TheTimerRepaintsTheFooterOnlyWhenWhatItShowsChanged)
{
    std::vector<float> tone(4800);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
    const auto loop = dropSamples(tone);
    editor->getFooter().setFooterWaveformExpanded(true);
    editor->getFooter().repaintChangedFooter();
    EXPECT_FALSE(editor->getFooter().repaintChangedFooter()); // a stopped loop: nothing moves

    // Playing, its head crosses the tall strip's 256 columns in 0.1 s.
    processor->getEngine().applyTransport(loop, yemt::TransportAction::Play);
    for (int i = 0; i < 4; ++i)
        runner.run(*processor);
    EXPECT_TRUE(editor->getFooter().repaintChangedFooter());
    processor->getEngine().applyTransport(loop, yemt::TransportAction::Stop);
    runner.run(*processor);
    editor->getFooter().repaintChangedFooter();
    EXPECT_FALSE(editor->getFooter().repaintChangedFooter());

    // A new value in the right column, and the entry field opening over it.
    ASSERT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::rightKey)));
    EXPECT_TRUE(editor->getFooter().repaintChangedFooter());
    EXPECT_FALSE(editor->getFooter().repaintChangedFooter());
    editor->getFooter().beginNumericEntry();
    EXPECT_TRUE(editor->getFooter().repaintChangedFooter());
    editor->getFooter().closeNumericEntry();
}

TEST_F(FooterPaint, TheRightColumnShowsTheParameterAndItsLfo)
{
    const auto loop = processor->getVoiceHandles().front();
    loopArea().selectLoop(loop);
    EXPECT_EQ(editor->getFooter().getFooterHeaderText(), "LOOP 1");
    const auto plain = editor->getFooter().computeFooterLayout();
    EXPECT_EQ(plain.infoLines.size(), 2);
    EXPECT_EQ(plain.infoLines[0], editor->getFooter().getParameterLabel(editor->getFooter().getSelectedParameterId()));
    EXPECT_EQ(plain.infoLines[1],
              editor->getFooter().formatParameterValue(
                  editor->getFooter().getSelectedParameterId(),
                  editor->getFooter().getParameterValue(editor->getFooter().getSelectedParameterId())));
    EXPECT_EQ(plain.valueCell, IntRect(558, 732, 274, 24));
    EXPECT_EQ(editor->getFooter().getFooterValueCellBounds(), plain.valueCell);

    ASSERT_TRUE(editor->keyPressed(juce::KeyPress('l', {}, 'l')));
    const int id = editor->getFooter().getSelectedParameterId();
    ASSERT_TRUE(editor->getFooter().isParameterLfoEnabled(id));
    const auto lfo = *editor->getFooter().findParameterLfo(id);
    const auto lines = editor->getFooter().computeFooterLayout().infoLines;
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "[" + editor->getFooter().formatParameterValue(id, lfo.min) + ", "
                            + editor->getFooter().formatParameterValue(id, lfo.max) + "]");
    EXPECT_EQ(lines[1], juce::String(lfo.period, 2) + " sec");
    EXPECT_TRUE(lines[2].startsWith(editor->getFooter().getParameterLabel(id) + ": ")) << lines[2];

    // With the entry field open its row (the bottom one) is left to it.
    ASSERT_TRUE(editor->keyPressed(juce::KeyPress('l', {}, 'l')));
    const auto cell = editor->getFooter().getFooterValueCellBounds();
    const auto before = paintOver();
    // The value's last glyphs, wherever their strokes fall in the bold face.
    int ink = 0;
    for (int x = cell.getRight() - 30; x < cell.getRight(); ++x)
        ink += coveredRows(before, x, cell.getY(), cell.getBottom());
    EXPECT_GT(ink, 0);
    editor->getFooter().beginNumericEntry();
    ASSERT_TRUE(editor->getFooter().isNumericEntryOpen());
    const auto open = paintOver();
    for (int x = cell.getX(); x < cell.getRight(); ++x)
        ASSERT_EQ(coveredRows(open, x, cell.getY(), cell.getBottom()), 0) << x;
    editor->getFooter().closeNumericEntry();
}

TEST_F(FooterPaint, TheVersionStripTellsTheVersionOnHover)
{
    auto& area = loopArea();
    EXPECT_EQ(yemt::EditorFooter::getVersionText(), "Version 1.6.0");
    EXPECT_EQ(editor->getFooter().getVersionStripBounds(), std::optional<IntRect>(IntRect(8, 732, 274, 24)));
    const struct {
        int x, y;
        const char* tooltip;
    } moves[] = {{20, 740, "Version 1.6.0"}, {20, 731, ""}, {281, 755, "Version 1.6.0"}, {282, 740, ""}};
    for (const auto& m : moves) {
        editor->updateHoverCursorAndTooltip(clickAt(area, m.x, m.y, 0));
        EXPECT_EQ(editor->getHoverTooltip(), juce::String(m.tooltip)) << m.x << "," << m.y;
        EXPECT_EQ(area.getTooltip(), juce::String(m.tooltip));
    }
    // While the help panel shows, the loop area tells nothing, and its close
    // box shows a hand until the panel closes.
    editor->updateHoverCursorAndTooltip(clickAt(area, 20, 740, 0));
    ASSERT_TRUE(editor->keyPressed(juce::KeyPress('h', {}, 'h')));
    editor->updateHoverCursorAndTooltip(clickAt(area, 20, 740, 0));
    EXPECT_TRUE(editor->getHoverTooltip().isEmpty());
    EXPECT_TRUE(area.getTooltip().isEmpty());
    EXPECT_EQ(area.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    const auto close = editor->getHelpPanel().getHelpCloseButtonBounds().getCentre();
    editor->updateHoverCursorAndTooltip(clickAt(area, close.x, close.y, 0));
    EXPECT_EQ(area.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    EXPECT_TRUE(editor->handleHelpOverlayClick(clickAt(area, close.x, close.y, 1)));
    EXPECT_FALSE(editor->getHelpPanel().isHelpOverlayVisible());
    EXPECT_EQ(area.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
}

TEST_F(FooterPaint, TheStripWritesItsDiagnosticLine)
{
    ASSERT_TRUE(kTraceOn);
    std::vector<float> tone(9600, 0.25f);
    const auto loop = dropSamples(tone);
    LogCapture log;
    paintOver();
    std::string line;
    for (const auto& l : log.lines())
        if (l.rfind("[FOOTER_WAVEFORM ", 0) == 0)
            line = l;
    // At most one line per half second and process: an earlier paint may have
    // written it, so wait for the next one by painting again.
    for (int i = 0; i < 400 && line.empty(); ++i) {
        juce::Thread::sleep(5);
        paintOver();
        for (const auto& l : log.lines())
            if (l.rfind("[FOOTER_WAVEFORM ", 0) == 0)
                line = l;
    }
    ASSERT_FALSE(line.empty());
    // The window [10 s, 10.2 s) of a 20.2 s buffer on the 256 columns from x 292.
    const double ws = processor->getOverview(loop)->windowStart, we = processor->getOverview(loop)->windowEnd;
    const auto expected = "[FOOTER_WAVEFORM normStart=" + juce::String(ws, 6).toStdString() + " normEnd="
                          + juce::String(we, 6).toStdString() + " startX=" + std::to_string(std::lround(292 + 255 * ws))
                          + " endX=" + std::to_string(std::lround(292 + 255 * we))
                          + " minX=292 maxX=547 width=256 boundaryStartSec=10.000000 boundaryEndSec=10.200000 "
                            "allocSec=20.200000 posSec=";
    EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
    EXPECT_EQ(line.back(), ']');
    log.clear();
    paintOver(); // right after: no second line
    EXPECT_EQ(log.countStartingWith("[FOOTER_WAVEFORM "), 0);
}

TEST_F(FooterPaint, ScreenshotsOfEachThemeWithTheFooter)
{
    // Four seconds of decaying bursts, so the strip has a shape to show.
    std::vector<float> bursts(4 * 48000);
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double beat = std::fmod(t, 0.5);
        const double accent = std::fmod(t, 2.0) < 0.5 ? 1.0 : 0.55;
        bursts[i] = static_cast<float>(accent * std::exp(-beat * 9.0) * std::sin(2.0 * 3.14159 * 180.0 * t));
    }
    const auto loop = dropSamples(bursts);
    for (int n = 0; n < 3; ++n)
        processor->createNewLoop();
    auto& area = loopArea();
    area.refresh(true);
    area.selectLoop(loop);
    auto& engine = processor->getEngine();
    engine.applyTransport(loop, yemt::TransportAction::Play);
    engine.noteOn(loop, 64, 100);
    for (int i = 0; i < 120; ++i)
        runner.run(*processor);
    editor->getFooter().syncControlsTick();
    area.reconcileLoopViews();

    for (const auto theme : {yemt::kDarkTheme, yemt::kLightTheme, yemt::kSmileTheme}) {
        editor->setTheme(theme, false);
        for (const bool expanded : {false, true}) {
            editor->getFooter().setFooterWaveformExpanded(expanded);
            const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
            EXPECT_EQ(image.getWidth(), 840);
            writePng(image, "footer-theme-" + juce::String(static_cast<int>(theme))
                                + (expanded ? "-expanded" : "-collapsed") + ".png");
        }
    }
}

} // namespace footer_paint_test
