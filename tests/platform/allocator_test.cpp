// The allocator the programs run on: its settings are taken, a trim gives
// back what requests freed, and its figures follow what is held.
#include "platform/core/allocator.h"

#include <gtest/gtest.h>
#include <jemalloc/jemalloc.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace ov::allocator_test {
namespace {

template <class T>
T option(const char* name) {
  T value{};
  size_t size = sizeof value;
  EXPECT_EQ(mallctl(name, &value, &size, nullptr, 0), 0) << name;
  return value;
}

size_t dirtyPages() {
  uint64_t epoch = 1;
  size_t size = sizeof epoch;
  mallctl("epoch", &epoch, &size, &epoch, size);
  return option<size_t>("stats.arenas.4096.pdirty");
}

// Blocks of `bytes` each, written through so their pages are resident.
std::vector<std::unique_ptr<char[]>> held(size_t count, size_t bytes) {
  std::vector<std::unique_ptr<char[]>> blocks;
  for (size_t i = 0; i < count; ++i) {
    blocks.emplace_back(new char[bytes]);
    std::memset(blocks.back().get(), 1, bytes);
  }
  return blocks;
}

TEST(Allocator, TheProgramsSettingsAreTaken) {
  EXPECT_TRUE(option<bool>("opt.background_thread"));
  EXPECT_EQ(std::string(option<const char*>("opt.percpu_arena")), "percpu");
  EXPECT_EQ(option<ssize_t>("opt.dirty_decay_ms"), 1000);
  EXPECT_EQ(option<ssize_t>("opt.muzzy_decay_ms"), 0);
  EXPECT_EQ(option<unsigned>("opt.tcache_nslots_small_max"), 32u);
}

void setBackgroundThread(bool on) { ASSERT_EQ(mallctl("background_thread", nullptr, nullptr, &on, sizeof on), 0); }

// Freed pages wait for the background thread's second; a trim gives them
// back at once. The thread is stopped meanwhile: a trim passes over an arena
// the thread is purging at its own pace, so the count would depend on it.
TEST(Allocator, ATrimGivesBackWhatWasFreed) {
  setBackgroundThread(false);
  held(64, 256 << 10);  // freed at once: dirty pages
  EXPECT_GE(dirtyPages(), (64u << 18) / sysconf(_SC_PAGESIZE) * 9 / 10);
  EXPECT_TRUE(trimFreedMemory());
  EXPECT_EQ(dirtyPages(), 0u);
  setBackgroundThread(true);
  EXPECT_TRUE(option<bool>("background_thread"));
}

TEST(Allocator, ItsFiguresFollowWhatIsHeld) {
  const AllocatorFigures before = allocatorFigures();
  {
    const auto large = held(4, 8 << 20);
    const auto small = held(100000, 64);
    const AllocatorFigures during = allocatorFigures();
    EXPECT_GE(during.largeAllocated, before.largeAllocated + (32u << 20));
    EXPECT_GE(during.largeCount, before.largeCount + 4);
    // Blocks the threads' caches held count as in use already.
    EXPECT_GE(during.smallAllocated, before.smallAllocated + 100000 * 64 * 9 / 10);
    EXPECT_GE(during.smallReserved, during.smallAllocated);
  }
  const AllocatorFigures after = allocatorFigures();
  EXPECT_LT(after.largeAllocated, before.largeAllocated + (8u << 20));
}

}  // namespace
}  // namespace ov::allocator_test
