#include "editor/loops/SmileBodyPaint.h"

#include "editor/loops/BodyCover.h"
#include "editor/paint/CoverageScan.h"
#include "editor/paint/PixelBlend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

enum Layer { ringLayer, blobLayer };

// Coverage this small leaves a pixel as it is.
constexpr float kNoCoverage = 0.5f / 255.0f;

// A stretch of a row to write: over the plain background (the colour is
// set) or over what views below drew (the colour is blended).
struct Span {
    int x0, x1;
    bool plain;
};

struct Scratch {
    CoverageScan scan;
    std::array<juce::Point<float>, loopgeometry::kRingSegments> points;
    std::vector<std::pair<juce::Rectangle<int>, bool>> region; // grid pixels, plain or not
    std::vector<Span> spans, row;
    std::vector<ColumnSpan> reached;     // per grid row, of one shape
    std::vector<ColumnSpan> hiddenSpans; // per grid row, the columns hidden
    std::vector<std::uint8_t> skipped;   // per grid row: left out of the scan
};

Scratch& scratch()
{
    thread_local Scratch s;
    return s;
}

juce::Rectangle<float> pointsBounds(const loopgeometry::RingPoints& points)
{
    float left = points[0].x, right = left, top = points[0].y, bottom = top;
    for (const auto& p : points) {
        left = std::min(left, p.x);
        right = std::max(right, p.x);
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    return {left, top, right - left, bottom - top};
}

// A pixel's colour from its coverage by the ring and the blob (0..1 each).
// The blob is blended first, the tint over it: both being the loop's
// colour, together they move the pixel towards it by one combined share.
class PixelColour {
public:
    explicit PixelColour(const SmileBody& body)
        : blobAlpha(body.blobColour.getFloatAlpha()), tintAlpha(body.tint.getFloatAlpha()),
          loop(body.tint.withAlpha(1.0f).getPixelARGB())
    {
        // The opaque colours, by the share in 256ths: an edge pixel's colour
        // is then a lookup.
        const auto background = body.background.getPixelARGB();
        for (std::size_t share = 0; share < opaqueByShare.size(); ++share) {
            opaqueByShare[share] = background;
            opaqueByShare[share].tween(loop, static_cast<juce::uint32>(share));
        }
    }

    // Over the plain background: the final, opaque colour.
    juce::PixelARGB opaque(const float* coverage) const
    {
        return opaqueByShare[static_cast<std::size_t>(static_cast<int>(shareOf(coverage) * 256.0f + 0.5f))];
    }

    // Over anything else: the loop's colour at the share's alpha
    // (premultiplied, as the renderer's pixels are).
    juce::PixelARGB toBlend(const float* coverage) const
    {
        const auto alpha = static_cast<int>(shareOf(coverage) * 255.0f + 0.5f);
        auto pixel = loop;
        pixel.multiplyAlpha(alpha);
        return pixel;
    }

private:
    // 0..1: coverage and alphas are at most 1.
    float shareOf(const float* coverage) const
    {
        return 1.0f - (1.0f - blobAlpha * coverage[blobLayer]) * (1.0f - tintAlpha * coverage[ringLayer]);
    }

    float blobAlpha, tintAlpha;
    juce::PixelARGB loop;
    std::array<juce::PixelARGB, 257> opaqueByShare;
};

// Sets count pixels of four bytes from pixel on to value, four at a time.
void fillPixels(juce::uint8* pixel, int count, juce::uint32 value)
{
    std::array<juce::uint32, 4> four{value, value, value, value};
    for (; count >= 4; count -= 4, pixel += sizeof(four))
        std::memcpy(pixel, four.data(), sizeof(four));
    for (; count > 0; --count, pixel += sizeof(value))
        std::memcpy(pixel, &value, sizeof(value));
}

template <typename PixelType>
bool samePixel(const PixelType& a, const PixelType& b)
{
    return std::memcmp(&a, &b, sizeof(PixelType)) == 0;
}

bool covers(const float* coverage)
{
    return coverage[0] > kNoCoverage || coverage[1] > kNoCoverage;
}

// Writes one row's pixels within its spans (sorted, apart), in increasing x.
template <typename PixelType>
class RowWriter {
public:
    // line holds the pixels from column firstColumn on.
    RowWriter(juce::uint8* line, int firstColumn, int pixelStride, const std::vector<Span>& spans,
              const PixelColour& colours)
        : line(line), first(firstColumn), stride(pixelStride), spans(spans), colourOf(colours)
    {}

    void fill(int x0, int x1, const float* coverage)
    {
        while (next < spans.size() && spans[next].x1 <= x0)
            ++next;
        for (std::size_t i = next; i < spans.size() && spans[i].x0 < x1; ++i) {
            const int from = std::max(x0, spans[i].x0);
            const int to = std::min(x1, spans[i].x1);
            if (!spans[i].plain) {
                // Over bodies stacked beneath, long stretches of a run hold
                // one colour: each is blended once and copied.
                const auto colour = colourOf.toBlend(coverage);
                PixelType under = *at(from), blended = under;
                pixelblend::over(blended, colour);
                for (int x = from; x < to; ++x) {
                    auto* pixel = at(x);
                    if (!samePixel(*pixel, under)) {
                        under = *pixel;
                        pixelblend::over(*pixel, colour);
                        blended = *pixel;
                    } else {
                        *pixel = blended;
                    }
                }
                continue;
            }
            const auto colour = colourOf.opaque(coverage);
            if constexpr (std::is_same_v<PixelType, juce::PixelARGB>) {
                if (stride == 4) {
                    fillPixels(byteAt(from), to - from, colour.getNativeARGB());
                    continue;
                }
            }
            for (int x = from; x < to; ++x)
                at(x)->set(colour);
        }
    }

    void set(int x, const float* coverage)
    {
        if (x >= spanEnd) {
            while (next < spans.size() && spans[next].x1 <= x)
                ++next;
            if (next == spans.size())
                return;
            spanEnd = spans[next].x1;
        }
        if (spans[next].x0 > x)
            return;
        if (spans[next].plain)
            at(x)->set(colourOf.opaque(coverage));
        else
            pixelblend::over(*at(x), colourOf.toBlend(coverage));
    }

private:
    juce::uint8* byteAt(int x) const { return line + static_cast<std::ptrdiff_t>(x - first) * stride; }
    PixelType* at(int x) const { return reinterpret_cast<PixelType*>(byteAt(x)); }

    juce::uint8* line;
    int first, stride;
    const std::vector<Span>& spans;
    const PixelColour& colourOf;
    std::size_t next = 0;
    int spanEnd = std::numeric_limits<int>::min(); // of spans[next], once looked up
};

// The spans (sorted, apart) without the columns [from, to), into out.
void cutOut(const std::vector<Span>& spans, std::vector<Span>& out, int from, int to)
{
    out.clear();
    if (from >= to) {
        out = spans;
        return;
    }
    for (const auto& span : spans) {
        if (span.x1 <= from || span.x0 >= to) {
            out.push_back(span);
            continue;
        }
        if (span.x0 < from)
            out.push_back({span.x0, from, span.plain});
        if (span.x1 > to)
            out.push_back({to, span.x1, span.plain});
    }
}

// The region's spans on row y (sorted), and the first row below y where
// they change: rows between two edges of its rectangles share their spans.
int regionSpans(const Scratch& s, int y, int height, std::vector<Span>& spans)
{
    spans.clear();
    int next = height;
    for (const auto& [r, isPlain] : s.region) {
        if (r.getY() > y) {
            next = std::min(next, r.getY());
        } else if (r.getBottom() > y) {
            spans.push_back({r.getX(), r.getRight(), isPlain});
            next = std::min(next, r.getBottom());
        }
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.x0 < b.x0; });
    return next;
}

