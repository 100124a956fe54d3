/*
 * Queues work until pump() runs it in posting order, and keeps log lines whose edits report
 * through changed(). Between beginUpdate() and endUpdate(), changed() only marks the view dirty,
 * so a batch leads to one callback. Only the dispatcher locks; the view relies on staying on its
 * owner's thread.
 */
#include "foundation/logging/log_view.h"

namespace ov {

void ManualDispatcher::post(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
}

size_t ManualDispatcher::pump() {
  size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs unlocked, because work that posts more would otherwise deadlock on mutex_.
    work();
    ++ran;
  }
}

size_t ManualDispatcher::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::string LogView::text() const {
  std::string out;
  for (const auto& l : lines_) {
    if (!out.empty()) out.push_back('\n');
    out += l;
  }
  return out;
}

void LogView::appendLine(std::string line) {
  lines_.push_back(std::move(line));
  changed();
}

void LogView::replaceLastLine(std::string line) {
  if (lines_.empty())
    lines_.push_back(std::move(line));
  else
    lines_.back() = std::move(line);
  changed();
}

void LogView::deleteFirstLine() {
  if (lines_.empty()) return;
  lines_.pop_front();
  changed();
}

void LogView::clear() {
  lines_.clear();
  changed();
}

void LogView::endUpdate() {
  // Only the outermost end announces, and only after a change; an unmatched end is ignored.
  if (updating_ > 0 && --updating_ == 0 && dirty_) {
    dirty_ = false;
    if (onChanged_) onChanged_();
  }
}

void LogView::changed() {
  if (updating_ > 0) {
    dirty_ = true;
    return;
  }
  if (onChanged_) onChanged_();
}

}  // namespace ov
