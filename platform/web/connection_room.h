#pragma once
// The listener's rules of room: how many connections the process can hold,
// and which connection makes room for a new one when they are all taken.
// Kept apart from the sockets so that they can be read and tested alone.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace ov::web {

// How many client sockets the process can open, and how many connections it
// serves at once. None at all (both 0) when the open-file limit leaves no
// room for a connection and a socket beside it.
struct ConnectionRoom {
  size_t sockets = 0;
  size_t connections = 0;
};

// Room for `wanted` connections under an open-file limit of `fileLimit`
// descriptors, `openNow` of them already open and `reserve` kept for the
// process's own later needs (database, logs, outbound calls). The sockets
// get the rest; the connections an eighth less, and at least one less, so
// that the sockets on their way out (closed to make room, refused, or
// answered and closing) still fit, and a new connection can always be
// accepted to take the place of one waiting on its client.
ConnectionRoom connectionRoom(size_t wanted, size_t fileLimit, size_t openNow, size_t reserve);
// The open-file limit must be above this for any connection at all.
size_t filesNeededForAConnection(size_t openNow, size_t reserve);
// The connections `sockets` client sockets serve: an eighth less, and at
// least one less (see connectionRoom), and no more than `wanted`.
size_t connectionsIn(size_t sockets, size_t wanted);
// The fewest sockets whose connections (connectionsIn) are at least
// `connections`.
size_t socketsFor(size_t connections);
// The floor of the database connections' descriptors: three quarters of the
// reserve (the rest is for the logs and outbound calls), and whatever
// sockets the room holds beyond twice the connections wanted, which only a
// flood would take.
size_t filesForDatabase(const ConnectionRoom& room, size_t wanted, size_t reserve);

// The one budget of the client sockets and the database connections
// (platform/core/descriptor_budget.h): the room's sockets and the reserve
// but for the logs' and outbound calls' quarter. The database connections
// keep filesForDatabase, and so hold the sockets to the room while they
// keep to it; the sockets keep half of what that leaves them, so the
// database connections may take the other half while no client needs it.
// At least two sockets stay (a connection, and one to accept beside it).
struct DescriptorShares {
  size_t total = 0;
  size_t socketFloor = 0;
  size_t databaseFloor = 0;
};
DescriptorShares descriptorShares(const ConnectionRoom& room, size_t wanted, size_t reserve);

// A connection waiting on its client: for its request's headers or body, or
// being drained after its answer. One of these may be displaced to make room.
// A new connection is listed only once a read of it found nothing (or only
// part of its request): one whose client sent its request at once never is.
struct Rival {
  using Clock = std::chrono::steady_clock;
  Rival* prev = nullptr;  // its address's connections, oldest first
  Rival* next = nullptr;
  Rival* youngPrev = nullptr;  // the young ones of every address, oldest first
  Rival* youngNext = nullptr;
  struct RivalAddress* client = nullptr;  // its address's entry while listed
  // When it came: a number in the order connections came (Rivals::ticket),
  // and the time.
  uint64_t since = 0;
  Clock::time_point came;
  bool settled = false;    // listed, and older than the settling time
  bool displaced = false;  // under the rivals' lock
  // Under the rivals' lock: the connection is to close, and its place under
  // the cap goes to the caller (true when it held one).
  virtual bool displace() = 0;
  virtual const std::string& address() const = 0;
  // Under the rivals' lock: bytes of its request have arrived that the server
  // has not read yet. Such a connection waits on the server, not on its
  // client, and is not displaced.
  virtual bool bytesArrived() const = 0;

 protected:
  ~Rival() = default;
};

// The connections of one client address that wait on their client, oldest
// first; the settled ones come first.
struct RivalAddress {
  std::string address;
  Rival* oldest = nullptr;
  Rival* newest = nullptr;
  size_t count = 0;
  size_t settled = 0;
};

// Every connection waiting on its client. A client that sends its request as
// soon as its connection is open has it on the way for a moment, and may
// open many such connections at once: so a connection younger than the
// settling time neither counts for its address nor goes while a settled one
// can. Among the settled ones, the address holding the most gives up its
// oldest; among addresses holding as many, the one whose oldest came first.
// So a client that opens connections and sends nothing displaces its own
// first, and a client that sends its requests at once, however many at a
// time, loses none of them while idle connections are there. With none
// settled (a client reopening its connections as fast as they are closed),
// the young go, oldest first, rather than the new connection being refused.
// A connection whose request bytes have arrived, unread, never goes.
class Rivals {
 public:
  using Clock = Rival::Clock;
  static constexpr std::chrono::milliseconds kSettle{50};

  explicit Rivals(Clock::duration settle = kSettle) : settle_(settle) {}
  // A number for a connection as it comes, in the order they come.
  uint64_t ticket() { return ++tickets_; }
  // Lists a connection waiting on its client; `r.since` and `r.came` say
  // when it came.
  void add(Rival& r);
  // The connection goes to work, or away; false when it was displaced.
  bool remove(Rival& r);
  // Makes room: true when a place under the cap was handed over.
  bool displaceOne(Clock::time_point now = Clock::now());
  size_t size() const;

 private:
  // The addresses with settled connections, in the order they give one up.
  struct Key {
    size_t settled;
    uint64_t oldest;
    RivalAddress* client;
    bool operator<(const Key& o) const {
      if (settled != o.settled) return settled > o.settled;
      if (oldest != o.oldest) return oldest < o.oldest;
      return client < o.client;
    }
  };
  static Key keyOf(RivalAddress& c) { return {c.settled, c.oldest ? c.oldest->since : 0, &c}; }
  void forget(RivalAddress& c);
  void remember(RivalAddress& c);
  void settle(Clock::time_point now);
  void unlink(Rival& r);

  const Clock::duration settle_;
  std::atomic<uint64_t> tickets_{0};
  mutable std::mutex mutex_;
  size_t size_ = 0;
  Rival* youngOldest_ = nullptr;
  Rival* youngNewest_ = nullptr;
  std::unordered_map<std::string, RivalAddress> clients_;  // entries stay put as others come and go
  std::set<Key> order_;
};

}  // namespace ov::web
