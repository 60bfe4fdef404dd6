#include "processor/bridges/grid/GridPatterns.h"

#include "processor/DebugSwitches.h"
#include "processor/bridges/grid/GridTrace.h"
#include "processor/control/ValueFunctions.h"

#include <algorithm>
#include <bitset>
#include <cmath>

namespace yemt::grid {

namespace {

using Hold = GridLock::Scoped;

constexpr double kTimeEpsilon = 1e-9;
constexpr double kEventEpsilon = 1e-6;

} // namespace

struct GridPatternStore::Pattern {
    bool used = false;
    std::uint32_t tile = 0;
    bool recording = false;
    bool started = false;
    bool playing = false;
    double startTimeSeconds = 0.0;
    double durationSeconds = 0.0;
    double playPositionSeconds = 0.0;
    std::size_t cursor = 0;
    std::size_t count = 0;
    std::array<std::uint16_t, kPoolChunks> chunks{};
    std::size_t chunkCount = 0;
    // The notes this pattern started that its own note-off has not ended,
    // with the voice each started on.
    std::bitset<128> sounding;
    std::array<VoiceHandle, 128> soundingOn{};
};

// Every pattern's slot and events: the live bank, or a new one a restore
// fills before swapping it in.
struct GridPatternStore::Bank {
    Bank() : patterns(kMaxPatterns), pool(kMaxEvents)
    {
        freeChunks.reserve(kPoolChunks);
        for (std::size_t i = kPoolChunks; i-- > 0;)
            freeChunks.push_back(static_cast<std::uint16_t>(i));
        slotOf.fill(-1);
    }

    Pattern* find(std::uint32_t tile)
    {
        if (tile >= slotOf.size() || slotOf[tile] < 0)
            return nullptr;
        return &patterns[static_cast<std::size_t>(slotOf[tile])];
    }

    Pattern* findOrCreate(std::uint32_t tile)
    {
        if (auto* existing = find(tile))
            return existing;
        if (tile >= slotOf.size())
            return nullptr;
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            auto& slot = patterns[i];
            if (slot.used)
                continue;
            slot = Pattern{};
            slot.used = true;
            slot.tile = tile;
            slotOf[tile] = static_cast<std::int16_t>(i);
            return &slot;
        }
        return nullptr; // every slot holds a pattern: this tile records nothing
    }

    GridPatternEvent& eventAt(const Pattern& pattern, std::size_t index)
    {
        return pool[std::size_t(pattern.chunks[index / kChunkEvents]) * kChunkEvents + index % kChunkEvents];
    }

    // False when the pool or the pattern's chunk list is full.
    bool append(Pattern& pattern, const GridPatternEvent& event)
    {
        if (pattern.count == pattern.chunkCount * kChunkEvents) {
            if (freeChunks.empty() || pattern.chunkCount == pattern.chunks.size())
                return false;
            pattern.chunks[pattern.chunkCount++] = freeChunks.back();
            freeChunks.pop_back(); // within the reserved capacity: no heap
        }
        eventAt(pattern, pattern.count++) = event;
        return true;
    }

    void clearEvents(Pattern& pattern)
    {
        for (std::size_t i = pattern.chunkCount; i-- > 0;)
            freeChunks.push_back(pattern.chunks[i]);
        pattern.chunkCount = 0;
        pattern.count = 0;
        pattern.cursor = 0;
    }

    // The slot goes back; the caller has stopped the pattern.
    void release(Pattern& pattern)
    {
        clearEvents(pattern);
        slotOf[pattern.tile] = -1;
        pattern.used = false;
    }

    std::vector<Pattern> patterns;              // kMaxPatterns slots
    std::vector<GridPatternEvent> pool;         // kMaxEvents, in chunks
    std::vector<std::uint16_t> freeChunks;      // a stack of chunk indices
    std::array<std::int16_t, kMaxTiles> slotOf; // -1: the tile has no pattern
};

double gridPatternQuantizeSeconds(std::uint8_t lengthQuantizeMode, double bpm)
{
    const double fraction = lengthQuantizeBarFraction(lengthQuantizeMode);
    if (!(fraction > 0.0))
        return 0.0;
    const double tempo = std::isfinite(bpm) ? std::clamp(bpm, 1.0, 300.0) : 120.0;
    return fraction * 4.0 * 60.0 / tempo;
}

