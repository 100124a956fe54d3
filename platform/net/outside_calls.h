#pragma once
// A bound on the request threads that wait on outside services.
//
// An outside call blocks its thread for as long as the peer takes; a peer
// that hangs would hold every request thread that calls it, and then nothing
// else gets answered. While a thread is bound (`BoundOnThisThread`, for the
// length of a request), each of its calls holds a place at the gate of its
// service (scheme, host and port) and one among all outside services; a call
// that gets none (platform/core/gate.h: after a short wait, or at once when
// the places stopped coming back) is refused with OutsideCallRefused, before
// anything is sent. Threads that are not bound (background jobs, bounded by
// their own pools) call freely.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/core/gate.h"
#include "platform/net/http_client.h"

namespace ov::net {

struct OutsideCallOptions {
  size_t perService = 16;  // calls in flight to one service
  size_t total = 32;       // threads in calls to any outside service
  // A call that finds every place taken waits this long at most, and not at
  // all once none has come back for `stalledAfter`: a waiter holds its
  // request thread too.
  std::chrono::milliseconds wait{500};
  std::chrono::milliseconds stalledAfter{250};
};

// A call refused for want of a place. Layers above often catch failures and
// raise their text again as another type, so raising one also marks the
// thread: the request layer asks `refusedOnThisThread()` after a handler.
class OutsideCallRefused : public HttpTransportError {
 public:
  explicit OutsideCallRefused(const std::string& message);
};

// The message of the last refusal on this thread since `clearRefused()`;
// empty when none.
const std::string& refusedOnThisThread();
void clearRefused();

// "scheme://host:port" of an address (the default port written out), the
// service its calls count against; empty when the address does not parse.
std::string serviceOf(const std::string& url);

class OutsideCalls {
 public:
  // Places held for one service; given back when it goes.
  class Place {
   public:
    Place() = default;

   private:
    friend class OutsideCalls;
    // Declared before the places: the gate outlives them.
    std::shared_ptr<Gate> gate_;
    Gate::Place total_, service_;
  };

  explicit OutsideCalls(OutsideCallOptions options);
  OutsideCalls(const OutsideCalls&) = delete;
  OutsideCalls& operator=(const OutsideCalls&) = delete;

  // Places for a call to `service` (as serviceOf gives it), or
  // OutsideCallRefused.
  Place enter(const std::string& service);

  size_t inUse(const std::string& service) const;
  const OutsideCallOptions& options() const { return options_; }

 private:
  std::shared_ptr<Gate> gateOf(const std::string& service);

  OutsideCallOptions options_;
  Gate total_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Gate>> services_;
};

// While it lives, outside calls of this thread hold places of `calls`.
class BoundOnThisThread {
 public:
  explicit BoundOnThisThread(OutsideCalls& calls);
  ~BoundOnThisThread();
  BoundOnThisThread(const BoundOnThisThread&) = delete;
  BoundOnThisThread& operator=(const BoundOnThisThread&) = delete;

 private:
  OutsideCalls* previous_;
};

// Places for the service of `url` on this thread's bound, held while the
// result lives; nothing when the thread is not bound or the address does not
// parse. `send` takes them for every call; a caller takes them around work
// that waits on another thread's call to that service (a shared token or
// login), so that the wait counts too.
OutsideCalls::Place enterOutsideCall(const std::string& url);

}  // namespace ov::net
