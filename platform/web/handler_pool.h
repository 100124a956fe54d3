#pragma once
// The listener's handler threads: a fixed number of workers over one queue.
// Under load the next request usually comes while a worker is still awake, so
// an idle worker (a few at a time) watches the queue for a moment before it
// sleeps; handing a request over then costs no wake-up. A sleeping worker is
// handed its job directly, so it never queues on the lock when it wakes.
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace ov::web {

class HandlerPool {
 public:
  using Job = std::function<void()>;

  explicit HandlerPool(size_t threads);
  // Runs what is queued, then joins the workers.
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  void post(Job job);
  // Runs what is queued, stops the workers and joins them. Idempotent; later
  // posts are dropped.
  void join();

 private:
  struct Sleeper {
    std::binary_semaphore wake{0};
    Job job;  // empty when woken to stop
    Sleeper* nextToWake = nullptr;
  };

  void run();
  bool watchQueue();
  bool tryTake(Job& job);
  // Under the lock: when nobody watches the queue, hands queued jobs to
  // sleepers; returns them, linked, to be woken once the lock is released.
  // Also publishes the queue's new length to the watchers.
  Sleeper* handToSleepers();
  Sleeper* popLocked(Job& job);
  static void wakeAll(Sleeper* first);

  std::mutex mutex_;
  std::deque<Job> queue_;
  std::vector<Sleeper*> sleepers_;
  bool stopping_ = false;
  std::atomic<size_t> queued_{0};  // queue_.size(), readable without the lock
  std::atomic<size_t> spinning_{0};
  std::vector<std::thread> threads_;
  std::mutex joinMutex_;
};

}  // namespace ov::web
