#include "platform/core/worker_pool.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>

namespace ov {

WorkerPool::WorkerPool(std::string name, size_t workers, size_t capacity)
    : name_(std::move(name)), workerCount_(workers == 0 ? 1 : workers), capacity_(capacity == 0 ? 1 : capacity) {
  threads_.reserve(workerCount_);
  for (size_t i = 0; i < workerCount_; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { shutdown(true); }

bool WorkerPool::post(Job job, std::string jobName) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) return false;
    queue_.push_back({std::move(job), std::move(jobName)});
  }
  hasWork_.notify_one();
  return true;
}

bool WorkerPool::postWait(Job job, std::string jobName) {
  {
    std::unique_lock lock(mutex_);
    hasRoom_.wait(lock, [&] { return stopping_ || queue_.size() < capacity_; });
    if (stopping_) return false;
    queue_.push_back({std::move(job), std::move(jobName)});
  }
  hasWork_.notify_one();
  return true;
}

void WorkerPool::setErrorHandler(ErrorHandler handler) {
  std::lock_guard lock(mutex_);
  onError_ = std::move(handler);
}

size_t WorkerPool::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void WorkerPool::waitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::shutdown(bool drain) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (!drain) queue_.clear();
  }
  hasWork_.notify_all();
  hasRoom_.notify_all();
  std::lock_guard join(joinMutex_);
  for (auto& t : threads_)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void WorkerPool::run() {
  for (;;) {
    Entry entry;
    ErrorHandler onError;
    {
      std::unique_lock lock(mutex_);
      hasWork_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      entry = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      onError = onError_;
    }
    hasRoom_.notify_one();
    std::string failure;
    try {
      entry.job();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
    if (!failure.empty() && onError) {
      try {
        onError(name_, entry.name, failure);
      } catch (...) {
      }
    }
    entry = {};  // the job's captures go before the pool counts it done
    {
      std::lock_guard lock(mutex_);
      --running_;
      if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
  }
}

namespace {
struct Registry {
  std::mutex mutex;
  struct Slot {
    std::shared_ptr<WorkerPool> pool;
    uint64_t made = 0;  // creation order
  };
  std::map<std::string, Slot> pools;
  uint64_t made = 0;
  bool closed = false;  // shutdownAll has run: no pool serves any more
};
// Never destroyed: a pool may still be asked for while the process ends.
// At exit the registered pools run what is queued and stop before the
// objects their jobs use are destroyed (those made before the first pool);
// the server stops them before `main` returns.
Registry& registry() {
  static Registry* r = [] {
    auto* made = new Registry;
    std::atexit([] { WorkerPools::shutdownAll(); });
    return made;
  }();
  return *r;
}
}  // namespace

std::shared_ptr<WorkerPool> WorkerPools::get(const std::string& name, size_t workers, size_t capacity) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  if (r.closed) {
    lock.unlock();
    // Past the stop nothing runs: a pool that takes no job.
    auto refusing = std::make_shared<WorkerPool>(name, 1, capacity);
    refusing->shutdown(false);
    return refusing;
  }
  auto& slot = r.pools[name];
  if (!slot.pool) {
    slot.pool = std::make_shared<WorkerPool>(name, workers, capacity);
    slot.made = ++r.made;
  }
  return slot.pool;
}

std::shared_ptr<WorkerPool> WorkerPools::find(const std::string& name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.pools.find(name);
  return it == r.pools.end() ? nullptr : it->second.pool;
}

void WorkerPools::shutdownAll() {
  auto& r = registry();
  // The newest pool first: jobs hand their lines to the pools made before
  // them (log, audit), which still take them while they drain. A pool made
  // meanwhile is the newest and goes next.
  for (;;) {
    std::string name;
    std::shared_ptr<WorkerPool> pool;
    {
      std::lock_guard lock(r.mutex);
      if (r.pools.empty()) {
        r.closed = true;
        return;
      }
      auto newest = r.pools.begin();
      for (auto it = r.pools.begin(); it != r.pools.end(); ++it)
        if (it->second.made > newest->second.made) newest = it;
      name = newest->first;
      pool = newest->second.pool;
    }
    pool->shutdown(true);
    std::lock_guard lock(r.mutex);
    if (auto it = r.pools.find(name); it != r.pools.end() && it->second.pool == pool) r.pools.erase(it);
  }
}

}  // namespace ov
