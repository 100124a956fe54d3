/*
 * Reads the four-part file version out of a Windows executable by walking its bytes, without
 * loading it as a program. The way leads from the DOS header to the PE headers, then through the
 * section table and three levels of resource directory to the version block. Reader fetches
 * little-endian numbers at absolute file positions and gives nothing when the file ends early;
 * fileOffset turns memory addresses into such positions. A step that fails ends the search with
 * empty text.
 */
#include "foundation/process/version.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

namespace ov {
namespace {

// This top bit has two uses: in an entry's name field it marks a text name, in its offset field a
// further directory.
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;
// Bounds that no real image passes; they keep a damaged file from
// sending the reader far or long.
constexpr uint32_t kMaxSections = 96;
constexpr uint32_t kMaxEntries = 4096;
constexpr uint32_t kMaxVersionBlock = 64 * 1024;

class Reader {
 public:
  explicit Reader(const std::string& path) : in_(path, std::ios::binary) {}
  bool ok() const { return static_cast<bool>(in_); }

  std::optional<std::vector<uint8_t>> bytes(uint64_t at, size_t n) {
    std::vector<uint8_t> b(n);
    // An earlier read past the end leaves the stream in a failed state, and without this the next
    // seek would fail too.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    if (!in_.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(n))) return std::nullopt;
    return b;
  }
  std::optional<uint32_t> u32(uint64_t at) {
    auto b = bytes(at, 4);
    if (!b) return std::nullopt;
    return le32(b->data());
  }
  std::optional<uint16_t> u16(uint64_t at) {
    auto b = bytes(at, 2);
    if (!b) return std::nullopt;
    return static_cast<uint16_t>((*b)[0] | ((*b)[1] << 8));
  }
  static uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
  }

 private:
  std::ifstream in_;
};

// GetPeFileVersion fills this by position, with the address before the size although the file
// stores them the other way round; keep both in step.
struct Section {
  uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

std::optional<uint64_t> fileOffset(const std::vector<Section>& sections, uint32_t rva) {
  for (const auto& s : sections) {
    const uint32_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
    if (rva >= s.virtualAddress && rva - s.virtualAddress < extent) {
      const uint32_t inside = rva - s.virtualAddress;
      // Bytes past rawSize exist only in memory and have no file position. Otherwise, with
      // virtualAddress 0x3000 and rawOffset 0x1200, address 0x3010 lies at 0x1210.
      if (inside >= s.rawSize) return std::nullopt;
      return static_cast<uint64_t>(s.rawOffset) + inside;
    }
  }
  return std::nullopt;
}

// The entry of a resource directory: with AId, the one with that numeric id;
// without, the first one. Answers the entry's offset field.
std::optional<uint32_t> directoryEntry(Reader& r, uint64_t dir, std::optional<uint32_t> id) {
  auto named = r.u16(dir + 12), ids = r.u16(dir + 14);
  if (!named || !ids) return std::nullopt;
  const uint32_t total = static_cast<uint32_t>(*named) + *ids;
  if (total == 0 || total > kMaxEntries) return std::nullopt;
  for (uint32_t i = 0; i < total; ++i) {
    const uint64_t entry = dir + 16 + 8ull * i;
    auto name = r.u32(entry), offset = r.u32(entry + 4);
    if (!name || !offset) return std::nullopt;
    // The offset goes back with its top bit still in place, because the caller uses it to tell a
    // directory from a data entry.
    if (!id || (!(*name & kSubdirectory) && *name == *id)) return *offset;
  }
  return std::nullopt;
}

}  // namespace

std::string GetPeFileVersion(const std::string& APath) {
  Reader r(APath);
  if (!r.ok()) return {};
  auto mz = r.u16(0);
  auto peAt = r.u32(0x3C);
  if (!mz || *mz != 0x5A4D || !peAt) return {};
  auto pe = r.u32(*peAt);
  if (!pe || *pe != 0x00004550u) return {};
  const uint64_t coff = *peAt + 4ull;
  auto sectionCount = r.u16(coff + 2), optionalSize = r.u16(coff + 16);
  if (!sectionCount || !optionalSize || *sectionCount > kMaxSections) return {};
  const uint64_t optional = coff + 20;
  auto magic = r.u16(optional);
  if (!magic || (*magic != 0x10B && *magic != 0x20B)) return {};
  // The 64-bit format (0x20B) has wider fields ahead of this count, hence 108 instead of 92.
  const uint64_t countAt = optional + (*magic == 0x20B ? 108 : 92);
  auto dirCount = r.u32(countAt);
  // Resources are the third data directory, index 2 at eight bytes each, so a shorter list cannot
  // hold them.
  if (!dirCount || *dirCount < 3) return {};
  auto resourceRva = r.u32(countAt + 4 + 2 * 8);
  if (!resourceRva || *resourceRva == 0) return {};

  std::vector<Section> sections;
  const uint64_t table = optional + *optionalSize;
  for (uint32_t i = 0; i < *sectionCount; ++i) {
    auto b = r.bytes(table + 40ull * i, 40);
    if (!b) return {};
    sections.push_back({Reader::le32(b->data() + 12), Reader::le32(b->data() + 8), Reader::le32(b->data() + 16),
                        Reader::le32(b->data() + 20)});
  }
  auto root = fileOffset(sections, *resourceRva);
  if (!root) return {};

  // Type RT_VERSION, then its first name and its first language.
  std::optional<uint32_t> id = kRtVersion;
  uint64_t dir = *root;
  std::optional<uint32_t> next;
  for (int level = 0; level < 3; ++level) {
    next = directoryEntry(r, dir, level == 0 ? id : std::nullopt);
    if (!next) return {};
    if (level < 2) {
      if (!(*next & kSubdirectory)) return {};
      // Offsets in the resource tree count from its root, not from the directory they stand in.
      // The fixed depth also ends the walk when a damaged file points back at itself.
      dir = *root + (*next & ~kSubdirectory);
    } else if (*next & kSubdirectory) {
      return {};
    }
  }
  const uint64_t dataEntry = *root + *next;
  // Unlike the offsets above, this is a memory address and has to go through the section table
  // again.
  auto dataRva = r.u32(dataEntry), dataSize = r.u32(dataEntry + 4);
  if (!dataRva || !dataSize) return {};
  auto dataAt = fileOffset(sections, *dataRva);
  if (!dataAt) return {};
  auto block = r.bytes(*dataAt, *dataSize < kMaxVersionBlock ? *dataSize : kMaxVersionBlock);
  if (!block) return {};

  // VS_VERSIONINFO: its key "VS_VERSION_INFO", then the fixed information
  // on a 32-bit boundary.
  for (size_t at = 0; at + 16 <= block->size() && at <= 64; at += 4) {
    // Six bytes of header and 32 of key, padded, normally put the signature at 40; the loop looks
    // a little further.
    if (Reader::le32(block->data() + at) != kFixedInfoSignature) continue;
    // Each number packs two 16-bit parts, the high one first: 0x00020005 and 0x0001000A give
    // 2.5.1.10. The loop's 16-byte bound covers both reads.
    const uint32_t ms = Reader::le32(block->data() + at + 8), ls = Reader::le32(block->data() + at + 12);
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
    return text;
  }
  return {};
}

}  // namespace ov