template <typename PixelType>
void writeRows(Scratch& s, const juce::Image::BitmapData& pixels, juce::Point<int> pixelsOrigin,
               const PixelColour& colourOf)
{
    const int height = s.scan.getHeight();
    const int width = s.scan.getWidth();
    const bool packed = pixels.pixelStride == static_cast<int>(sizeof(PixelType));
    int spansEnd = 0; // the rows before it share s.spans
    for (int y = 0; y < height; ++y) {
        if (y >= spansEnd)
            spansEnd = regionSpans(s, y, height, s.spans);
        const std::vector<Span>* spans = &s.spans;
        // What the views over this one cover is left as it is.
        const auto covered = s.hiddenSpans[static_cast<std::size_t>(y)];
        if (covered.first < covered.second && !spans->empty()) {
            cutOut(s.spans, s.row, covered.first, covered.second);
            spans = &s.row;
        }
        if (spans->empty()) {
            s.scan.skipRow(y);
            continue;
        }
        auto* line = pixels.getLinePointer(y - pixelsOrigin.y);
        // Mostly the whole row lies on the plain background: every pixel
        // the scan reports gets its opaque colour (the background's own
        // where nothing covers it, which leaves it as it was).
        if (packed && spans->size() == 1 && spans->front().plain && spans->front().x0 <= 0
            && spans->front().x1 >= width) {
            auto* row = reinterpret_cast<PixelType*>(line) - pixelsOrigin.x;
            s.scan.readRow(
                y,
                [&](int x0, int x1, const float* coverage) {
                    if (!covers(coverage))
                        return;
                    const auto colour = colourOf.opaque(coverage);
                    if constexpr (std::is_same_v<PixelType, juce::PixelARGB>) {
                        fillPixels(reinterpret_cast<juce::uint8*>(row + x0), x1 - x0, colour.getNativeARGB());
                    } else {
                        for (int x = x0; x < x1; ++x)
                            row[x].set(colour);
                    }
                },
                [&](int x, const float* coverage) { row[x].set(colourOf.opaque(coverage)); });
            continue;
        }
        RowWriter<PixelType> row(line, pixelsOrigin.x, pixels.pixelStride, *spans, colourOf);
        s.scan.readRow(
            y,
            [&](int x0, int x1, const float* coverage) {
                if (covers(coverage))
                    row.fill(x0, x1, coverage);
            },
            [&](int x, const float* coverage) {
                if (covers(coverage))
                    row.set(x, coverage);
            });
    }
}

} // namespace

