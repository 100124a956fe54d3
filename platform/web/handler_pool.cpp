#include "platform/web/handler_pool.h"

#include <chrono>

#include "platform/core/gate.h"
#include "platform/core/idle_trim.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OV_CPU_RELAX() _mm_pause()
#else
#define OV_CPU_RELAX() std::this_thread::yield()
#endif

namespace ov::web {

namespace {
// Enough to bridge the gap between requests under load, short enough that an
// idle server burns nothing noticeable.
constexpr auto kSpinFor = std::chrono::microseconds(50);
constexpr size_t kMaxSpinning = 2;
}  // namespace

HandlerPool::HandlerPool(size_t threads) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

HandlerPool::~HandlerPool() { join(); }

HandlerPool::Sleeper* HandlerPool::handToSleepers() {
  Sleeper* first = nullptr;
  // While anybody watches the queue, the watcher takes what is there.
  const bool watched = spinning_.load(std::memory_order_acquire) > 0;
  while (!watched && !queue_.empty() && !sleepers_.empty()) {
    Sleeper* s = sleepers_.back();
    sleepers_.pop_back();
    s->job = std::move(queue_.front());
    queue_.pop_front();
    s->nextToWake = first;
    first = s;
  }
  queued_.store(queue_.size(), std::memory_order_release);
  return first;
}

// Under the lock: takes the oldest job. Jobs may block (database work), so
// the ones left behind go to sleepers when nobody watches the queue; returns
// those to wake.
HandlerPool::Sleeper* HandlerPool::popLocked(Job& job) {
  job = std::move(queue_.front());
  queue_.pop_front();
  return handToSleepers();
}

void HandlerPool::wakeAll(Sleeper* first) {
  while (first) {
    Sleeper* next = first->nextToWake;  // read before the sleeper runs on
    first->wake.release();
    first = next;
  }
}

void HandlerPool::post(Job job) {
  noteActivity();
  Sleeper* wake = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(job));
    // A watching worker takes the job itself; otherwise a sleeper gets it.
    wake = handToSleepers();
  }
  wakeAll(wake);
}

// Watches the queue for a moment when few others do. True once work shows
// up (the caller then races the others for it), false on time-out or when
// enough workers watch already.
bool HandlerPool::watchQueue() {
  if (spinning_.fetch_add(1, std::memory_order_acq_rel) >= kMaxSpinning) {
    spinning_.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + kSpinFor;
  bool seen = false;
  for (unsigned i = 1;; ++i) {
    if (queued_.load(std::memory_order_acquire) > 0) {
      seen = true;
      break;
    }
    OV_CPU_RELAX();
    if ((i & 63) == 0 && std::chrono::steady_clock::now() >= until) break;
  }
  // Leave the watchers before taking the lock: a poster that then finds
  // nobody watching hands its job to a sleeper.
  spinning_.fetch_sub(1, std::memory_order_acq_rel);
  return seen;
}

// Takes a queued job without waiting on the lock (a busy lock sends the
// caller back to watching).
bool HandlerPool::tryTake(Job& job) {
  Sleeper* wake = nullptr;
  {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || queue_.empty()) return false;
    wake = popLocked(job);
  }
  wakeAll(wake);
  return true;
}

void HandlerPool::run() {
  const RequestThreadMark serving;
  Sleeper self;
  for (;;) {
    Job job;
    if (queued_.load(std::memory_order_acquire) > 0 && tryTake(job)) {
      job();
      continue;
    }
    if (watchQueue()) continue;  // work showed up: race for it
    Sleeper* wake = nullptr;
    {
      std::unique_lock lock(mutex_);
      if (!queue_.empty()) {
        wake = popLocked(job);
      } else if (stopping_) {
        return;
      } else {
        sleepers_.push_back(&self);
      }
    }
    wakeAll(wake);
    if (!job) {
      self.wake.acquire();
      if (!self.job) return;  // woken to stop
      job = std::move(self.job);
      self.job = nullptr;
    }
    job();
  }
}

void HandlerPool::join() {
  std::lock_guard joinLock(joinMutex_);
  std::vector<Sleeper*> stop;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Sleepers are woken with no job; whatever is queued is run by the
    // workers still awake, which stop once the queue is empty.
    stop.swap(sleepers_);
  }
  for (Sleeper* s : stop) s->wake.release();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace ov::web
