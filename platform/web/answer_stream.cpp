/*
 * Delivers an answer that is produced piece by piece. Text gathers in piece_; flush() moves full
 * pieces on and finish() completes the answer. A small answer ends up as an ordinary body, a large
 * one is streamed in chunks while it is still being produced, or is sent whole with its length to
 * a client that takes no chunks. Bytes still held here plus those the channel keeps are charged to
 * the shared budget, and losing that charge or the client ends the answer with an exception. done_
 * is set before each such throw, so the destructor then does nothing more.
 */
#include "platform/web/answer_stream.h"

#include <boost/beast/http.hpp>
#include <cstdio>
#include <sstream>
#include <utility>

#include "platform/core/ascii.h"
#include "platform/web/request.h"
#include "platform/web/response.h"

namespace ov::web {

namespace http = boost::beast::http;

namespace {

constexpr const char* kClientGone = "o cliente encerrou a conexão.";

// The status line and headers of `res`, as the listener writes an answer's.
std::string headText(const Response& res, std::optional<size_t> length, std::optional<ZFormat> coding) {
  http::response<http::empty_body> head;
  head.version(11);
  head.result(static_cast<unsigned>(res.status));
  for (const auto& [name, value] : res.headers.entries()) {
    // These depend on how the answer travels and are set below; a copy from the response could
    // contradict them.
    if (iequals(name, "Content-Length") || iequals(name, "Connection") || iequals(name, "Transfer-Encoding") ||
        iequals(name, "Content-Encoding"))
      continue;
    // insert() keeps repeated headers, such as two Set-Cookie lines, where set() would leave only
    // the last.
    head.insert(name, value);
  }
  if (coding) head.set(http::field::content_encoding, *coding == ZFormat::Gzip ? "gzip" : "deflate");
  head.keep_alive(false);
  if (length)
    head.content_length(*length);
  else
    head.chunked(true);
  std::ostringstream out;
  out << head.base();
  return out.str();
}

// 26 bytes go out as "1a", a line break, the bytes and a line break. Empty data must not come
// here: a chunk of size zero ends the body.
std::string chunk(std::string_view data) {
  char size[24];
  const int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string framed;
  framed.reserve(static_cast<size_t>(n) + data.size() + 2);
  framed.append(size, static_cast<size_t>(n));
  framed.append(data);
  framed.append("\r\n");
  return framed;
}

}  // namespace

std::optional<ZFormat> acceptedCoding(const Request& req) {
  const std::string accept = lowerAscii(req.headers.get("Accept-Encoding"));
  // gzip wins whenever both are named, so "deflate, gzip" gives Gzip.
  if (accept.find("gzip") != std::string::npos) return ZFormat::Gzip;
  if (accept.find("deflate") != std::string::npos) return ZFormat::Deflate;
  return std::nullopt;
}

AnswerStream::AnswerStream(const Request& req, Response& res) : req_(req), res_(res), channel_(res.channel) {
  piece_.reserve(kPiece + kPiece / 4);
}

AnswerStream::~AnswerStream() {
  if (done_ || !channel_) return;
  // Reached when production stopped halfway, for instance through an exception. The head is
  // already out, so breaking the connection off is how the client learns that the answer is
  // incomplete.
  if (started_) channel_->cut();
  if (charged_) channel_->answerCharge().holdTotal(channel_->kept());
}

void AnswerStream::flush() {
  if (piece_.size() < kPiece) return;
  written_ += piece_.size();
  if (started_) {
    send(piece_);
    piece_.clear();
    return;
  }
  holdPiece();
  // Below the threshold nothing is sent, so the answer can still become a plain body; without a
  // channel it is held to the end.
  if (heldBytes_ < kStreamAfter || !channel_) return;
  if (channel_->takesChunks())
    start();
  else
    charge();
}

void AnswerStream::finish() {
  if (done_) return;
  if (started_) {
    if (!piece_.empty()) send(piece_);
    piece_.clear();
    std::string last;
    // The compressor still keeps back some output; it has to go before the zero-size chunk that
    // closes the body.
    if (deflater_) deflater_->finish(last);
    if (!last.empty()) putOrCut(chunk(last));
    putOrCut("0\r\n\r\n");
    done_ = true;
    return;
  }
  if (!channel_ || heldBytes_ + piece_.size() < kStreamAfter) {
    // Small: the response's body, as any answer's.
    std::string body;
    body.reserve(heldBytes_ + piece_.size());
    for (const std::string& p : held_) body += p;
    body += piece_;
    held_.clear();
    piece_.clear();
    heldBytes_ = 0;
    res_.body = std::move(body);
    res_.markSent();
    if (charged_) channel_->answerCharge().holdTotal(0);
    done_ = true;
    return;
  }
  // Large, to a client that takes no chunks (or one that ended within the
  // piece that made it large): whole, with its length.
  holdPiece();
  // Charged before started_ is set, so a full budget can still refuse the answer before any byte
  // has gone out.
  charge();
  if (const auto coding = acceptedCoding(req_)) {
    coding_ = coding;
    // Compressed in full first, because the head must state the final length.
    ZDeflater deflater(*coding);
    std::vector<std::string> packed;
    std::string out;
    size_t packedBytes = 0;
    for (std::string& p : held_) {
      deflater.push(p, out);
      heldBytes_ -= p.size();
      // The swap releases the memory, which clear() may keep, so plain and packed copies do not
      // both build up in full.
      std::string().swap(p);
      if (out.size() >= kPiece) {
        packedBytes += out.size();
        packed.push_back(std::move(out));
        out.clear();
      }
      channel_->answerCharge().holdTotal(heldBytes_ + packedBytes + out.size());
    }
    deflater.finish(out);
    packedBytes += out.size();
    packed.push_back(std::move(out));
    held_ = std::move(packed);
    heldBytes_ = packedBytes;
    channel_->answerCharge().holdTotal(heldBytes_);
  }
  started_ = true;
  channel_->answerCharge().markStarted();
  res_.markStreamed();
  putOrCut(headText(res_, heldBytes_, coding_));
  for (std::string& p : held_) {
    // Taken off before the move empties the string, and before putOrCut() charges, so these bytes
    // are not counted both here and in the channel.
    heldBytes_ -= p.size();
    putOrCut(std::move(p));
  }
  held_.clear();
  done_ = true;
}

void AnswerStream::start() {
  started_ = true;
  channel_->answerCharge().markStarted();
  res_.markStreamed();
  coding_ = acceptedCoding(req_);
  if (coding_) deflater_ = std::make_unique<ZDeflater>(*coding_);
  putOrCut(headText(res_, std::nullopt, coding_));
  for (std::string& p : held_) {
    heldBytes_ -= p.size();
    send(p);
    std::string().swap(p);
  }
  held_.clear();
  // Compressing may have produced no output, and then send() made no charge; this one brings the
  // budget up to date with the emptied held_.
  charge();
}

void AnswerStream::send(std::string_view text) {
  if (!deflater_) return putOrCut(chunk(text));
  std::string packed;
  deflater_->push(text, packed);
  // The compressor may swallow a piece without giving output yet.
  if (!packed.empty()) putOrCut(chunk(packed));
}

void AnswerStream::putOrCut(std::string bytes) {
  // cut() throws, so the charge below is made only for bytes the channel took.
  if (!channel_->put(std::move(bytes))) cut(kClientGone);
  charge();
}

void AnswerStream::holdPiece() {
  heldBytes_ += piece_.size();
  // Held at its size, as it is charged; the piece being written keeps its
  // room (a quarter more, for the row that ends it) for the next.
  held_.emplace_back(piece_);
  piece_.clear();
}

// What the answer holds, while it is held or waits for its client; past the
// budget it gives way: cut once started, refused before.
void AnswerStream::charge() {
  if (!channel_) return;
  charged_ = true;
  AnswerCharge& charge = channel_->answerCharge();
  // With 3 MB held here and 1 MB unread in the channel, the answer asks for 4 MB in total, not for
  // the difference.
  if (charge.holdTotal(heldBytes_ + channel_->kept())) return;
  if (started_) cut(charge.whyGaveWay());
  done_ = true;
  throw AnswerBudgetExhausted();
}

void AnswerStream::cut(const std::string& why) {
  done_ = true;
  channel_->cut();
  // Gives the room back at once instead of when the charge object goes.
  channel_->answerCharge().holdTotal(0);
  throw AnswerCut(why);
}

}  // namespace ov::web
