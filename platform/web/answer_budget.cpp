#include "platform/web/answer_budget.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/idle_trim.h"

namespace ov::web {

std::string megabytesText(size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

namespace {

std::string gaveWayBecause(const std::string& name, size_t held) {
  return name + ": o cliente não leu " + megabytesText(held) +
         " da resposta, a que mais retinha quando as respostas em curso passaram da memória reservada a elas "
         "(AnswerBudgetMB).";
}

}  // namespace

size_t AnswerBudget::inUse() const {
  std::lock_guard lock(mutex_);
  return used_;
}

bool AnswerBudget::hold(AnswerCharge& c, size_t total, Calls& calls, size_t& givenBack) {
  std::lock_guard lock(mutex_);
  if (!c.why_.empty()) return false;
  if (total <= c.held_) {
    givenBack = c.held_ - total;
    used_ -= givenBack;
    c.held_ = total;
    return true;
  }
  const size_t need = total - c.held_;
  // The taker alone in holding any is never refused for its own size.
  const auto fits = [&] { return used_ == c.held_ || (need <= limit_ && used_ <= limit_ - need); };
  while (!fits()) {
    // Started or not, the taker makes room from whoever holds more than it
    // would: an answer made whole is never refused while another one sits
    // unread past what it asks.
    AnswerCharge* most = nullptr;
    for (AnswerCharge* other : charges_)
      if (other != &c && other->held_ > 0 && (!most || other->held_ > most->held_)) most = other;
    if (!most || most->held_ <= total) {
      // Nobody holds more: not started, it is refused before any byte;
      // started, it is the one to go.
      if (c.started_) c.why_ = gaveWayBecause(c.name_, total);
      used_ -= c.held_;
      c.held_ = 0;
      return false;
    }
    most->why_ = gaveWayBecause(most->name_, most->held_);
    used_ -= most->held_;
    most->held_ = 0;
    calls.push_back(most->giveWay_);
  }
  used_ += need;
  c.held_ = total;
  return true;
}

void AnswerBudget::enter(AnswerCharge& c) {
  std::lock_guard lock(mutex_);
  charges_.push_back(&c);
}

void AnswerBudget::leave(AnswerCharge& c) {
  size_t held = 0;
  {
    std::lock_guard lock(mutex_);
    held = c.held_;
    used_ -= held;
    c.held_ = 0;
    charges_.erase(std::find(charges_.begin(), charges_.end(), &c));
  }
  noteHeavyWork(held);
}

AnswerCharge::AnswerCharge(std::shared_ptr<AnswerBudget> budget, std::string name, std::function<void()> giveWay)
    : budget_(std::move(budget)), name_(std::move(name)), giveWay_(std::move(giveWay)) {
  budget_->enter(*this);
}

AnswerCharge::~AnswerCharge() { budget_->leave(*this); }

bool AnswerCharge::holdTotal(size_t total) {
  AnswerBudget::Calls calls;
  size_t givenBack = 0;
  const bool held = budget_->hold(*this, total, calls, givenBack);
  // A large piece of memory given back is trimmed soon.
  noteHeavyWork(givenBack);
  for (const auto& call : calls) call();
  return held;
}

size_t AnswerCharge::held() const {
  std::lock_guard lock(budget_->mutex_);
  return held_;
}

void AnswerCharge::markStarted() {
  std::lock_guard lock(budget_->mutex_);
  started_ = true;
}

std::string AnswerCharge::whyGaveWay() const {
  std::lock_guard lock(budget_->mutex_);
  return why_;
}

}  // namespace ov::web