double quantizeGridPatternTime(double seconds, double unitSeconds)
{
    const double x = std::max(seconds, 0.0);
    if (!(unitSeconds > 0.0))
        return x;
    return std::max(0.0, std::round(x / unitSeconds) * unitSeconds);
}

GridPatternStore::GridPatternStore()
    : bank(std::make_unique<Bank>()), pendingReleases(kMaxPendingReleases),
      batch(kMaxPendingReleases + kMaxActionsPerBlock)
{}

GridPatternStore::~GridPatternStore() = default;

// ---- storage (lock held) ----

GridPatternStore::Pattern* GridPatternStore::find(std::uint32_t tile)
{
    return bank->find(tile);
}

const GridPatternStore::Pattern* GridPatternStore::find(std::uint32_t tile) const
{
    return bank->find(tile);
}

GridPatternStore::Pattern* GridPatternStore::findOrCreate(std::uint32_t tile)
{
    return bank->findOrCreate(tile);
}

void GridPatternStore::freePattern(Pattern& pattern)
{
    stopPlaying(pattern);
    bank->release(pattern);
}

void GridPatternStore::freeIfEmpty(Pattern& pattern)
{
    // An idle pattern without events is the same as none: its slot goes back.
    if (!pattern.recording && !pattern.playing && pattern.count == 0)
        freePattern(pattern);
}

GridPatternEvent& GridPatternStore::eventAt(const Pattern& pattern, std::size_t index)
{
    return bank->eventAt(pattern, index);
}

const GridPatternEvent& GridPatternStore::eventAt(const Pattern& pattern, std::size_t index) const
{
    return bank->eventAt(pattern, index);
}

