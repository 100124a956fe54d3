#pragma once
// The echo of service mode to the terminal or journal (logs.cpp): every
// shown line once, in the order of its number, and apart from the window's
// texts only two of the log store's: its failure when it stops answering
// and a line when it answers again.
#include <functional>
#include <string>

namespace ov::TLibFunctions {

// AWrite gets one line at a time on a thread of its own. Lines logged before
// the registration are not echoed.
void registerConsoleEcho(std::function<void(const std::string&)> AWrite);
// Writes what is still queued, then stops echoing.
void unregisterConsoleEcho();
// Waits until every line handed to the echo so far has been written.
void flushConsoleEcho();

// While one lives, the lines this thread logs are numbered and echoed as
// one block: other threads' lines wait (the start-up banner). Log nothing
// inside that waits for another thread's log line.
class TLogBlock {
 public:
  TLogBlock();
  ~TLogBlock();
  TLogBlock(const TLogBlock&) = delete;
  TLogBlock& operator=(const TLogBlock&) = delete;
};

}  // namespace ov::TLibFunctions
