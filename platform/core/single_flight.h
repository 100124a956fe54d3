#pragma once
// Work that must not run twice at once for the same key.
//
//   SingleFlight<std::string, Result> charges;
//   Result r = charges.run(key, [&] { return work(); });
//     A caller that finds the key running waits for that run and gets its
//     outcome (the same value, or the same exception) instead of starting
//     its own. A caller that comes after the run ended starts a new one.
//
//   KeyedClaims<int> runs;
//   KeyedClaims<int>::Claim c = runs.tryClaim(key);
//     Empty when the key is already claimed; otherwise the key stays claimed
//     until the last copy of c goes (or c.reset()).
#include <exception>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace ov {

template <class Key, class T>
class SingleFlight {
 public:
  template <class Fn>
  T run(const Key& key, Fn&& fn) {
    std::promise<T> promise;
    std::shared_future<T> outcome;
    bool leader = false;
    {
      std::lock_guard lock(mutex_);
      auto it = running_.find(key);
      if (it != running_.end()) {
        outcome = it->second;
      } else {
        outcome = promise.get_future().share();
        running_.emplace(key, outcome);
        leader = true;
      }
    }
    if (!leader) return outcome.get();
    std::exception_ptr failure;
    std::optional<T> value;
    try {
      value.emplace(fn());
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      running_.erase(key);
    }
    if (failure)
      promise.set_exception(failure);
    else
      promise.set_value(std::move(*value));
    return outcome.get();
  }

 private:
  std::mutex mutex_;
  std::map<Key, std::shared_future<T>> running_;
};

template <class Key>
class KeyedClaims {
 public:
  using Claim = std::shared_ptr<const Key>;

  Claim tryClaim(const Key& key) {
    std::lock_guard lock(state_->mutex);
    if (!state_->held.insert(key).second) return {};
    // The claim keeps the set alive, so it may outlive this object.
    return Claim(new Key(key), [state = state_](const Key* k) {
      {
        std::lock_guard lock(state->mutex);
        state->held.erase(*k);
      }
      delete k;
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::set<Key> held;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace ov
