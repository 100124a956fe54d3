#pragma once
// A bound on the threads that may wait on one slow thing at once (the
// database, an outside service).
//
// Such calls block their thread; when what they wait on stalls, every thread
// that reaches it stalls too, and with all of them gone nothing else gets
// answered. A Gate has a number of places; a thread holds one while it waits
// on that thing. A thread that finds every place taken waits up to `wait` for
// one, but when no place has come back for `stalledAfter` while all were
// taken, nor has the thing answered anything meanwhile (`lastAnswer`, when
// given), the thing is taken to be stalled and callers are refused at once,
// so they free their threads instead of joining the queue: holders busy
// with long work of many calls keep it known to be alive. A thread that already
// holds a place enters again without waiting (nested calls would otherwise
// wait on themselves).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ov {

struct GateOptions {
  size_t places = 48;
  std::chrono::milliseconds wait{10000};
  std::chrono::milliseconds stalledAfter{1000};
  // A request's wait counts from when it arrived (it may have waited in the
  // listener's queue already), and a request kept from waiting
  // (ServingRequest) is refused at once rather than given a place.
  bool followsRequests = false;
};

struct RequestTiming;

class Gate {
 public:
  // Why a caller got no place: nothing came back for `stalledAfter`
  // (stalled), or its own wait ran out.
  struct Refusal {
    bool stalled;
    const GateOptions& options;
  };
  // Raises the caller's error for a refusal; it must throw.
  using Refuse = std::function<void(const Refusal&)>;
  // When what the places wait on last answered a call.
  using LastAnswer = std::function<std::chrono::steady_clock::time_point()>;

  // A place held; given back when it goes.
  class Place {
   public:
    Place() = default;
    Place(Place&& o) noexcept : gate_(o.gate_), holder_(o.holder_), counted_(o.counted_) { o.gate_ = nullptr; }
    Place& operator=(Place&& o) noexcept;
    ~Place() { release(); }
    void release();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class Gate;
    Place(Gate* gate, std::thread::id holder, bool counted) : gate_(gate), holder_(holder), counted_(counted) {}
    Gate* gate_ = nullptr;
    std::thread::id holder_;
    bool counted_ = false;
  };

  Gate(GateOptions options, Refuse refuse, LastAnswer lastAnswer = {});
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // A place, or what `refuse` raises when none came free in time.
  Place enter();
  // A place if one is free now (or the thread holds one), else an empty
  // one: for callers that would rather be refused at once than wait.
  Place tryEnter();

  size_t inUse() const;
  const GateOptions& options() const { return options_; }

 private:
  void leave(std::thread::id holder, bool counted);
  // With the lock held and a place free: takes it.
  Place takeLocked(std::thread::id me);
  // The request this thread serves, when the gate follows requests.
  const RequestTiming* followedRequest() const;

  GateOptions options_;
  Refuse refuse_;
  LastAnswer lastAnswer_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  size_t inUse_ = 0;
  std::unordered_map<std::thread::id, size_t> holders_;  // places per thread
  std::chrono::steady_clock::time_point lastReturn_{};
  std::chrono::steady_clock::time_point fullSince_{};
};

// Whether this thread serves requests: the listener's handler threads mark
// themselves. The bounds above protect those threads, so the database's
// counts only them; the server's own threads run on pools of their own.
bool onRequestThread();
class RequestThreadMark {
 public:
  RequestThreadMark();
  ~RequestThreadMark();
  RequestThreadMark(const RequestThreadMark&) = delete;
  RequestThreadMark& operator=(const RequestThreadMark&) = delete;

 private:
  bool previous_;
};

// The request a handler thread serves: when it arrived, and whether it may
// wait at a gate that follows requests. One whose route does no database
// work may not, so that such routes never sit behind the database; nor may
// one that already waited its time in the listener's queue.
struct RequestTiming {
  std::chrono::steady_clock::time_point arrived;
  bool mayWait = true;
};
// The request this thread serves now; none outside a handler's job.
const RequestTiming* servingRequest();
class ServingRequest {
 public:
  explicit ServingRequest(RequestTiming timing);
  ~ServingRequest();
  ServingRequest(const ServingRequest&) = delete;
  ServingRequest& operator=(const ServingRequest&) = delete;

 private:
  RequestTiming timing_;
  const RequestTiming* previous_;
};

}  // namespace ov
