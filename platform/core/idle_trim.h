#pragma once
// Memory back to the system after bursts.
//
// Each handler thread allocates from its own allocator arena; after a burst
// of requests the arenas keep their freed memory, and resident memory stays
// at the burst's peak for good. Once the process has been idle for a while
// after work, one trim gives the free pages of every arena back.
#include <chrono>

namespace ov {

// Counts a piece of work (cheap; called for every request).
void noteActivity();

// Starts the trimming thread once (later calls do nothing): after work, when
// nothing was noted for `idleFor`, freed memory is returned. Also fixes the
// allocator's mapping and trim thresholds, so large blocks go back at once.
void startIdleTrim(std::chrono::milliseconds idleFor);

// Returns the freed memory of every arena now; answers whether any was.
bool trimFreedMemory();

}  // namespace ov
