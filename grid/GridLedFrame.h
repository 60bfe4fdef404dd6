#pragma once
// One grid's LED frame: key-press ripples, the owner's levels, their
// composition into levels 0..15, and the bookkeeping that sends only the 8 x 8
// blocks whose levels changed since the backend last accepted them.
//
// Threads: everything here runs on the grid thread (MonomeRuntime); the only
// other user is MonomeRuntime::stop after that thread has been joined.
// A frame allocates nothing unless the provider resizes its level buffer.

#include <cstdint>
#include <functional>
#include <vector>

struct RipplePoint {
    float x = 0.0f;
    float y = 0.0f;
    float ageSeconds = 0.0f;
    bool shown = false; // false until a frame has shown it
};

// Fills levels with cols x rows brightnesses 0..1, row by row.
using GridLedProvider = std::function<void(int cols, int rows, std::vector<float>& levels)>;

class GridLedFrame {
public:
    static constexpr float rippleLifeSeconds = 1.6f;
    static constexpr float rippleSpeedKeysPerSecond = 5.0f;
    static constexpr float rippleWidthKeys = 0.65f;
    static constexpr float rippleCrest = 5.0f;
    static constexpr int maxRippleLevel = 6;
    static constexpr int32_t neverSent = 999;
    static constexpr int blockSize = 8;

    // Sizes the buffers for a new connection: no ripples, everything dark,
    // every key marked as never sent.
    void resize(int cols, int rows);
    // Empties every buffer (end of a connection).
    void reset();

    int cols() const { return cols_; }
    int rows() const { return rows_; }

    // A press inside the grid starts a ripple centred on the key; the next
    // frame shows it at its key, however late that frame comes.
    void startRipple(unsigned x, unsigned y);

    // Ages and expires the ripples an earlier frame showed by dtNanoseconds
    // (a new ripple starts aging once shown), computes the ripple
    // field, asks the provider for its levels and composes both into the
    // levels shown. Does nothing for an empty grid.
    void compose(int64_t dtNanoseconds, const GridLedProvider& provider);

    // Sends every changed block through send(xOffset, yOffset, levels64) and
    // marks it as shown when send returns true. Returns the number of blocks
    // that send accepted.
    template <typename Send>
    int sendChangedBlocks(Send&& send)
    {
        if (cols_ < 1 || rows_ < 1 || composed_.empty())
            return 0;
        int accepted = 0;
        uint8_t block[blockSize * blockSize];
        for (int yOffset = 0; yOffset < rows_; yOffset += blockSize) {
            for (int xOffset = 0; xOffset < cols_; xOffset += blockSize) {
                if (!blockChanged(xOffset, yOffset))
                    continue;
                fillBlock(xOffset, yOffset, block);
                if (send(xOffset, yOffset, static_cast<const uint8_t*>(block))) {
                    markBlockSent(xOffset, yOffset);
                    ++accepted;
                }
            }
        }
        return accepted;
    }

    const std::vector<RipplePoint>& ripples() const { return ripplePoints_; }
    const std::vector<float>& rippleField() const { return rippleField_; }
    const std::vector<int32_t>& composedLevels() const { return composed_; }
    const std::vector<int32_t>& lastSentLevels() const { return lastSent_; }

private:
    void ageAndExpire(int64_t dtNanoseconds);
    void computeRippleField();
    void takeProviderLevels(const GridLedProvider& provider);
    void composeLevels();
    bool blockChanged(int xOffset, int yOffset) const;
    void fillBlock(int xOffset, int yOffset, uint8_t* block) const;
    void markBlockSent(int xOffset, int yOffset);

    int cols_ = 0;
    int rows_ = 0;
    std::vector<RipplePoint> ripplePoints_;
    std::vector<float> rippleField_;
    std::vector<float> userLevels_;
    std::vector<int32_t> composed_;
    std::vector<int32_t> lastSent_;
};

// Level 0..15 of a provider brightness; values outside 0..1 are clamped and a
// value that is not a number counts as dark.
int32_t providerLevel(float brightness);
// Level 0..6 of a ripple intensity.
int32_t rippleLevel(float intensity);