bool GridPatternStore::append(Pattern& pattern, const GridPatternEvent& event)
{
    if (bank->append(pattern, event))
        return true;
    dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void GridPatternStore::clearEvents(Pattern& pattern)
{
    bank->clearEvents(pattern);
}

GridPatternReport GridPatternStore::reportOf(const Pattern& pattern) const
{
    GridPatternReport report;
    report.recording = pattern.recording;
    report.playing = pattern.playing;
    report.events = pattern.count;
    report.durationSeconds = pattern.durationSeconds;
    return report;
}

void GridPatternStore::stopRecording(Pattern& pattern, bool keep, double unitSeconds)
{
    if (keep && pattern.count > 0) {
        // Stable insertion sort: recorded times are already in order (the
        // grid clock and the rounding both only go forward), so this is one
        // pass, and equal times keep the order they were played in.
        for (std::size_t i = 1; i < pattern.count; ++i) {
            const auto moving = eventAt(pattern, i);
            std::size_t j = i;
            for (; j > 0 && eventAt(pattern, j - 1).timeSeconds > moving.timeSeconds; --j)
                eventAt(pattern, j) = eventAt(pattern, j - 1);
            eventAt(pattern, j) = moving;
        }
        pattern.durationSeconds = std::max(pattern.durationSeconds, eventAt(pattern, pattern.count - 1).timeSeconds);
        if (!(pattern.durationSeconds > 0.0))
            pattern.durationSeconds = unitSeconds > 0.0 ? unitSeconds : kMinDurationSeconds;
        pattern.durationSeconds = std::max(pattern.durationSeconds, kMinDurationSeconds);
    } else {
        clearEvents(pattern);
        pattern.durationSeconds = 0.0;
    }
    pattern.recording = false;
    pattern.started = false;
    pattern.startTimeSeconds = 0.0;
    if (isGridPatternDebugEnabled())
        traceRecordingStop(pattern, keep);
}

void GridPatternStore::traceRecordingStop(const Pattern& pattern, bool keep) const
{
    const auto tile = static_cast<unsigned>(pattern.tile);
    logGridPatternDebug("record_stop tile=%u keep=%d events=%d duration=%.6f", tile, keep ? 1 : 0,
                        static_cast<int>(pattern.count), pattern.durationSeconds);
    for (std::size_t i = 0; i < pattern.count; ++i) {
        const auto& event = eventAt(pattern, i);
        logGridPatternDebug("record_event tile=%u idx=%d t=%.6f %s", tile, static_cast<int>(i), event.timeSeconds,
                            describeGridEvent(event.action).text);
    }
}

void GridPatternStore::stopPlaying(Pattern& pattern)
{
    pattern.playing = false;
    pattern.playPositionSeconds = 0.0;
    pattern.cursor = 0;
    for (std::size_t note = 0; note < pattern.sounding.size(); ++note) {
        if (!pattern.sounding.test(note))
            continue;
        // Bounded: each pattern owes at most one release per note, and the
        // next advance takes them all before any pattern sounds a note again.
        if (pendingCount < pendingReleases.size()) {
            auto& release = pendingReleases[pendingCount++];
            release = GridPlaybackAction{};
            release.voice = pattern.soundingOn[note];
            release.tile = pattern.tile;
            release.action.type = static_cast<std::uint8_t>(GridEventType::noteOff);
            release.action.midiNote = static_cast<std::uint8_t>(note);
            release.release = true;
        }
    }
    pattern.sounding.reset();
}

// ---- audio thread ----

std::optional<GridPatternReport> GridPatternStore::record(std::uint32_t tile, const GridAction& action, double t,
                                                          double unitSeconds)
{
    const Hold locked(lock);
    auto* pattern = find(tile);
    if (pattern == nullptr || !pattern->recording || !std::isfinite(t))
        return std::nullopt;
    if (!pattern->started) {
        // The pattern's time starts with its first key, not with the menu press.
        pattern->started = true;
        pattern->startTimeSeconds = t;
    }
    const double raw = std::max(t - pattern->startTimeSeconds, 0.0);
    const double q = quantizeGridPatternTime(raw, unitSeconds);
    if (!append(*pattern, GridPatternEvent{q, action}))
        return std::nullopt;
    pattern->durationSeconds = std::max(pattern->durationSeconds, q);
    auto report = reportOf(*pattern);
    report.rawSeconds = raw;
    report.quantisedSeconds = q;
    return report;
}

GridPatternReport GridPatternStore::toggleRecording(std::uint32_t tile, double t, double unitSeconds)
{
    const Hold locked(lock);
    auto* pattern = findOrCreate(tile);
    if (pattern == nullptr)
        return {};
    if (!pattern->recording) {
        stopPlaying(*pattern);
        stopRecording(*pattern, false, unitSeconds);
        pattern->recording = true;
        pattern->started = false;
        pattern->startTimeSeconds = 0.0;
        pattern->durationSeconds = 0.0;
        return reportOf(*pattern);
    }
    if (pattern->started && std::isfinite(t) && pattern->startTimeSeconds < t) {
        const double held = t - pattern->startTimeSeconds;
        // The length runs to the stop press, in whole units; the epsilon keeps
        // a press that lands on a unit boundary from rounding up a whole unit
        // on floating-point noise.
        const double length = unitSeconds > 0.0 ? std::ceil(held / unitSeconds - kTimeEpsilon) * unitSeconds : held;
        pattern->durationSeconds = std::max(pattern->durationSeconds, length);
    }
    stopRecording(*pattern, true, unitSeconds);
    const auto report = reportOf(*pattern);
    freeIfEmpty(*pattern);
    return report;
}

GridPatternReport GridPatternStore::togglePlayback(std::uint32_t tile, double unitSeconds)
{
    const Hold locked(lock);
    auto* pattern = findOrCreate(tile);
    if (pattern == nullptr)
        return {};
    if (pattern->playing) {
        stopPlaying(*pattern);
    } else {
        if (pattern->recording)
            stopRecording(*pattern, true, unitSeconds); // the length is not extended to this press
        if (pattern->count > 0 && pattern->durationSeconds > 0.0) {
            pattern->playing = true;
            pattern->playPositionSeconds = 0.0;
            pattern->cursor = 0;
        }
    }
    const auto report = reportOf(*pattern);
    freeIfEmpty(*pattern);
    return report;
}

void GridPatternStore::stopPlayback(std::uint32_t tile)
{
    const Hold locked(lock);
    if (auto* pattern = find(tile)) {
        stopPlaying(*pattern);
        freeIfEmpty(*pattern);
    }
}

std::size_t GridPatternStore::playingTiles(std::array<std::uint32_t, kMaxPatterns>& tiles) const
{
    const Hold locked(lock);
    std::size_t count = 0;
    for (const auto& pattern : bank->patterns)
        if (pattern.used && pattern.playing)
            tiles[count++] = pattern.tile;
    return count;
}

bool GridPatternStore::emit(const GridPlaybackAction& action)
{
    if (batchCount >= batch.size())
        return false;
    batch[batchCount++] = action;
    return true;
}

void GridPatternStore::advancePattern(Pattern& pattern, double dt, VoiceHandle voice)
{
    double remaining = dt;
    int wraps = 0;
    while (remaining > kTimeEpsilon) {
        const double start = pattern.playPositionSeconds;
        const double end = std::min(start + remaining, pattern.durationSeconds);
        if (!(end - start > kTimeEpsilon))
            break;
        while (pattern.cursor < pattern.count && eventAt(pattern, pattern.cursor).timeSeconds <= end + kEventEpsilon) {
            const auto& event = eventAt(pattern, pattern.cursor++);
            if (event.timeSeconds < start - kEventEpsilon)
                continue;
            if (isGridPatternDebugEnabled())
                logGridPatternDebug("playback_queue tile=%u %s evt=%.6f start=%.6f end=%.6f cursor=%.6f",
                                    static_cast<unsigned>(pattern.tile), describeGridEvent(event.action).text,
                                    event.timeSeconds, start, end, pattern.playPositionSeconds);
            GridPlaybackAction fired;
            fired.voice = voice;
            fired.tile = pattern.tile;
            fired.timeSeconds = event.timeSeconds;
            fired.action = event.action;
            const auto note = static_cast<std::size_t>(event.action.midiNote & 0x7f);
            const auto type = static_cast<GridEventType>(event.action.type);
            if (type == GridEventType::noteOn) {
                // Still sounding on another voice (the tile moved to another
                // loop): end it there first, or nothing ever would.
                if (pattern.sounding.test(note) && pattern.soundingOn[note] != voice) {
                    GridPlaybackAction off = fired;
                    off.voice = pattern.soundingOn[note];
                    off.action.type = static_cast<std::uint8_t>(GridEventType::noteOff);
                    if (!emit(off))
                        continue;
                }
                if (emit(fired)) {
                    pattern.sounding.set(note);
                    pattern.soundingOn[note] = voice;
                }
            } else if (type == GridEventType::noteOff) {
                if (pattern.sounding.test(note))
                    fired.voice = pattern.soundingOn[note];
                if (emit(fired))
                    pattern.sounding.reset(note);
            } else {
                emit(fired);
            }
        }
        const double step = end - start;
        remaining = remaining - step > kTimeEpsilon ? remaining - step : 0.0;
        pattern.playPositionSeconds = end;
        if (end >= pattern.durationSeconds - kEventEpsilon) {
            pattern.playPositionSeconds = 0.0;
            pattern.cursor = 0;
            if (++wraps >= kMaxWrapsPerBlock && remaining > kTimeEpsilon) {
                // A pattern far shorter than the block: the rest of the block
                // passes without firing, so it stays in time for the next one.
                const double position = std::fmod(remaining, pattern.durationSeconds);
                pattern.playPositionSeconds = std::isfinite(position) ? position : 0.0;
                while (pattern.cursor < pattern.count
                       && eventAt(pattern, pattern.cursor).timeSeconds < pattern.playPositionSeconds)
                    ++pattern.cursor;
                break;
            }
        }
    }
}

GridPatternStore::Batch GridPatternStore::advance(double dt, const std::array<std::uint32_t, kMaxPatterns>& tiles,
                                                  const std::array<std::optional<VoiceHandle>, kMaxPatterns>& voices,
                                                  std::size_t tileCount)
{
    const Hold locked(lock);
    batchCount = 0;
    for (std::size_t i = 0; i < pendingCount; ++i)
        emit(pendingReleases[i]);
    pendingCount = 0;
    if (dt > kTimeEpsilon) {
        for (auto& pattern : bank->patterns) {
            if (!pattern.used || !pattern.playing)
                continue;
            if (pattern.count == 0 || !(pattern.durationSeconds > 0.0)) {
                stopPlaying(pattern);
                continue;
            }
            std::size_t index = 0;
            while (index < tileCount && tiles[index] != pattern.tile)
                ++index;
            if (index == tileCount)
                continue; // started after the caller looked: it moves from the next block
            if (!voices[index]) {
                stopPlaying(pattern);
                continue;
            }
            advancePattern(pattern, dt, *voices[index]);
        }
        // A pattern stopped just now owes its releases at once.
        for (std::size_t i = 0; i < pendingCount; ++i)
            emit(pendingReleases[i]);
        pendingCount = 0;
    }
    return Batch{batch.data(), batchCount};
}

bool GridPatternStore::active() const
{
    const Hold locked(lock);
    if (pendingCount > 0)
        return true;
    for (const auto& pattern : bank->patterns)
        if (pattern.used && pattern.playing)
            return true;
    return false;
}

// ---- any thread ----

GridPatternStatus GridPatternStore::status(std::uint32_t tile) const
{
    const Hold locked(lock);
    const auto* pattern = find(tile);
    if (pattern == nullptr)
        return {};
    return GridPatternStatus{pattern->recording, pattern->playing};
}

// ---- message thread ----

std::size_t GridPatternStore::copyEvents(const Pattern& pattern, GridPatternEvent* out, std::size_t capacity) const
{
    const auto count = std::min(pattern.count, capacity);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = eventAt(pattern, i);
    return count;
}

std::vector<StoredGridPattern> GridPatternStore::snapshot() const
{
    // The buffers are made outside the lock: the audio thread never waits on
    // an allocation. A recording that grew meanwhile is copied up to the
    // size seen (it is still recording; what it has so far is saved).
    std::vector<StoredGridPattern> result;
    std::vector<std::uint32_t> tiles;
    std::vector<std::size_t> counts;
    {
        const Hold locked(lock);
        for (const auto& pattern : bank->patterns)
            if (pattern.used && pattern.count > 0 && pattern.durationSeconds > 0.0) {
                tiles.push_back(pattern.tile);
                counts.push_back(pattern.count);
            }
    }
    result.resize(tiles.size());
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        result[i].tile = tiles[i];
        result[i].events.resize(counts[i]);
    }
    {
        const Hold locked(lock);
        for (auto& stored : result) {
            const auto* pattern = find(stored.tile);
            if (pattern == nullptr || !(pattern->durationSeconds > 0.0)) {
                stored.events.clear(); // the size stays: nothing is freed under the lock
                continue;
            }
            stored.durationSeconds = pattern->durationSeconds;
            stored.events.resize(copyEvents(*pattern, stored.events.data(), stored.events.size()));
        }
    }
    result.erase(std::remove_if(result.begin(), result.end(), [](const auto& p) { return p.events.empty(); }),
                 result.end());
    std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.tile < b.tile; });
    return result;
}

