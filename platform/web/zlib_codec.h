#pragma once
#include <string>
#include <string_view>

namespace ov::web {

enum class ZFormat { Gzip, Deflate };

std::string zCompress(std::string_view data, ZFormat format);
// Accepts gzip, zlib-wrapped deflate and raw deflate. Throws
// std::runtime_error on corrupt input or when the result would pass maxSize.
std::string zDecompress(std::string_view data, ZFormat format, size_t maxSize);

}  // namespace ov::web
