#pragma once
// Loop buffers for the grid's loop creation and deletion, which run inside
// the audio callback: a new loop's tens of megabytes are allocated and zeroed
// on the message thread and handed in once ready, and a deleted loop's
// buffers are handed out to be freed there. The audio thread only swaps
// vectors, so the other loops play on without a gap.
//
// Threads: request, take and discard on the audio thread; service on the
// message thread (the bridge's timer). One creation is in flight at a time.

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace yemt::grid {

struct GridCreateRequest {
    std::uint32_t loopNumber = 0;
    std::uint32_t tile = 0;
    double timeSeconds = 0.0;
    std::uint32_t frames = 0;
};

class GridLoopHandoff {
public:
    static constexpr std::size_t kTrashSlots = 16;

    // Audio thread. False while another creation is in flight.
    bool request(const GridCreateRequest& request);
    bool inFlight() const { return stage.load(std::memory_order_acquire) != idle; }
    // Audio thread: the zeroed buffers of the request, swapped into the given
    // empty vectors, once the message thread made them.
    bool take(GridCreateRequest& request, std::vector<double>& left, std::vector<double>& right);
    // Audio thread: moves the buffers out to be freed on the message thread;
    // false (the vectors untouched) when every slot is still full.
    bool discard(std::vector<double>& left, std::vector<double>& right);

    // Message thread: allocates what was requested, frees what was discarded.
    void service();

private:
    enum Stage : int { idle = 0, requested = 1, ready = 2 };
    struct TrashSlot {
        std::atomic<bool> full{false};
        std::vector<double> left;
        std::vector<double> right;
    };

    std::atomic<int> stage{idle};
    GridCreateRequest pending;
    std::vector<double> readyLeft;
    std::vector<double> readyRight;
    std::array<TrashSlot, kTrashSlots> trash;
};

} // namespace yemt::grid
