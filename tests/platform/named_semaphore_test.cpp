/*
 * Checks that semaphores are shared by name and that a slot is freed when its last holder lets go.
 * Because they are found by name, each test uses names of its own to keep the counts apart.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/core/named_semaphore.h"
#include "platform/core/worker_pool.h"

using namespace ov;

TEST(NamedSemaphore, OneNameOneSemaphoreWithItsFirstCount) {
  auto a = NamedSemaphores::get("t-sem-name", 1);
  auto b = NamedSemaphores::get("t-sem-name", 5);
  EXPECT_EQ(a, b);
  // The 5 has no effect: the name already has its semaphore.
  EXPECT_EQ(b->slots(), 1u);
  EXPECT_NE(NamedSemaphores::get("t-sem-other", 1), a);
}

TEST(NamedSemaphore, TakenSlotsComeBackWithTheirLastHolder) {
  auto sem = NamedSemaphores::get("t-sem-slots", 2);
  SemaphoreSlot one = sem->tryTake();
  SemaphoreSlot two = sem->tryTake();
  ASSERT_TRUE(one);
  ASSERT_TRUE(two);
  EXPECT_FALSE(sem->tryTake());  // no waiting: empty at once
  EXPECT_EQ(sem->available(), 0u);

  SemaphoreSlot copy = one;  // a job's copy keeps the slot
  one.release();
  EXPECT_EQ(sem->available(), 0u);
  copy.release();
  EXPECT_EQ(sem->available(), 1u);
  copy.release();  // twice is once
  EXPECT_EQ(sem->available(), 1u);
  { SemaphoreSlot gone = std::move(two); }
  EXPECT_EQ(sem->available(), 2u);
}

TEST(NamedSemaphore, ADroppedJobGivesItsSlotBackAtOnce) {
  auto sem = NamedSemaphores::get("t-sem-dropped", 1);
  WorkerPool pool("t-sem-pool", 1);
  pool.shutdown();
  {
    SemaphoreSlot slot = sem->tryTake();
    ASSERT_TRUE(slot);
    // The slot moves into the job, so this scope no longer holds it; once the refused job is
    // destroyed, the slot must be free.
    EXPECT_FALSE(pool.post([slot = std::move(slot)] {}));
  }
  EXPECT_EQ(sem->available(), 1u);
}
