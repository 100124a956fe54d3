#include "platform/web/handler_pool.h"

#include <algorithm>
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

HandlerPool::HandlerPool(size_t threads) : HandlerPool(HandlerPoolOptions{threads}) {}

HandlerPool::HandlerPool(HandlerPoolOptions options)
    : waitingCap_(std::max<size_t>(1, options.waitingCap)), waitFor_(options.waitFor) {
  const size_t threads = std::max<size_t>(1, options.threads);
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  if (waitFor_.count() > 0) keeper_ = std::thread([this] { keepTime(); });
}

HandlerPool::~HandlerPool() { join(); }

size_t HandlerPool::startableLocked() const {
  size_t n = prompt_.size() + expired_.size();
  if (waitingRunning_ < waitingCap_) n += std::min(waiting_.size(), waitingCap_ - waitingRunning_);
  return n;
}

bool HandlerPool::popLocked(Entry& job) {
  std::deque<Entry>* from = nullptr;
  auto consider = [&from](std::deque<Entry>& q) {
    if (!q.empty() && (!from || q.front().arrived < from->front().arrived)) from = &q;
  };
  consider(prompt_);
  consider(expired_);
  if (waitingRunning_ < waitingCap_) consider(waiting_);
  if (!from) return false;
  job = std::move(from->front());
  from->pop_front();
  if (from == &waiting_) ++waitingRunning_;
  return true;
}

HandlerPool::Sleeper* HandlerPool::handToSleepers() {
  Sleeper* first = nullptr;
  // While anybody watches the queue, the watcher takes what is there.
  const bool watched = spinning_.load(std::memory_order_acquire) > 0;
  while (!watched && !sleepers_.empty()) {
    Entry job;
    if (!popLocked(job)) break;
    Sleeper* s = sleepers_.back();
    sleepers_.pop_back();
    s->job = std::move(job);
    s->nextToWake = first;
    first = s;
  }
  queued_.store(startableLocked(), std::memory_order_release);
  return first;
}

void HandlerPool::wakeAll(Sleeper* first) {
  while (first) {
    Sleeper* next = first->nextToWake;  // read before the sleeper runs on
    first->wake.release();
    first = next;
  }
}

void HandlerPool::post(Job job, bool mayWait) {
  noteActivity();
  Entry entry{std::move(job), Clock::now(), mayWait};
  Sleeper* wake = nullptr;
  bool arm = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (mayWait) {
      waiting_.push_back(std::move(entry));
      arm = !keeperArmed_ && keeper_.joinable();
      keeperArmed_ = true;
    } else {
      prompt_.push_back(std::move(entry));
    }
    // A watching worker takes the job itself; otherwise a sleeper gets it.
    wake = handToSleepers();
  }
  if (arm) keeperWake_.notify_one();
  wakeAll(wake);
}

// Sleeps until the oldest waiting job's wait ends, and it is still queued
// then; with none queued, until one is. Under load the oldest job keeps
// changing, so this wakes about once per wait.
void HandlerPool::keepTime() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    bool expired = false;
    while (!waiting_.empty() && now - waiting_.front().arrived >= waitFor_) {
      Entry job = std::move(waiting_.front());
      waiting_.pop_front();
      job.mayWait = false;
      expired_.push_back(std::move(job));
      expired = true;
    }
    if (expired) {
      Sleeper* wake = handToSleepers();
      lock.unlock();
      wakeAll(wake);
      lock.lock();
      continue;
    }
    if (waiting_.empty()) {
      keeperArmed_ = false;
      keeperWake_.wait(lock, [this] { return keeperArmed_ || stopping_; });
    } else {
      keeperWake_.wait_until(lock, waiting_.front().arrived + waitFor_);
    }
  }
}

void HandlerPool::runOne(Entry& job) {
  const ServingRequest timing({job.arrived, job.mayWait});
  job.job();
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
bool HandlerPool::tryTake(Entry& job) {
  Sleeper* wake = nullptr;
  {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !popLocked(job)) return false;
    // Jobs may block (database work), so the ones left behind go to
    // sleepers when nobody watches the queue.
    wake = handToSleepers();
  }
  wakeAll(wake);
  return true;
}

void HandlerPool::run() {
  const RequestThreadMark serving;
  Sleeper self;
  bool endedWaiting = false;  // the last job counted among the waiting ones
  for (;;) {
    Entry job;
    bool have = false;
    if (endedWaiting) {
      // Its place among the waiting ones is free: the next may start, here
      // or on a sleeper.
      endedWaiting = false;
      Sleeper* wake = nullptr;
      {
        std::lock_guard lock(mutex_);
        --waitingRunning_;
        have = popLocked(job);
        wake = handToSleepers();
      }
      wakeAll(wake);
    }
    if (!have && queued_.load(std::memory_order_acquire) > 0) have = tryTake(job);
    if (!have && watchQueue()) continue;  // work showed up: race for it
    if (!have) {
      Sleeper* wake = nullptr;
      {
        std::unique_lock lock(mutex_);
        if (popLocked(job)) {
          have = true;
          wake = handToSleepers();
        } else if (stopping_) {
          return;
        } else {
          sleepers_.push_back(&self);
        }
      }
      wakeAll(wake);
      if (!have) {
        self.wake.acquire();
        if (!self.job.job) return;  // woken to stop
        job = std::move(self.job);
        self.job = Entry{};
      }
    }
    endedWaiting = job.mayWait;
    runOne(job);
  }
}

void HandlerPool::join() {
  std::lock_guard joinLock(joinMutex_);
  std::vector<Sleeper*> stop;
  Sleeper* wake = nullptr;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Whatever is queued runs now, on the sleepers first; the other
    // sleepers are woken with no job and stop, and what is left is run by
    // the workers still awake, which stop once nothing is queued.
    waitingCap_ = SIZE_MAX;
    wake = handToSleepers();
    stop.swap(sleepers_);
  }
  keeperWake_.notify_all();
  wakeAll(wake);
  for (Sleeper* s : stop) s->wake.release();
  if (keeper_.joinable()) keeper_.join();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace ov::web
