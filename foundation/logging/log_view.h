#pragma once
// The window's log view as a buffer of lines, and the way work reaches the
// thread that owns it. The view is touched only on that thread: every change
// arrives as work posted through a MainThreadDispatcher, which the window
// implements over its event loop.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace ov {

class MainThreadDispatcher {
 public:
  virtual ~MainThreadDispatcher() = default;
  // Queues work to run later on the owning thread; never runs it inline.
  virtual void post(std::function<void()> work) = 0;
};

// Runs queued work only when pump() is called: tests, and loops without a
// window.
class ManualDispatcher : public MainThreadDispatcher {
 public:
  void post(std::function<void()> work) override;
  // Runs everything queued, including work queued while pumping; returns
  // how many ran.
  size_t pump();
  size_t pending() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

class LogView {
 public:
  const std::deque<std::string>& lines() const { return lines_; }
  size_t lineCount() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  // Empty text when the view is empty.
  std::string lastLine() const { return lines_.empty() ? std::string() : lines_.back(); }
  // The lines joined by "\n".
  std::string text() const;

  void appendLine(std::string line);
  void replaceLastLine(std::string line);
  void deleteFirstLine();
  void clear();

  // Between these, changes are not announced; the end announces once.
  void beginUpdate() { ++updating_; }
  void endUpdate();
  // Called after each announced change (the window repaints).
  void setOnChanged(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

 private:
  void changed();

  std::deque<std::string> lines_;
  int updating_ = 0;
  bool dirty_ = false;
  std::function<void()> onChanged_;
};

}  // namespace ov
