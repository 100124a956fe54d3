#pragma once
// An answer that goes out while its handler still writes it (a list of many
// rows), so that it is never held whole in memory.
//
// Its text is held until it passes kStreamAfter bytes: a smaller answer
// becomes the response's body, as any other, for the middlewares to see
// (compression, projection). A larger one, to an HTTP/1.1 client, then goes:
// the status line and headers the response holds, and the body in chunks as
// it is written, compressed when the request accepts gzip or deflate. What
// the socket does not take at once waits in memory, charged to the budget
// the answers in flight share (answer_budget.h): past it, the answer that
// holds the most of it (its client reads slowest, or not at all) is cut,
// since its head has gone: it ends without its last chunk, which no client
// takes for a whole answer. So a slow reader never holds a database
// connection, only what it has not read yet, and what the answers hold
// together stays bounded.
// An HTTP/1.0 client takes no chunks: its answer is held whole, charged as
// it grows; past the budget it makes room as any answer does, and is
// refused (AnswerBudgetExhausted, before any byte went) when no other answer
// holds more than it. An answer alone in holding any is never refused for
// its own size.
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/web/answer_budget.h"
#include "platform/web/zlib_codec.h"

namespace ov::web {

class Request;
class Response;

// Where the listener takes a streamed answer's bytes (http_server.cpp).
class AnswerChannel {
 public:
  virtual ~AnswerChannel() = default;
  // The client takes a chunked body (HTTP/1.1 or later).
  virtual bool takesChunks() const = 0;
  // What this answer holds of the answers' budget: its bytes held or waiting.
  virtual AnswerCharge& answerCharge() = 0;
  // More bytes of the answer, in order, its head first: sent at once as far
  // as the socket takes them, the rest kept and written by the listener once
  // the handler has returned. False when the client has gone.
  virtual bool put(std::string bytes) = 0;
  // Bytes put and not sent yet.
  virtual size_t kept() const = 0;
  // The answer ends here, unfinished: what was kept is dropped and the
  // connection closes after the handler.
  virtual void cut() = 0;
};

// A started answer that cannot go on: its client went away, or it gave way
// to the others in the answers' budget. The handler stops making it; its
// text says why.
class AnswerCut : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An answer held whole (nothing sent yet) would pass the answers' budget:
// the handler answers 503 instead.
class AnswerBudgetExhausted : public std::runtime_error {
 public:
  AnswerBudgetExhausted()
      : std::runtime_error("As respostas em curso já ocupam a memória reservada a elas (AnswerBudgetMB).") {}
};

// The coding an answer body goes in for this request: gzip or deflate when
// it accepts them (gzip first), nothing otherwise.
std::optional<ZFormat> acceptedCoding(const Request& req);

class AnswerStream {
 public:
  // Held whole below this.
  static constexpr size_t kStreamAfter = size_t{1} << 20;
  // The text goes out in pieces of about this size.
  static constexpr size_t kPiece = size_t{64} << 10;

  // For `res` (its status and headers go as they are when the answer
  // starts). Without the listener's channel the answer is always held whole.
  AnswerStream(const Request& req, Response& res);
  // Unfinished: a started answer is cut, a held one dropped.
  ~AnswerStream();
  AnswerStream(const AnswerStream&) = delete;
  AnswerStream& operator=(const AnswerStream&) = delete;

  // The body's text is appended here; flush() after each whole item.
  std::string& text() { return piece_; }
  // Sends or holds what was appended, once it makes a piece. Throws
  // AnswerCut or AnswerBudgetExhausted (see above).
  void flush();
  // The body is whole: a small one becomes the response's body; a large
  // one goes with its end. Throws as flush() does.
  void finish();
  // The body's text written so far (before compression).
  size_t bytes() const { return written_ + piece_.size(); }

 private:
  void start();
  void send(std::string_view text);
  void putOrCut(std::string bytes);
  void holdPiece();
  void charge();
  [[noreturn]] void cut(const std::string& why);

  const Request& req_;
  Response& res_;
  AnswerChannel* channel_;
  std::string piece_;
  std::vector<std::string> held_;
  size_t heldBytes_ = 0;
  size_t written_ = 0;  // of the text, in pieces past
  std::optional<ZFormat> coding_;
  std::unique_ptr<ZDeflater> deflater_;
  bool started_ = false;
  bool done_ = false;
  // It took a part of the answers' budget: an answer that never did (a
  // small one, most of them) never takes a place among the charges.
  bool charged_ = false;
};

}  // namespace ov::web
