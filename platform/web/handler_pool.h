#pragma once
// The listener's handler threads: a fixed number of workers over one queue.
// Under load the next request usually comes while a worker is still awake, so
// an idle worker (a few at a time) watches the queue for a moment before it
// sleeps; handing a request over then costs no wake-up. A sleeping worker is
// handed its job directly, so it never queues on the lock when it wakes.
//
// A job posted as one that may wait (on the database) runs on at most
// `waitingCap` workers at once: the other workers stay for the jobs that
// never wait, so those are answered whatever the database does, and the
// waiting ones queue without holding a thread. One still queued `waitFor`
// after it was posted runs as one that may not wait (ov::ServingRequest):
// the database's places refuse it at once, so its client hears within that
// time of its arrival. Jobs start oldest first.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace ov::web {

struct HandlerPoolOptions {
  size_t threads = 64;
  size_t waitingCap = SIZE_MAX;          // jobs that may wait, running at once
  std::chrono::milliseconds waitFor{0};  // 0: a queued one never stops waiting
};

class HandlerPool {
 public:
  using Job = std::function<void()>;

  explicit HandlerPool(size_t threads);
  explicit HandlerPool(HandlerPoolOptions options);
  // Runs what is queued, then joins the workers.
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  void post(Job job, bool mayWait = false);
  // Runs what is queued (the waiting ones past their cap too), stops the
  // workers and joins them. Idempotent; later posts are dropped.
  void join();

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    Job job;
    Clock::time_point arrived;
    // Posted as one that may wait, and not past its wait: counted among the
    // waiting ones while it runs.
    bool mayWait = false;
  };
  struct Sleeper {
    std::binary_semaphore wake{0};
    Entry job;  // no job when woken to stop
    Sleeper* nextToWake = nullptr;
  };

  void run();
  void runOne(Entry& job);
  void keepTime();
  bool watchQueue();
  bool tryTake(Entry& job);
  // Under the lock: the oldest job that may start now.
  bool popLocked(Entry& job);
  size_t startableLocked() const;
  // Under the lock: when nobody watches the queue, hands startable jobs to
  // sleepers; returns them, linked, to be woken once the lock is released.
  // Also publishes how many jobs may start to the watchers.
  Sleeper* handToSleepers();
  static void wakeAll(Sleeper* first);

  std::mutex mutex_;
  std::deque<Entry> prompt_;   // jobs that never wait
  std::deque<Entry> expired_;  // waiting ones past their wait
  std::deque<Entry> waiting_;  // jobs that may wait, not started
  size_t waitingRunning_ = 0;
  size_t waitingCap_;
  const std::chrono::milliseconds waitFor_;
  std::vector<Sleeper*> sleepers_;
  bool stopping_ = false;
  std::atomic<size_t> queued_{0};  // jobs that may start, readable without the lock
  std::atomic<size_t> spinning_{0};
  // Turns waiting jobs past their wait into expired ones; woken only when
  // the waiting queue gets a job while it had none to time.
  std::condition_variable keeperWake_;
  bool keeperArmed_ = false;
  std::thread keeper_;
  std::vector<std::thread> threads_;
  std::mutex joinMutex_;
};

}  // namespace ov::web
