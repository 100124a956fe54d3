// A request's framing from its bytes alone: where its head ends and whether
// its transfer codings leave a body that can be read, the same however the
// bytes were split.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/web/request_framing.h"

using namespace ov::web;
using State = HeadScanner::State;

namespace {

// Two outcomes compare equal only when both members match, so scanInPieces reports size 0 for any
// state but whole.
struct Outcome {
  State state;
  size_t size;
  bool operator==(const Outcome& o) const { return state == o.state && size == o.size; }
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "state " << static_cast<int>(o.state) << ", size " << o.size;
}

// The bytes arrive in pieces ending at `cuts`; the scan stops at the first
// answer, as the listener does.
Outcome scanInPieces(const std::string& bytes, size_t limit, const std::vector<size_t>& cuts) {
  // One scanner serves all the pieces, so whatever it remembers from a shorter prefix has to stay
  // right for the longer ones.
  HeadScanner scanner(limit);
  State state = State::more;
  for (size_t cut : cuts) {
    // Each call passes the bytes from the start up to the cut, not just the newly arrived piece.
    state = scanner.scan(std::string_view(bytes).substr(0, cut));
    if (state != State::more) break;
  }
  // Reached with State::more when no cut gave an answer, and also when there are no cuts, where
  // this is the only scan.
  if (state == State::more) state = scanner.scan(bytes);
  return {state, state == State::whole ? scanner.size() : 0};
}

}  // namespace

TEST(HeadScanner, TheSameBytesGetTheSameAnswerHoweverSplit) {
  const std::string get = "GET /checkStatus HTTP/1.1\r\nHost: x\r\n\r\n";
  // Builds a head of exactly headSize bytes. The start takes 19 and the closing CR LF CR LF takes
  // 4, so 4096 gives 4073 letters. A headSize below 23 would wrap the unsigned subtraction.
  auto withField = [](size_t headSize) {
    const std::string start = "GET / HTTP/1.1\r\nX: ";
    return start + std::string(headSize - start.size() - 4, 'a') + "\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string bytes;
    size_t limit;
    Outcome expected;
  };
  // The size covers the head with its blank line but not the body: the first case has 38 head
  // bytes and 7 body bytes, and expects 38.
  const Case cases[] = {
      {"whole, body bytes after it", get + "{\"a\":1}", 1024, {State::whole, get.size()}},
      {"not whole yet", get.substr(0, get.size() - 1), 1024, {State::more, 0}},
      {"bare LF ends the request line", "GET /checkStatus HTTP/1.1\nHost: x\n\n", 1024, {State::badLineEnding, 0}},
      {"bare LF ends a field", "GET / HTTP/1.1\r\nHost: x\n\r\n", 1024, {State::badLineEnding, 0}},
      {"bare CR inside a field", "GET / HTTP/1.1\r\nHost: x\ry\r\n\r\n", 1024, {State::badLineEnding, 0}},
      {"a head of exactly the limit", withField(4096), 4096, {State::whole, 4096}},
      {"a head one byte past the limit", withField(4097), 4096, {State::tooLarge, 0}},
      {"a head far past the limit", withField(20000), 4096, {State::tooLarge, 0}},
      {"a fault past the limit is never looked at", withField(4100) + "\n", 4096, {State::tooLarge, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scanInPieces(c.bytes, c.limit, {}), c.expected);
    // Split once at every byte, and a byte at a time.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut)
      ASSERT_EQ(scanInPieces(c.bytes, c.limit, {cut}), c.expected) << "split at " << cut;
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) everyByte.push_back(cut);
    EXPECT_EQ(scanInPieces(c.bytes, c.limit, everyByte), c.expected) << "a byte at a time";
  }
}

TEST(TransferFraming, TheFinalCodingDecides) {
  struct Case {
    const char* name;
    unsigned version;
    // One element for each field line, and a line may itself list several codings.
    std::vector<std::string_view> codings;
    TransferFraming expected;
  };
  // An absent field and an empty one differ: no element gives none, one empty element gives
  // faulty. With gzip the outcome is unsupported when chunked comes last, while a list ending in
  // identity is faulty.
  const Case cases[] = {
      {"no field", 11, {}, TransferFraming::none},
      {"chunked", 11, {"chunked"}, TransferFraming::chunked},
      {"any case, blanks and empty elements", 11, {" , Chunked\t"}, TransferFraming::chunked},
      {"identity", 11, {"identity"}, TransferFraming::faulty},
      {"chunked, then identity", 11, {"chunked, identity"}, TransferFraming::faulty},
      {"chunked twice", 11, {"chunked", "chunked"}, TransferFraming::faulty},
      {"chunked with a parameter", 11, {"chunked;q=1"}, TransferFraming::faulty},
      {"empty", 11, {""}, TransferFraming::faulty},
      {"gzip before chunked", 11, {"gzip, chunked"}, TransferFraming::unsupported},
      {"gzip in a field before chunked", 11, {"gzip", "chunked"}, TransferFraming::unsupported},
      {"HTTP/1.0, even chunked", 10, {"chunked"}, TransferFraming::faulty},
  };
  for (const auto& c : cases) EXPECT_EQ(transferFraming(c.version, c.codings), c.expected) << c.name;
}
