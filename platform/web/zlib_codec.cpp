/*
 * Compresses and inflates gzip and deflate data held in memory. Compression appends to the
 * caller's string through one z_stream that lives as long as its ZDeflater, so all pushes must
 * come before finish(), which ends the stream. Inflation works through a fixed buffer and checks
 * the size limit after each chunk.
 */
#include "platform/web/zlib_codec.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace ov::web {

struct ZDeflater::State {
  // Zeroed so that zlib uses its default allocator. zlib's internal state points back at this
  // struct, so it has to stay at one address.
  z_stream zs{};
};

ZDeflater::ZDeflater(ZFormat format) : state_(std::make_unique<State>()) {
  // Adding 16 to the window bits asks zlib for a gzip header and trailer; plain 15 gives the zlib
  // wrapper.
  const int windowBits = format == ZFormat::Gzip ? 15 + 16 : 15;
  if (deflateInit2(&state_->zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
}

ZDeflater::~ZDeflater() { deflateEnd(&state_->zs); }

void ZDeflater::run(std::string_view in, int flush, std::string& out) {
  z_stream& zs = state_->zs;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    const size_t at = out.size();
    // 100000 bytes of input get 50000 bytes of room a round; finish(), which has no input, gets
    // 16384.
    const size_t room = std::max<size_t>(in.size() / 2, 16384);
    out.resize(at + room);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + at);
    zs.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&zs, flush);
    out.resize(at + room - zs.avail_out);
    if (rc == Z_STREAM_END) return;
    // Z_BUF_ERROR only says that no progress was possible, as after a round that filled its room
    // exactly, so the loop goes on to its own end test.
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw std::runtime_error("deflate failed");
    // Done once it took all of the input and had room to spare.
    if (flush == Z_NO_FLUSH && zs.avail_in == 0 && zs.avail_out != 0) return;
  }
}

void ZDeflater::push(std::string_view in, std::string& out) {
  if (!in.empty()) run(in, Z_NO_FLUSH, out);
}

void ZDeflater::finish(std::string& out) { run({}, Z_FINISH, out); }

std::string zCompress(std::string_view data, ZFormat format) {
  ZDeflater deflater(format);
  std::string out;
  deflater.push(data, out);
  deflater.finish(out);
  return out;
}

namespace {
struct Inflater {
  z_stream zs{};
  // Set once inflateInit2 has succeeded, so the destructor also frees the stream when the size
  // limit or grew throws.
  bool open = false;
  ~Inflater() {
    if (open) inflateEnd(&zs);
  }
};

bool inflateWith(std::string_view data, int windowBits, size_t maxSize, const ZGrowth& grew, std::string& out) {
  Inflater in;
  z_stream& zs = in.zs;
  if (inflateInit2(&zs, windowBits) != Z_OK) return false;
  in.open = true;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  out.clear();
  char buf[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const size_t before = out.capacity();
    out.append(buf, sizeof buf - zs.avail_out);
    // With maxSize 20000, a first full chunk of 16384 passes and a second one, making 32768,
    // throws.
    if (out.size() > maxSize) throw ZTooLarge("Decompressed body too large");
    if (grew && out.capacity() != before) grew(out.capacity());
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;  // truncated input
  }
  return rc == Z_STREAM_END;
}
}  // namespace

std::string zDecompress(std::string_view data, ZFormat format, size_t maxSize, const ZGrowth& grew) {
  std::string out;
  if (format == ZFormat::Gzip) {
    if (inflateWith(data, 15 + 16, maxSize, grew, out)) return out;
  } else {
    if (inflateWith(data, 15, maxSize, grew, out)) return out;   // zlib wrapper
    // inflateWith clears out on entry, so nothing of the failed zlib attempt is left in front of
    // this one.
    if (inflateWith(data, -15, maxSize, grew, out)) return out;  // raw deflate
  }
  throw std::runtime_error("Invalid compressed body");
}

}  // namespace ov::web
