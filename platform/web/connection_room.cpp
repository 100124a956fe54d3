#include "platform/web/connection_room.h"

#include <algorithm>

namespace ov::web {

ConnectionRoom connectionRoom(size_t wanted, size_t fileLimit, size_t openNow, size_t reserve) {
  // However low the limit, a few connections are served.
  constexpr size_t kLeast = 8;
  const size_t taken = openNow + reserve;
  ConnectionRoom room;
  room.sockets = std::max(kLeast + kLeast / 8 + 1, fileLimit > taken ? fileLimit - taken : 0);
  room.connections = std::min(wanted, room.sockets - room.sockets / 8);
  return room;
}

void Rivals::add(Rival& r) {
  std::lock_guard lock(mutex_);
  if (r.client || r.displaced) return;
  RivalAddress& c = clients_[r.address()];
  if (c.count == 0) c.address = r.address();
  if (c.count > 0) order_.erase(keyOf(c));
  r.since = ++listed_;
  r.client = &c;
  r.prev = c.newest;
  r.next = nullptr;
  (c.newest ? c.newest->next : c.oldest) = &r;
  c.newest = &r;
  ++c.count;
  ++size_;
  order_.insert(keyOf(c));
}

bool Rivals::remove(Rival& r) {
  std::lock_guard lock(mutex_);
  unlink(r);
  return !r.displaced;
}

bool Rivals::displaceOne() {
  std::lock_guard lock(mutex_);
  // Connections whose requests have arrived are passed over; they stay
  // listed, since they wait on their client again once read.
  for (auto at = order_.begin(); at != order_.end();) {
    Rival* r = at->client->oldest;
    while (r && r->bytesArrived()) r = r->next;
    if (!r) {
      ++at;
      continue;
    }
    unlink(*r);
    r->displaced = true;
    if (r->displace()) return true;
    at = order_.begin();  // the order changed; one without a place is rare
  }
  return false;
}

size_t Rivals::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

void Rivals::unlink(Rival& r) {
  RivalAddress* c = r.client;
  if (!c) return;
  order_.erase(keyOf(*c));
  (r.prev ? r.prev->next : c->oldest) = r.next;
  (r.next ? r.next->prev : c->newest) = r.prev;
  r.prev = r.next = nullptr;
  r.client = nullptr;
  --c->count;
  --size_;
  if (c->count > 0)
    order_.insert(keyOf(*c));
  else
    clients_.erase(c->address);
}

}  // namespace ov::web