juce::Rectangle<int> smileBodyBounds(const SmileBody& body)
{
    return pointsBounds(body.ring).getUnion(pointsBounds(body.blob)).getSmallestIntegerContainer().expanded(1);
}

void paintSmileBody(const SoftwareTarget& target, const juce::RectangleList<int>& plain,
                    const juce::RectangleList<int>& over, const SmileBody& body)
{
    if (!coveragescan::allFinite(body.ring.data(), body.ring.size())
        || !coveragescan::allFinite(body.blob.data(), body.blob.size()))
        return;
    const auto shapes = pointsBounds(body.ring).getUnion(pointsBounds(body.blob)) * static_cast<float>(target.scale);
    if (!coveragescan::fitsAGrid(shapes.getX(), shapes.getY(), shapes.getRight(), shapes.getBottom()))
        return;
    const auto box = smileBodyBounds(body);
    const auto deviceBox = target.toDevice(box);
    auto& s = scratch();
    // Where to write, in the grid's pixels (the device pixels of the box).
    s.region.clear();
    juce::Rectangle<int> regionBounds;
    const auto addArea = [&](const juce::RectangleList<int>& area, bool isPlain) {
        juce::RectangleList<int> device;
        for (const auto& r : area)
            device.addWithoutMerging(target.toDevice(r.getIntersection(box)));
        device.clipTo(target.clip);
        for (const auto& r : device) {
            regionBounds = regionBounds.isEmpty() ? r : regionBounds.getUnion(r);
            s.region.emplace_back(r - deviceBox.getPosition(), isPlain);
        }
    };
    addArea(plain, true);
    addArea(over, false);
    if (s.region.empty())
        return;

    const auto origin = box.getPosition().toFloat();
    const auto scale = static_cast<float>(target.scale);
    const auto toGrid = [&](const loopgeometry::RingPoints& shape) {
        for (std::size_t i = 0; i < shape.size(); ++i)
            s.points[i] = (shape[i] - origin) * scale;
    };
    // What the views over this one cover, in the grid's columns.
    const auto rows = static_cast<std::size_t>(deviceBox.getHeight());
    s.hiddenSpans.resize(rows);
    for (std::size_t y = 0; y < rows; ++y) {
        const auto covered = target.hiddenColumns(deviceBox.getY() + static_cast<int>(y));
        s.hiddenSpans[y] = {covered.first - deviceBox.getX(), covered.second - deviceBox.getX()};
    }
    // Rows where they hide every pixel either shape touches are left out of
    // the scan: what it would find there is never written. Where they hide
    // all of it, nothing is painted.
    const std::uint8_t* skipped = nullptr;
    if (target.hiddenRows.count > 0) {
        s.skipped.assign(rows, 1);
        s.reached.resize(rows);
        for (const auto* shape : {&body.ring, &body.blob}) {
            toGrid(*shape);
            bodycover::reachedColumns(s.points.data(), s.points.size(), 0, s.reached);
            for (std::size_t y = 0; y < rows; ++y) {
                const auto reach = s.reached[y];
                const auto covered = s.hiddenSpans[y];
                if (reach.first < reach.second && (covered.first > reach.first || covered.second < reach.second))
                    s.skipped[y] = 0;
            }
        }
        if (std::all_of(s.skipped.begin(), s.skipped.end(), [](std::uint8_t row) { return row != 0; }))
            return;
        skipped = s.skipped.data();
    }

    s.scan.begin(deviceBox.getWidth(), deviceBox.getHeight());
    s.scan.skipRows(skipped);
    toGrid(body.ring);
    s.scan.addPolygon(ringLayer, s.points.data(), s.points.size());
    toGrid(body.blob);
    s.scan.addPolygon(blobLayer, s.points.data(), s.points.size());

    auto image = target.image;
    const juce::Image::BitmapData pixels(image, regionBounds.getX(), regionBounds.getY(), regionBounds.getWidth(),
                                         regionBounds.getHeight(), juce::Image::BitmapData::readWrite);
    // The grid pixel at the bitmap's top-left corner, and the bitmap in the grid.
    const auto pixelsOrigin = regionBounds.getPosition() - deviceBox.getPosition();
    const PixelColour colourOf(body);
    if (pixels.pixelFormat == juce::Image::ARGB)
        writeRows<juce::PixelARGB>(s, pixels, pixelsOrigin, colourOf);
    else if (pixels.pixelFormat == juce::Image::RGB)
        writeRows<juce::PixelRGB>(s, pixels, pixelsOrigin, colourOf);
    else
        for (int y = 0; y < s.scan.getHeight(); ++y)
            s.scan.skipRow(y);
}
