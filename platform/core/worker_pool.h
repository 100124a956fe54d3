#pragma once
// Named pools of worker threads serving a bounded queue of jobs. A pool is
// created on first use through the registry and lives until shutdownAll()
// (the server's stop; it also runs at exit): WorkerPools::get("log", 15)->post(job).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ov {

class WorkerPool {
 public:
  using Job = std::function<void()>;
  // Called on the worker when a job throws: pool name, job name, message.
  using ErrorHandler = std::function<void(const std::string&, const std::string&, const std::string&)>;

  static constexpr size_t kDefaultCapacity = 10000;

  WorkerPool(std::string name, size_t workers, size_t capacity = kDefaultCapacity);
  // Runs what was queued, then joins the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job without waiting; false (job dropped) when the queue is full
  // or the pool is shutting down.
  bool post(Job job, std::string jobName = {});
  // Queues a job, waiting for room; false only when the pool is shutting down.
  bool postWait(Job job, std::string jobName = {});

  void setErrorHandler(ErrorHandler handler);

  // Waits until the queue is empty and no job is running.
  void waitIdle();
  // Stops taking jobs; with drain the queued ones still run, otherwise they
  // are dropped. Joins the workers. Later posts fail.
  void shutdown(bool drain = true);

  const std::string& name() const { return name_; }
  size_t workerCount() const { return workerCount_; }
  size_t capacity() const { return capacity_; }
  size_t queued() const;

 private:
  struct Entry {
    Job job;
    std::string name;
  };
  void run();

  const std::string name_;
  const size_t workerCount_;
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable hasWork_;
  std::condition_variable hasRoom_;
  std::condition_variable idle_;
  std::deque<Entry> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  ErrorHandler onError_;
  std::vector<std::thread> threads_;
  std::mutex joinMutex_;
};

class WorkerPools {
 public:
  // The pool of that name, created with `workers` threads on first use (the
  // count of a later call does not change an existing pool).
  static std::shared_ptr<WorkerPool> get(const std::string& name, size_t workers,
                                         size_t capacity = WorkerPool::kDefaultCapacity);
  // The existing pool of that name, or null.
  static std::shared_ptr<WorkerPool> find(const std::string& name);
  // Drains and joins every pool, the newest first and those made meanwhile
  // too, and empties the registry (shut-down). From then on get() answers a
  // pool that takes no job.
  static void shutdownAll();
};

}  // namespace ov
