#include "platform/core/allocator.h"

#include <jemalloc/jemalloc.h>

#include <cstddef>
#include <string>

// Read by jemalloc before the program's first allocation (MALLOC_CONF in
// the environment may still change it): an arena per processor; freed pages
// given back by its background thread over a second, straight to the
// system (pages only marked free would still count as resident). Each
// thread keeps few freed small blocks of its own: with a thread per
// processor and hundreds of connections, the default caches held some 20 MB
// more for no gain in speed.
const char* malloc_conf =
    "background_thread:true,percpu_arena:percpu,dirty_decay_ms:1000,muzzy_decay_ms:0,"
    "tcache_nslots_small_max:32,tcache_nslots_small_min:8";

namespace ov {
namespace {

// Every arena's merged figures.
#define OV_ALL_ARENAS "4096"
static_assert(MALLCTL_ARENAS_ALL == 4096);

template <class T>
T read(const std::string& name) {
  T value{};
  size_t size = sizeof value;
  if (mallctl(name.c_str(), &value, &size, nullptr, 0) != 0) return T{};
  return value;
}

}  // namespace

bool trimFreedMemory() { return mallctl("arena." OV_ALL_ARENAS ".purge", nullptr, nullptr, nullptr, 0) == 0; }

AllocatorFigures allocatorFigures() {
  // The statistics are a snapshot, taken anew when the epoch moves.
  uint64_t epoch = 1;
  size_t size = sizeof epoch;
  mallctl("epoch", &epoch, &size, &epoch, size);
  AllocatorFigures f;
  const unsigned bins = read<unsigned>("arenas.nbins");
  for (unsigned i = 0; i < bins; ++i) {
    const std::string bin = std::to_string(i);
    const auto blockSize = read<size_t>("arenas.bin." + bin + ".size");
    const auto slabSize = read<size_t>("arenas.bin." + bin + ".slab_size");
    const std::string stats = "stats.arenas." OV_ALL_ARENAS ".bins." + bin;
    f.smallAllocated += blockSize * read<size_t>(stats + ".curregs");
    f.smallReserved += slabSize * read<size_t>(stats + ".curslabs");
  }
  f.largeAllocated = read<size_t>("stats.arenas." OV_ALL_ARENAS ".large.allocated");
  const unsigned extents = read<unsigned>("arenas.nlextents");
  for (unsigned i = 0; i < extents; ++i)
    f.largeCount += read<size_t>("stats.arenas." OV_ALL_ARENAS ".lextents." + std::to_string(i) + ".curlextents");
  return f;
}

}  // namespace ov
