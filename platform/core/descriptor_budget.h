#pragma once
// One budget of descriptors under the open-file limit, drawn on by the
// listener's client sockets and by the database connections alike.
//
// Each side keeps a floor the other cannot take; above the floors, what one
// side holds the other cannot have, and what neither holds either may take.
// So the database connections use the descriptors that idle clients leave
// free, and the sockets those the database connections do not hold, instead
// of each being held to a fixed share while the other's lies unused. What
// the database connections hold in idle attachments beyond their floor is
// the sockets' as soon as they need it: those attachments are closed for
// them.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>

namespace ov {

class DescriptorBudget {
 public:
  // `total` descriptors for both sides; the sockets always keep
  // `socketFloor` of them and the database connections `databaseFloor`.
  DescriptorBudget(size_t total, size_t socketFloor, size_t databaseFloor);

  size_t total() const { return total_; }
  size_t socketFloor() const { return socketFloor_; }
  size_t databaseFloor() const { return databaseFloor_; }

  // What the client sockets may hold now: what the database connections
  // leave of the total, and never less than the sockets' floor.
  size_t socketRoom() const;
  // A socket was opened (it is counted whatever the room: it exists), or
  // closed; the count after it.
  size_t socketOpened();
  size_t socketClosed();
  size_t sockets() const { return sockets_.load(); }

  // What the database connections may hold now, likewise.
  size_t databaseRoom() const;
  // Takes `n` for a database connection when they fit in its room; with
  // `anyway`, also when they do not (a second connection of a caller that
  // holds one, which must never wait for what only its own release frees).
  bool takeDatabase(size_t n, bool anyway = false);
  void giveDatabase(size_t n);
  size_t database() const { return database_.load(); }

  // The database side's way to close idle attachments for the sockets: it
  // starts closing them, the one unused the longest first and never below
  // its floor, for at least `n` descriptors, and answers whether any are on
  // their way back. Closes happen elsewhere (a close talks to the database
  // server); each one that gave its descriptors back is told through
  // reclaimed().
  using Reclaim = std::function<bool(size_t n)>;
  void setReclaim(Reclaim reclaim);
  // The sockets' ask; false when nothing will come back.
  bool reclaimForSockets(size_t n) const;
  // The listener's: called, under a lock of the budget's own, after
  // descriptors asked for came back; none (nullptr) stops the calls, and
  // once it returns none is under way.
  void onReclaimed(std::function<void()> told);
  void reclaimed() const;

 private:
  const size_t total_;
  const size_t socketFloor_;
  const size_t databaseFloor_;
  std::atomic<size_t> sockets_{0};
  std::atomic<size_t> database_{0};
  mutable std::mutex hooks_;
  Reclaim reclaim_;
  std::function<void()> reclaimed_;
};

}  // namespace ov
