#include "editor/paint/BandScan.h"

#include <algorithm>
#include <cmath>
#include <limits>

void BandScan::begin(int newWidth, int newHeight)
{
    width = std::max(newWidth, 0);
    height = std::max(newHeight, 0);
    // Two spare cells: an edge on the right border adds to the cell beyond it.
    stride = width + 2;
    const auto rowCount = static_cast<std::size_t>(height);
    // Kept clear between scans: each row's read clears what it read.
    const auto cellCount = rowCount * static_cast<std::size_t>(stride);
    if (cells.size() < cellCount)
        cells.resize(cellCount, 0.0f);
    if (rows.size() < rowCount)
        rows.resize(rowCount);
}

void BandScan::addPolygon(const juce::Point<float>* points, std::size_t count, float sign)
{
    if (count < 3)
        return;
    for (std::size_t i = 0; i < count; ++i)
        coveragescan::addEdgeArea(cells.data(), static_cast<std::size_t>(stride), 1, width, height, points[i],
                                  points[(i + 1) % count], sign, [this](int y, int x0, int x1) { touch(y, x0, x1); });
}

forcedinline void BandScan::touch(int y, int x0, int x1)
{
    auto& row = rows[static_cast<std::size_t>(y)];
    // An edge mostly continues where the row's last one ended.
    for (std::size_t i = row.count; i-- > 0;) {
        auto& r = row.ranges[i];
        if (x0 <= r.x1 && x1 >= r.x0) {
            r.x0 = std::min(r.x0, x0);
            r.x1 = std::max(r.x1, x1);
            return;
        }
    }
    if (row.count < kRanges) {
        row.ranges[row.count++] = {x0, x1};
        return;
    }
    std::size_t nearest = 0;
    int gap = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < row.count; ++i) {
        const auto& r = row.ranges[i];
        const int g = x0 > r.x1 ? x0 - r.x1 : r.x0 - x1;
        if (g < gap) {
            gap = g;
            nearest = i;
        }
    }
    auto& r = row.ranges[nearest];
    r.x0 = std::min(r.x0, x0);
    r.x1 = std::max(r.x1, x1);
}

void BandScan::skipRow(int y)
{
    readRow(
        y, [](int, int, float) {}, [](int, float) {});
}

namespace {

// Coverage this small leaves a pixel as it is.
constexpr float kNoCoverage = 0.5f / 255.0f;

struct Scratch {
    BandScan scan;
    std::vector<juce::Point<float>> outer, inner;
    std::vector<juce::Rectangle<int>> clip; // grid pixels
    std::vector<juce::Rectangle<int>> row;  // the clip's spans on one row, in x order
    std::vector<float> coverage;            // of a row clipped to several spans
    std::array<juce::PixelARGB, 256> colourByAlpha;
};

Scratch& scratch()
{
    thread_local Scratch s;
    return s;
}

// Reads row y of the scan into the pixels of line (pixel x of the grid at
// line[x]), within the columns [from, to) of the grid only.
template <typename PixelType>
void writeRow(Scratch& s, int y, PixelType* line, int from, int to)
{
    const auto colourAt = [&s](float coverage) -> const juce::PixelARGB& {
        return s.colourByAlpha[static_cast<std::size_t>(coverage * 255.0f + 0.5f)];
    };
    const auto write = [](PixelType& p, const juce::PixelARGB& colour) {
        if (colour.getAlpha() == 255)
            p.set(colour);
        else
            p.blend(colour);
    };
    s.scan.readRow(
        y,
        [&](int x0, int x1, float coverage) {
            if (coverage <= kNoCoverage)
                return;
            const auto& colour = colourAt(coverage);
            for (int x = std::max(x0, from), end = std::min(x1, to); x < end; ++x)
                write(line[x], colour);
        },
        [&](int x, float coverage) {
            if (coverage > kNoCoverage && x >= from && x < to)
                write(line[x], colourAt(coverage));
        });
}

template <typename PixelType>
void writeRows(Scratch& s, const juce::Image::BitmapData& pixels, juce::Point<int> pixelsOrigin,
               juce::Rectangle<int> gridBounds)
{
    for (int y = 0; y < s.scan.getHeight(); ++y) {
        s.row.clear();
        if (y >= gridBounds.getY() && y < gridBounds.getBottom())
            for (const auto& r : s.clip)
                if (r.getY() <= y && r.getBottom() > y)
                    s.row.push_back(r);
        if (s.row.empty()) {
            s.scan.skipRow(y);
            continue;
        }
        // The grid's pixel x at line[x].
        auto* line = reinterpret_cast<PixelType*>(pixels.getLinePointer(y - pixelsOrigin.y)) - pixelsOrigin.x;
        if (s.row.size() == 1) {
            writeRow(s, y, line, s.row.front().getX(), s.row.front().getRight());
            continue;
        }
        // Clipped to several spans: the row is read once, each span written
        // from a copy of its cells.
        const int first = std::min_element(s.row.begin(), s.row.end(), [](const auto& a, const auto& b) {
                              return a.getX() < b.getX();
                          })->getX();
        const int last = std::max_element(s.row.begin(), s.row.end(), [](const auto& a, const auto& b) {
                             return a.getRight() < b.getRight();
                         })->getRight();
        s.coverage.assign(static_cast<std::size_t>(last - first), 0.0f);
        s.scan.readRow(
            y,
            [&](int x0, int x1, float coverage) {
                for (int x = std::max(x0, first), end = std::min(x1, last); x < end; ++x)
                    s.coverage[static_cast<std::size_t>(x - first)] = coverage;
            },
            [&](int x, float coverage) {
                if (x >= first && x < last)
                    s.coverage[static_cast<std::size_t>(x - first)] = coverage;
            });
        for (const auto& r : s.row)
            for (int x = r.getX(); x < r.getRight(); ++x) {
                const float coverage = s.coverage[static_cast<std::size_t>(x - first)];
                if (coverage > kNoCoverage) {
                    const auto& colour = s.colourByAlpha[static_cast<std::size_t>(coverage * 255.0f + 0.5f)];
                    if (colour.getAlpha() == 255)
                        line[x].set(colour);
                    else
                        line[x].blend(colour);
                }
            }
    }
}

} // namespace

