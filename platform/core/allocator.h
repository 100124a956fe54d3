#pragma once
// The allocator every program of ours runs on: jemalloc, set up in
// allocator.cpp.
//
// Threads share one arena per processor (a thread takes the arena of the
// processor it runs on), and jemalloc's own background thread gives back,
// over about a second, the pages that requests freed: never on a request's
// path. glibc's allocator gives the free end of a thread's arena back only
// inside the free that makes it pass a threshold: a small threshold cost
// every answer system calls and page faults, a large one left each of its
// dozens of arenas holding that much after a burst.
#include <cstdint>

namespace ov {

// Gives back now the pages every arena holds freed; false when the
// allocator refused.
bool trimFreedMemory();

// What the allocator holds, by its classes: small blocks share slabs by
// size class, large ones are extents of their own.
struct AllocatorFigures {
  uint64_t smallAllocated = 0;  // usable size times blocks in use, over the size classes
  uint64_t smallReserved = 0;   // the slabs of those classes
  uint64_t largeAllocated = 0;
  uint64_t largeCount = 0;
};
// A fresh reading: it merges the counts of every arena, each under its
// lock, so it is not for every request.
AllocatorFigures allocatorFigures();

}  // namespace ov
