#pragma once
// TapeTransport: what the five tape buttons do to the selected loop (or to
// every loop while none is selected), with each loop's remembered tape rate,
// and the keyboard's play, record and jump keys.
//
// Threads: message thread only. Play, stop, rate and jump go to the looper as
// transport changes on its command queue (each press waits at most a block),
// the rates also as controls on its control queue.
//
// A loop's rate is a control the footer also shows: it is set through the
// function the editor hands it, which keeps the footer's copy in step.

#include "engine/EngineTypes.h"
#include "processor/Looper.h"
#include "processor/loops/LoopSlotTable.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace yemt {

class TapeTransport {
public:
    explicit TapeTransport(Looper& looper);

    // The loop the buttons act on; none acts on every loop.
    std::function<std::optional<VoiceHandle>()> selectedLoop = [] { return std::optional<VoiceHandle>(); };
    // Seconds for the double press of play.
    std::function<double()> clockSeconds = [] { return 0.0; };
    // The loop's rate as its stored control (already within the tape's
    // limits); false when the loop has none.
    std::function<bool(VoiceHandle loop, double rate)> storeLoopRate = [](VoiceHandle, double) { return false; };
    // After a button's action: the buttons light from the new state.
    std::function<void()> onTransportChanged = [] {};

    // Play: a stopped loop starts at its remembered rate, a recording one
    // stops recording and plays; a second press within 0.3 s plays at 1x.
    void tapePlay();
    // Stop (and stop recording); a second press on a stopped loop goes back
    // to its window's start.
    void tapeStop();
    // Faster forwards or backwards by 0.1 per press, within 4x either way.
    void tapeFastForward();
    void tapeRewind();
    void tapeRecord();
    void playLoopWithTapeRate(VoiceHandle loop, bool resetRate);
    bool setLoopTapeRate(VoiceHandle loop, double rate);
    void rememberTapeRate(VoiceHandle loop, double rate);
    double getRememberedTapeRate(VoiceHandle loop) const;
    // The remembered rates of loops that are gone are forgotten.
    void forgetRatesOfLoopsNotIn(const std::vector<VoiceHandle>& live);

    // The keyboard's: P or SPACE plays a stopped loop at 1x or toggles a
    // playing one (without a selection: all stop when all play, else the
    // stopped ones start); R toggles the selected loop's recording; 0..7
    // jump to that eighth of the window.
    void togglePlay();
    void toggleRecord();
    void jumpToEighth(int eighth);

private:
    struct LoopKeyHash {
        std::size_t operator()(std::uint64_t key) const { return static_cast<std::size_t>(loopIdKeyHash(key)); }
    };

    std::vector<VoiceHandle> tapeTargets() const;
    // The play of one loop added to the changes sent at the end of a press.
    void playLoopWithTapeRate(VoiceHandle loop, bool resetRate, std::vector<TransportChange>& changes);
    void stepTapeRates(bool forward);

    Looper& looper;
    std::unordered_map<std::uint64_t, double, LoopKeyHash> tapeRates;
    double lastTapePlaySeconds = -1.0;
};

} // namespace yemt