bool fillBand(const SoftwareTarget& target, const juce::Point<float>* outer, const juce::Point<float>* inner,
              std::size_t count, juce::Colour colour)
{
    const auto format = target.image.getFormat();
    if (format != juce::Image::ARGB && format != juce::Image::RGB)
        return false;
    // Pixels are addressed as arrays of their type.
    const auto pixelSize = format == juce::Image::ARGB ? sizeof(juce::PixelARGB) : sizeof(juce::PixelRGB);
    if (juce::Image::BitmapData(target.image, 0, 0, 1, 1).pixelStride != static_cast<int>(pixelSize))
        return false;
    if (count < 3 || colour.isTransparent())
        return true;

    auto& s = scratch();
    const auto scale = static_cast<float>(target.scale);
    const auto offset = target.offset.toFloat();
    s.outer.resize(count);
    s.inner.resize(count);
    float left = std::numeric_limits<float>::max(), top = left;
    float right = std::numeric_limits<float>::lowest(), bottom = right;
    for (std::size_t i = 0; i < count; ++i) {
        s.outer[i] = outer[i] * scale + offset;
        s.inner[i] = inner[i] * scale + offset;
        for (const auto& p : {s.outer[i], s.inner[i]}) {
            left = std::min(left, p.x);
            right = std::max(right, p.x);
            top = std::min(top, p.y);
            bottom = std::max(bottom, p.y);
        }
    }
    if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) || !std::isfinite(bottom))
        return true;
    // The grid: the band's device pixels, a pixel to spare each side.
    const auto box =
        juce::Rectangle<float>::leftTopRightBottom(left, top, right, bottom).getSmallestIntegerContainer().expanded(1);
    s.clip.clear();
    juce::Rectangle<int> regionBounds;
    for (const auto& r : target.clip) {
        const auto part = r.getIntersection(box);
        if (part.isEmpty())
            continue;
        regionBounds = regionBounds.isEmpty() ? part : regionBounds.getUnion(part);
        s.clip.push_back(part - box.getPosition());
    }
    if (s.clip.empty())
        return true;

    s.scan.begin(box.getWidth(), box.getHeight());
    const auto origin = box.getPosition().toFloat();
    for (std::size_t i = 0; i < count; ++i) {
        s.outer[i] -= origin;
        s.inner[i] -= origin;
    }
    // The inner polygon cuts out what the outer one covers, whichever way
    // round each runs.
    const auto twiceArea = [count](const std::vector<juce::Point<float>>& p) {
        float sum = 0.0f;
        for (std::size_t i = 0, j = count - 1; i < count; j = i++)
            sum += p[j].x * p[i].y - p[i].x * p[j].y;
        return sum;
    };
    const bool sameWayRound = (twiceArea(s.outer) >= 0.0f) == (twiceArea(s.inner) >= 0.0f);
    s.scan.addPolygon(s.outer.data(), count, 1.0f);
    s.scan.addPolygon(s.inner.data(), count, sameWayRound ? -1.0f : 1.0f);

    const auto pixel = colour.getPixelARGB();
    for (std::size_t alpha = 0; alpha < s.colourByAlpha.size(); ++alpha) {
        s.colourByAlpha[alpha] = pixel;
        s.colourByAlpha[alpha].multiplyAlpha(static_cast<int>(alpha));
    }

    auto image = target.image;
    const juce::Image::BitmapData pixels(image, regionBounds.getX(), regionBounds.getY(), regionBounds.getWidth(),
                                         regionBounds.getHeight(), juce::Image::BitmapData::readWrite);
    const auto pixelsOrigin = regionBounds.getPosition() - box.getPosition();
    const auto gridBounds = regionBounds - box.getPosition();
    if (format == juce::Image::ARGB)
        writeRows<juce::PixelARGB>(s, pixels, pixelsOrigin, gridBounds);
    else
        writeRows<juce::PixelRGB>(s, pixels, pixelsOrigin, gridBounds);
    return true;
}
