#pragma once
// The backlog of audit records, "Audit/log" in the program folder: one JSON
// text per line, for records the gateway refused for a reason that may pass
// and for records no place in memory was left for. A record goes in as one
// whole line or not at all.
//
// A drain sends its lines one by one. One drain runs at a time and nothing
// waits for it: the backlog's lock is held to append a line, to read a piece
// of the file or to rewrite it, never across a post, so records keep going
// to the gateway (and into the file) while it runs. The file is read in
// pieces, never whole. When the drain ends, what it delivered or dropped is
// removed by a rewrite from the file as it is then, so lines added meanwhile
// stay. On its way it notes its progress every hundred lines beside the
// file, in "Audit/log.sent" (the file's device and inode, the bytes handled
// and a hash of them), so a crash sends at most that many again. A noted
// progress holds only for the very file it was counted on, as it was: once
// that file is removed, emptied or replaced, it is forgotten. While the file
// cannot be rewritten, the progress is kept and nothing more is sent.
#include <cstddef>
#include <functional>
#include <string>

namespace ov::AuditBacklog {

// "Audit/log" in the program folder.
std::string path();

// Adds a record for a later drain; says so once when records start not
// being kept (a full disk), and once when keeping works again.
void keep(const std::string& text);

// What became of one line sent to the gateway.
enum class Sent {
  Taken,    // delivered
  Later,    // refused for a reason that may pass: the drain stops before it
  Refused,  // refused for good: dropped, or it would hold every later line
};
using Send = std::function<Sent(const std::string& record)>;

// Sends the backlog's records through `send` until one must wait, unless a
// drain runs already; answers how many were taken.
size_t drain(const Send& send);

}  // namespace ov::AuditBacklog
