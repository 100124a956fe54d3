#pragma once
// Threads that no object owns and joins: a job's thread of its own, a
// watcher that lives as long as the process. Each is started through a
// ThreadSet, so the process can ask them all to end and join them before
// `main` returns: static objects they use are destroyed after it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace ov {

class ThreadSet {
 public:
  ThreadSet() = default;
  // Closes it: what is still running is stopped and joined.
  ~ThreadSet();
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  // Runs `body` on a new thread, kept here until it ends. `stop`, when
  // given, asks the body to end: stopAll calls it with no lock held, also
  // when the body has ended already. Throws std::system_error when no thread
  // can be made, and std::runtime_error once stopAll has ended.
  void start(std::function<void()> body, std::function<void()> stop = {});

  // Whether stopAll has begun: a body that waits between steps ends.
  bool stopping() const;
  // Sleeps `duration`, or less when stopAll begins meanwhile; false when
  // stopping.
  bool sleepFor(std::chrono::milliseconds duration);

  // Asks every thread to end and joins them, the ones started meanwhile too.
  // Not to be called from one of them. Threads may still be started after
  // it (stopping() stays true), until close().
  void stopAll();
  // stopAll, then refuses every later start.
  void close();

  // Threads started and not yet joined.
  size_t size() const;

 private:
  struct Entry {
    std::thread thread;
    std::function<void()> stop;
    bool ended = false;
  };
  void joinEnded(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_ = 0;
  bool stopRequested_ = false;
  bool closed_ = false;
};

// The process's own, closed at the end of `main`. Never destroyed.
ThreadSet& backgroundThreads();

}  // namespace ov