void GridPatternStore::replace(const std::vector<StoredGridPattern>& incoming)
{
    // Built here, unseen by any other thread, so the lock is held only for
    // the stop of the old patterns and the swap.
    auto fresh = std::make_unique<Bank>();
    for (const auto& stored : incoming) {
        if (stored.events.empty() || stored.tile >= fresh->slotOf.size())
            continue;
        if (auto* old = fresh->find(stored.tile))
            fresh->release(*old); // a later entry for the same tile replaces the earlier
        auto* pattern = fresh->findOrCreate(stored.tile);
        if (pattern == nullptr)
            break;
        for (const auto& event : stored.events)
            if (!fresh->append(*pattern, event)) {
                dropped.fetch_add(1, std::memory_order_relaxed);
                break;
            }
        pattern->durationSeconds = std::max(stored.durationSeconds, kMinDurationSeconds);
        if (pattern->count == 0)
            fresh->release(*pattern);
    }
    {
        const Hold locked(lock);
        for (auto& pattern : bank->patterns)
            if (pattern.used)
                stopPlaying(pattern); // what they sound is released by the next advance
        bank.swap(fresh);
    }
    // fresh now holds the old bank: it is freed here, on this thread.
}

std::vector<GridPatternEvent> GridPatternStore::eventsOf(std::uint32_t tile) const
{
    std::size_t count = 0;
    {
        const Hold locked(lock);
        if (const auto* pattern = find(tile))
            count = pattern->count;
    }
    std::vector<GridPatternEvent> events(count);
    const Hold locked(lock);
    if (const auto* pattern = find(tile))
        events.resize(copyEvents(*pattern, events.data(), events.size()));
    else
        events.resize(0);
    return events;
}

} // namespace yemt::grid
