#include "platform/web/connection_room.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace ov::web {
namespace {
// A list of rivals threaded through the links `Prev` and `Next`, oldest
// first.
template <Rival* Rival::*Prev, Rival* Rival::*Next>
struct Links {
  // Connections are listed about in the order they came, not exactly (each
  // on its own loop's thread): the list keeps that order, and the place is
  // found from the newest end.
  static void insert(Rival*& oldest, Rival*& newest, Rival& r) {
    Rival* before = newest;
    while (before && before->since > r.since) before = before->*Prev;
    r.*Prev = before;
    r.*Next = before ? before->*Next : oldest;
    (r.*Next ? (r.*Next)->*Prev : newest) = &r;
    (before ? before->*Next : oldest) = &r;
  }
  static void erase(Rival*& oldest, Rival*& newest, Rival& r) {
    (r.*Prev ? (r.*Prev)->*Next : oldest) = r.*Next;
    (r.*Next ? (r.*Next)->*Prev : newest) = r.*Prev;
    r.*Prev = r.*Next = nullptr;
  }
};
using AddressLinks = Links<&Rival::prev, &Rival::next>;
using YoungLinks = Links<&Rival::youngPrev, &Rival::youngNext>;
}  // namespace

size_t filesNeededForAConnection(size_t openNow, size_t reserve) { return openNow + reserve + 1; }

namespace {
size_t spareSockets(const ConnectionRoom& room, size_t wanted) {
  return wanted <= SIZE_MAX / 2 && room.sockets > 2 * wanted ? room.sockets - 2 * wanted : 0;
}
}  // namespace

size_t connectionsIn(size_t sockets, size_t wanted) {
  // Room is made when a connection is accepted: with every socket a
  // connection, accepting would stop and an idle one could never give way.
  if (sockets <= 1) return 0;
  return std::min(wanted, sockets - std::max<size_t>(1, sockets / 8));
}

size_t socketsFor(size_t connections) {
  if (connections == 0) return 0;
  if (connections > SIZE_MAX / 2) return SIZE_MAX;
  // An eighth less, and at least one: found from just above, in a few steps.
  size_t sockets = connections + 1 + connections / 7;
  while (sockets > 2 && connectionsIn(sockets - 1, SIZE_MAX) >= connections) --sockets;
  while (connectionsIn(sockets, SIZE_MAX) < connections) ++sockets;
  return sockets;
}

size_t filesForDatabase(const ConnectionRoom& room, size_t wanted, size_t reserve) {
  return reserve - reserve / 4 + spareSockets(room, wanted);
}

DescriptorShares descriptorShares(const ConnectionRoom& room, size_t wanted, size_t reserve) {
  DescriptorShares shares;
  shares.databaseFloor = filesForDatabase(room, wanted, reserve);
  shares.total = room.sockets + (reserve - reserve / 4);
  const size_t socketsBesideTheFloor = room.sockets - spareSockets(room, wanted);
  shares.socketFloor = std::min(room.sockets, std::max<size_t>(2, socketsBesideTheFloor / 2));
  return shares;
}

ConnectionRoom connectionRoom(size_t wanted, size_t fileLimit, size_t openNow, size_t reserve) {
  if (fileLimit <= filesNeededForAConnection(openNow, reserve)) return {};
  ConnectionRoom room;
  room.sockets = fileLimit - openNow - reserve;
  room.connections = connectionsIn(room.sockets, wanted);
  return room;
}

void Rivals::add(Rival& r) {
  std::lock_guard lock(mutex_);
  if (r.client || r.displaced) return;
  RivalAddress& c = clients_[r.address()];
  if (c.count == 0) c.address = r.address();
  forget(c);
  r.client = &c;
  AddressLinks::insert(c.oldest, c.newest, r);
  // Young until the next settle() finds it old enough.
  r.settled = false;
  YoungLinks::insert(youngOldest_, youngNewest_, r);
  ++c.count;
  ++size_;
  remember(c);
}

bool Rivals::remove(Rival& r) {
  std::lock_guard lock(mutex_);
  unlink(r);
  return !r.displaced;
}

bool Rivals::displaceOne(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  settle(now);
  // Connections whose requests have arrived are passed over; they stay
  // listed, since they wait on their client again once read.
  for (auto at = order_.begin(); at != order_.end();) {
    RivalAddress& c = *at->client;
    Rival* r = c.oldest;
    while (r && r->settled && r->bytesArrived()) r = r->next;
    if (!r || !r->settled) {
      ++at;
      continue;
    }
    const auto after = std::next(at);
    const bool stays = c.count > 1;  // its entry goes with its last connection
    unlink(*r);
    r->displaced = true;
    if (r->displace()) return true;
    // One without a place (refused, or on its way out): go on from where the
    // walk was, meeting this address again where its smaller count put it.
    at = after;
    if (stays && c.settled > 0 && (after == order_.end() || keyOf(c) < *after)) at = order_.find(keyOf(c));
  }
  // None settled: the young ones, oldest first, rather than refuse the new
  // connection, which would let a client that opens connections fast enough
  // to keep its own young refuse everyone else.
  for (Rival* r = youngOldest_; r;) {
    Rival* next = r->youngNext;
    if (!r->bytesArrived()) {
      unlink(*r);
      r->displaced = true;
      if (r->displace()) return true;
    }
    r = next;
  }
  return false;
}

size_t Rivals::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

void Rivals::forget(RivalAddress& c) {
  if (c.settled > 0) order_.erase(keyOf(c));
}

void Rivals::remember(RivalAddress& c) {
  if (c.settled > 0) order_.insert(keyOf(c));
}

// Young connections settle in the order they came, so each address's
// settled ones stay ahead of its young ones.
void Rivals::settle(Clock::time_point now) {
  while (youngOldest_ && now - youngOldest_->came >= settle_) {
    Rival& r = *youngOldest_;
    YoungLinks::erase(youngOldest_, youngNewest_, r);
    RivalAddress& c = *r.client;
    forget(c);
    r.settled = true;
    ++c.settled;
    remember(c);
  }
}

void Rivals::unlink(Rival& r) {
  RivalAddress* c = r.client;
  if (!c) return;
  forget(*c);
  AddressLinks::erase(c->oldest, c->newest, r);
  if (r.settled)
    --c->settled;
  else
    YoungLinks::erase(youngOldest_, youngNewest_, r);
  r.settled = false;
  r.client = nullptr;
  --c->count;
  --size_;
  if (c->count > 0)
    remember(*c);
  else
    clients_.erase(c->address);
}

}  // namespace ov::web
