// How far a recording's picture got, kept by the recorder's threads for
// whoever watches: a wait on real progress instead of on wall time, and the
// final numbers still readable once the recording has stopped.
#pragma once

#include <atomic>
#include <cstdint>

struct FrameTally {
    // Frames handed on to the file (for a recording written on a frame grid,
    // the slots written), and frames the recorder had to drop.
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> dropped{0};
    // Recording time (ms, pauses left out) of the first and of the newest
    // frame handed on; -1 before the first.
    std::atomic<int64_t> first_ms{-1};
    std::atomic<int64_t> last_ms{-1};

    // Called by the one thread that hands frames on. The time is stored
    // before the count, so a reader that sees n frames sees at least the
    // n-th frame's time.
    void add(int64_t t_ms) {
        if (first_ms.load() < 0) first_ms.store(t_ms);
        last_ms.store(t_ms);
        frames.fetch_add(1);
    }
};
