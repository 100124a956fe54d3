#pragma once
// How a request's bytes are framed, decided from the bytes alone and never
// from how they were split across reads: where its head ends, and whether
// its transfer codings leave a body that can be read.
#include <cstddef>
#include <string_view>
#include <vector>

namespace ov::web {

// Finds the end of a request's head (the request line and the header fields,
// up to the empty line that ends them) as its bytes arrive. Every line must
// end in CRLF: a bare LF or CR is a fault wherever it stands, and a head of
// more than `limit` bytes is too large, however the bytes came.
class HeadScanner {
 public:
  enum class State { more, whole, badLineEnding, tooLarge };
  explicit HeadScanner(size_t limit) : limit_(limit) {}
  // `received`: the request's bytes so far, each call the same bytes and
  // perhaps more.
  State scan(std::string_view received);
  // The head's length, its final empty line included, once whole.
  size_t size() const { return size_; }

 private:
  size_t limit_;
  size_t scanned_ = 0;
  size_t size_ = 0;
};

// What a request's Transfer-Encoding fields (`codings`: their values, in
// order) say of its body. `none` without any; `chunked` when the chunked
// coding is the final one and the only one; `unsupported` when another
// coding stands before it (none is applied here); `faulty` when chunked is
// not final, comes twice, or the request is HTTP/1.0, whose length then
// cannot be known.
enum class TransferFraming { none, chunked, unsupported, faulty };
TransferFraming transferFraming(unsigned version, const std::vector<std::string_view>& codings);

}  // namespace ov::web
