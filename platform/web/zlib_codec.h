#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ov::web {

enum class ZFormat { Gzip, Deflate };

// The inflated data would pass the size it was allowed.
class ZTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string zCompress(std::string_view data, ZFormat format);

// The same compression a piece at a time: the pieces pushed, then finish(),
// give the bytes zCompress gives for them joined.
class ZDeflater {
 public:
  explicit ZDeflater(ZFormat format);
  ~ZDeflater();
  ZDeflater(const ZDeflater&) = delete;
  ZDeflater& operator=(const ZDeflater&) = delete;
  // Compresses `in`, appending what is ready to `out`.
  void push(std::string_view in, std::string& out);
  // The rest, and the format's trailer.
  void finish(std::string& out);

 private:
  void run(std::string_view in, int flush, std::string& out);
  struct State;
  std::unique_ptr<State> state_;
};
// Called with the memory the output holds each time it grows; it may throw
// to stop the inflation.
using ZGrowth = std::function<void(size_t bytesHeld)>;

// Accepts gzip, zlib-wrapped deflate and raw deflate. Throws
// std::runtime_error on corrupt input and ZTooLarge when the result would
// pass maxSize.
std::string zDecompress(std::string_view data, ZFormat format, size_t maxSize, const ZGrowth& grew = {});

}  // namespace ov::web
