#pragma once
// The descriptors the process's database connections hold, drawn on the
// budget they share with the client sockets (platform/core/descriptor_budget.h).
//
// A remote attachment holds two (the client's socket and our own on it,
// client_socket.h); an embedded one none of its own. Without a bound, a pool
// that grows for many users takes descriptors the listener counted on, and
// then the client library fails its logins ("Error occurred during login")
// for want of a socket. So an open takes its descriptors first: when none
// are free, an idle pooled attachment is closed to free them, or the open
// waits for one to close, as for a place in a full pool. A thread that holds
// an attachment in use never waits for a second one's: only its own release
// could end such a wait, so the second takes them however the budget stands.
// When the client sockets run short, idle attachments beyond the database
// connections' floor are closed for them (DescriptorBudget::reclaimForSockets),
// on a thread of their own, so that the listener never waits on a close.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/core/descriptor_budget.h"

namespace ov::db {

class Attachment;

// What an attach takes while under way, and a remote attachment keeps.
inline constexpr size_t kAttachmentFiles = 2;

// The budget database connections draw on; none (the default) bounds nothing.
void setConnectionFileBudget(std::shared_ptr<DescriptorBudget> budget);
// A budget of `limit` descriptors for the database connections alone
// (tests); SIZE_MAX: none.
void setConnectionFileLimit(size_t limit);
// Descriptors claimed now, by attachments and attaches under way.
size_t connectionFilesInUse();

// Attachments in use by the calling thread (handed to it, and not yet given
// back to a pool or closed): a claim made while it holds one is a second.
class AttachmentInUse {
 public:
  AttachmentInUse() = default;
  ~AttachmentInUse() { end(); }
  AttachmentInUse(const AttachmentInUse&) = delete;
  AttachmentInUse& operator=(const AttachmentInUse&) = delete;
  // Counts it for the calling thread (once), and no longer for the thread
  // that used it before, if another.
  void begin();
  // Stops counting it, for the thread that began, whichever thread ends.
  void end() noexcept;

 private:
  std::shared_ptr<std::atomic<size_t>> thread_;
};
size_t attachmentsInUseOnThisThread();

// Something that keeps idle attachments (a pool) gives up the one unused the
// longest among those that hold descriptors, to be closed by the caller:
// none when it keeps no such one. Called with no lock held.
using IdleTaker = std::function<std::unique_ptr<Attachment>()>;
size_t addIdleTaker(IdleTaker taker);
void removeIdleTaker(size_t id);
// An attachment went idle: opens waiting for descriptors may close it.
void idleAttachmentAdded();

// Descriptors claimed for one attachment; given back when it goes.
class FileClaim {
 public:
  FileClaim() = default;
  FileClaim(FileClaim&& o) noexcept : held_(o.held_) { o.held_ = 0; }
  FileClaim& operator=(FileClaim&& o) noexcept;
  ~FileClaim() { release(); }
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;

  // Claims kAttachmentFiles: at once when free, else after closing idle
  // attachments, else once others close, until `deadline` or until a stop
  // ends the calls of this thread (platform/core/call_stop.h). An empty
  // claim when none came free. A second claim of a thread that holds an
  // attachment in use never waits.
  static FileClaim take(std::chrono::steady_clock::time_point deadline);

  // The same, raising DbUnavailable when none came free (raiseNoFilesFree).
  static FileClaim takeOrRaise(std::chrono::steady_clock::time_point deadline, long long waitSeconds);

  explicit operator bool() const { return held_ > 0; }
  void release() noexcept;

 private:
  size_t held_ = 0;
};

// What a caller that waited `waitSeconds` for descriptors in vain raises:
// DbUnavailable, naming the stop when one ended the wait.
[[noreturn]] void raiseNoFilesFree(long long waitSeconds);

}  // namespace ov::db
