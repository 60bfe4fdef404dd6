/*
 * Turns key presses and provider brightnesses into one whole level per key, and finds the 8 x 8
 * blocks that differ from what was last accepted. Each compose() ages the ripples, sums them into
 * a field, fetches the provider's levels and keeps the brighter of the two per key. The block
 * helpers then compare, copy out and record those levels for sendChangedBlocks(). The per-key
 * buffers are stored row by row and share one size, which resize() has to set before a frame can
 * do anything.
 */
#include "grid/GridLedFrame.h"

#include <algorithm>
#include <cmath>

int32_t providerLevel(float brightness)
{
    // Infinity goes dark here too, instead of clamping to full brightness. Halves round away from
    // zero, so 0.5 gives 7.5 and then level 8.
    if (!std::isfinite(brightness))
        return 0;
    const float clamped = std::clamp(brightness, 0.0f, 1.0f);
    return std::clamp(static_cast<int32_t>(std::lround(clamped * 15.0f)), 0, 15);
}

int32_t rippleLevel(float intensity)
{
    if (!std::isfinite(intensity))
        return 0;
    // Capping before rounding keeps a huge sum within lround's range; two fresh ripples on one key
    // add up to 10 and show as 6.
    const float capped = std::min(static_cast<float>(GridLedFrame::maxRippleLevel), intensity);
    return std::clamp(static_cast<int32_t>(std::lround(capped)), 0, GridLedFrame::maxRippleLevel);
}

void GridLedFrame::resize(int cols, int rows)
{
    cols_ = std::max(cols, 0);
    rows_ = std::max(rows, 0);
    const auto keys = static_cast<size_t>(cols_) * static_cast<size_t>(rows_);
    ripplePoints_.clear();
    rippleField_.assign(keys, 0.0f);
    userLevels_.assign(keys, 0.0f);
    composed_.assign(keys, 0);
    // neverSent lies outside 0..15, so every block counts as changed at first and even an all-dark
    // frame goes out.
    lastSent_.assign(keys, neverSent);
}

void GridLedFrame::reset()
{
    cols_ = 0;
    rows_ = 0;
    ripplePoints_.clear();
    rippleField_.clear();
    userLevels_.clear();
    composed_.clear();
    lastSent_.clear();
}

void GridLedFrame::startRipple(unsigned x, unsigned y)
{
    if (x >= static_cast<unsigned>(cols_) || y >= static_cast<unsigned>(rows_))
        return;
    ripplePoints_.push_back({static_cast<float>(x), static_cast<float>(y), 0.0f});
}

void GridLedFrame::compose(int64_t dtNanoseconds, const GridLedProvider& provider)
{
    if (cols_ < 1 || rows_ < 1 || composed_.empty())
        return;
    ageAndExpire(dtNanoseconds);
    computeRippleField();
    takeProviderLevels(provider);
    composeLevels();
}

void GridLedFrame::ageAndExpire(int64_t dtNanoseconds)
{
    const float dtSeconds = static_cast<float>(dtNanoseconds) / 1.0e9f;
    // The time since the last frame is the pressed key's first lit moment
    // only for ripples that frame showed: aged by it, a press caught just
    // before a late frame (a busy machine, a slow poll) would skip its lit
    // key and first appear as a ring already spreading.
    for (auto& point : ripplePoints_) {
        if (point.shown)
            point.ageSeconds += dtSeconds;
        point.shown = true;
    }
    ripplePoints_.erase(std::remove_if(ripplePoints_.begin(), ripplePoints_.end(),
                                       [](const RipplePoint& p) { return p.ageSeconds > rippleLifeSeconds; }),
                        ripplePoints_.end());
}

void GridLedFrame::computeRippleField()
{
    std::fill(rippleField_.begin(), rippleField_.end(), 0.0f);
    // Past this many ring widths from the crest a ripple adds less than
    // 1e-17: far below anything that can move a rounded level.
    constexpr float negligibleU = 6.3f;
    for (const auto& point : ripplePoints_) {
        const float age = point.ageSeconds;
        const float life = std::max(0.0f, 1.0f - age / rippleLifeSeconds);
        // The crest fades with the square of the remaining life: at 0.4 s the life is 0.75, the
        // crest 2.81 and the radius 2 keys, so a key two away gets level 3.
        const float crest = rippleCrest * life * life;
        if (crest <= 0.0f)
            continue;
        const float radius = rippleSpeedKeysPerSecond * age;
        float* row = rippleField_.data();
        for (int i = 0; i < rows_; ++i, row += cols_) {
            const float dy = static_cast<float>(i) - point.y;
            const float dy2 = dy * dy;
            for (int j = 0; j < cols_; ++j) {
                const float dx = static_cast<float>(j) - point.x;
                const float u = (std::sqrt(dx * dx + dy2) - radius) / rippleWidthKeys;
                if (std::fabs(u) > negligibleU)
                    continue;
                row[j] += crest * std::exp(-(u * u));
            }
        }
    }
}

void GridLedFrame::takeProviderLevels(const GridLedProvider& provider)
{
    if (provider)
        provider(cols_, rows_, userLevels_);
    else
        std::fill(userLevels_.begin(), userLevels_.end(), 0.0f);
    // composeLevels() indexes this buffer by the size of composed_, so when a provider leaves it
    // at another size the whole frame's provider levels turn dark.
    if (userLevels_.size() != composed_.size())
        userLevels_.assign(composed_.size(), 0.0f);
}

void GridLedFrame::composeLevels()
{
    for (size_t k = 0; k < composed_.size(); ++k)
        composed_[k] = std::max(rippleLevel(rippleField_[k]), providerLevel(userLevels_[k]));
}

bool GridLedFrame::blockChanged(int xOffset, int yOffset) const
{
    // Blocks at the right and bottom edges are clipped: on a 12-column grid the second block
    // compares columns 8 to 11 only.
    const int rowEnd = std::min(yOffset + blockSize, rows_);
    const int colEnd = std::min(xOffset + blockSize, cols_);
    for (int y = yOffset; y < rowEnd; ++y) {
        const size_t base = static_cast<size_t>(y) * static_cast<size_t>(cols_);
        for (int x = xOffset; x < colEnd; ++x)
            if (composed_[base + static_cast<size_t>(x)] != lastSent_[base + static_cast<size_t>(x)])
                return true;
    }
    return false;
}

void GridLedFrame::fillBlock(int xOffset, int yOffset, uint8_t* block) const
{
    for (int r = 0; r < blockSize; ++r) {
        for (int c = 0; c < blockSize; ++c) {
            const int x = xOffset + c;
            const int y = yOffset + r;
            // Keys beyond the grid's edge stay 0, so all 64 bytes are filled whatever the grid's
            // size.
            uint8_t level = 0;
            if (x < cols_ && y < rows_)
                level = static_cast<uint8_t>(
                    composed_[static_cast<size_t>(y) * static_cast<size_t>(cols_) + static_cast<size_t>(x)]);
            block[r * blockSize + c] = level;
        }
    }
}

void GridLedFrame::markBlockSent(int xOffset, int yOffset)
{
    // Runs only once send has accepted the block; after a refusal the old record stays, so the
    // difference is still there for the next call.
    const int rowEnd = std::min(yOffset + blockSize, rows_);
    const int colEnd = std::min(xOffset + blockSize, cols_);
    for (int y = yOffset; y < rowEnd; ++y) {
        const size_t base = static_cast<size_t>(y) * static_cast<size_t>(cols_);
        for (int x = xOffset; x < colEnd; ++x)
            lastSent_[base + static_cast<size_t>(x)] = composed_[base + static_cast<size_t>(x)];
    }
}
