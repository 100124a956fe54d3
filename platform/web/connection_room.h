#pragma once
// The listener's rules of room: how many connections the process can hold,
// and which connection makes room for a new one when they are all taken.
// Kept apart from the sockets so that they can be read and tested alone.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace ov::web {

// How many client sockets the process can open, and how many connections it
// serves at once.
struct ConnectionRoom {
  size_t sockets = 0;
  size_t connections = 0;
};

// Room for `wanted` connections under an open-file limit of `fileLimit`
// descriptors, `openNow` of them already open and `reserve` kept for the
// process's own later needs (database, logs, outbound calls). The sockets
// get the rest; the connections an eighth less, so that the sockets on their
// way out (closed to make room, refused, or answered and closing) still fit.
ConnectionRoom connectionRoom(size_t wanted, size_t fileLimit, size_t openNow, size_t reserve);

// A connection waiting on its client: for its request's headers or body, or
// being drained after its answer. One of these may be displaced to make room.
struct Rival {
  Rival* prev = nullptr;
  Rival* next = nullptr;
  struct RivalAddress* client = nullptr;  // its address's entry while listed
  uint64_t since = 0;                     // when it was listed, in listing order
  bool displaced = false;                 // under the rivals' lock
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
// first.
struct RivalAddress {
  std::string address;
  Rival* oldest = nullptr;
  Rival* newest = nullptr;
  size_t count = 0;
};

// Every connection waiting on its client, by address. To make room, the
// address holding the most gives up its oldest; among addresses holding as
// many, the one whose oldest has waited longest. So a client that opens
// connections and sends nothing displaces its own first, and a client that
// sends its request at once is never the one displaced while older idle
// connections are there.
class Rivals {
 public:
  void add(Rival& r);
  // The connection goes to work, or away; false when it was displaced.
  bool remove(Rival& r);
  // Makes room: true when a place under the cap was handed over.
  bool displaceOne();
  size_t size() const;

 private:
  // The addresses in the order they give up a connection.
  struct Key {
    size_t count;
    uint64_t oldest;
    RivalAddress* client;
    bool operator<(const Key& o) const {
      if (count != o.count) return count > o.count;
      if (oldest != o.oldest) return oldest < o.oldest;
      return client < o.client;
    }
  };
  static Key keyOf(RivalAddress& c) { return {c.count, c.oldest ? c.oldest->since : 0, &c}; }
  void unlink(Rival& r);

  mutable std::mutex mutex_;
  uint64_t listed_ = 0;
  size_t size_ = 0;
  std::unordered_map<std::string, RivalAddress> clients_;  // entries stay put as others come and go
  std::set<Key> order_;                                    // the addresses with waiting connections
};

}  // namespace ov::web
