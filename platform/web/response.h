#pragma once
#include <string>

#include "platform/core/json.h"
#include "platform/web/header_map.h"

namespace ov::web {

class AnswerChannel;

class Response {
 public:
  int status = 200;
  HeaderMap headers;
  std::string body;
  // Where an answer may go while it is made (answer_stream.h); the listener
  // sets it.
  AnswerChannel* channel = nullptr;

  Response& setStatus(int s) {
    status = s;
    return *this;
  }
  Response& setContentType(std::string ct) {
    headers.set("Content-Type", std::move(ct));
    return *this;
  }
  std::string contentType() const { return headers.get("Content-Type"); }
  // A text answer (content type kept when already set, else text/plain).
  Response& send(std::string text, int statusCode = -1);
  // A JSON answer: "application/json; charset=UTF-8".
  Response& sendJson(const Json& value, int statusCode = -1);
  bool hasBody() const { return sent_; }
  void markSent() { sent_ = true; }
  // Its head went out while it was made (AnswerStream): status, headers and
  // body are the connection's now, and no middleware changes them.
  bool streamed() const { return streamed_; }
  void markStreamed() {
    streamed_ = true;
    sent_ = true;
  }

 private:
  bool sent_ = false;
  bool streamed_ = false;
};

}  // namespace ov::web
