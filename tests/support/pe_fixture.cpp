#include "tests/support/pe_fixture.h"

namespace ov::test {

std::string peImageWithVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  std::string f(0x400, '\0');
  auto put16 = [&](size_t at, uint32_t v) {
    f[at] = static_cast<char>(v & 0xFF);
    f[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  f[0] = 'M';
  f[1] = 'Z';
  put32(0x3C, 0x80);
  f.replace(0x80, 4, std::string("PE\0\0", 4));
  const size_t coff = 0x84, opt = coff + 20, sections = opt + 240;
  put16(coff, 0x8664);     // x64
  put16(coff + 2, 1);      // one section
  put16(coff + 16, 240);   // optional header size
  put16(opt, 0x20B);       // PE32+
  put32(opt + 108, 16);    // data directories
  put32(opt + 112 + 2 * 8, 0x1000);  // resources: RVA
  put32(opt + 112 + 2 * 8 + 4, 0x100);
  f.replace(sections, 5, ".rsrc");
  put32(sections + 8, 0x200);    // virtual size
  put32(sections + 12, 0x1000);  // virtual address
  put32(sections + 16, 0x200);   // raw size
  put32(sections + 20, 0x200);   // raw offset

  // Resource tree: type 16 (version) -> name 1 -> language 0x409 -> data.
  const size_t rs = 0x200;
  put16(rs + 14, 1);
  put32(rs + 16, 16);
  put32(rs + 20, 0x80000000u | 0x18);
  put16(rs + 0x18 + 14, 1);
  put32(rs + 0x18 + 16, 1);
  put32(rs + 0x18 + 20, 0x80000000u | 0x30);
  put16(rs + 0x30 + 14, 1);
  put32(rs + 0x30 + 16, 0x409);
  put32(rs + 0x30 + 20, 0x48);
  put32(rs + 0x48, 0x1000 + 0x60);  // data RVA
  put32(rs + 0x48 + 4, 92);         // data size

  // VS_VERSIONINFO with its fixed file information at offset 40.
  const size_t vi = rs + 0x60;
  put16(vi, 92);
  put16(vi + 2, 52);
  const std::string key = "VS_VERSION_INFO";
  for (size_t i = 0; i < key.size(); ++i) put16(vi + 6 + 2 * i, static_cast<unsigned char>(key[i]));
  put32(vi + 40, 0xFEEF04BDu);
  put32(vi + 44, 0x00010000u);
  put32(vi + 48, (static_cast<uint32_t>(a) << 16) | b);
  put32(vi + 52, (static_cast<uint32_t>(c) << 16) | d);
  return f;
}

}  // namespace ov::test
