/*
 * Computes MD5 digests, Base64 forms and several reversible or one-way text scrambles. The text
 * digests and EncodeBase64 first reduce the text to one ASCII byte per character, while the file
 * functions work on the raw bytes. Base64 itself is done by the jose functions, around which this
 * code adds text conversion and line break removal. RC4Hash, Criptografia and EndCrypt work on
 * UTF-16 units, troca and destroca on whole characters. Their exact arithmetic and position table
 * define the output, so a change there makes values produced earlier unreadable or unequal.
 */
#include "foundation/text/hashes.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "foundation/text/code_points.h"
#include "foundation/text/jose.h"

namespace ov::TLibFunctions {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Text to bytes as the clients do it: 7-bit ASCII, anything else "?".
std::string asciiBytes(std::string_view utf8) {
  // Conversion goes by character, not by byte: "é" takes two bytes in UTF-8 but gives a single
  // "?".
  std::string out;
  out.reserve(utf8.size());
  for (char32_t c : text::toChars(utf8)) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

std::string asciiText(std::string_view bytes) {
  std::string out(bytes);
  for (auto& c : out)
    if (static_cast<unsigned char>(c) > 0x7F) c = '?';
  return out;
}

std::string hexUpper(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHexUpper[p[i] >> 4]);
    out.push_back(kHexUpper[p[i] & 0xF]);
  }
  return out;
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// One digest computation: construct, call update as often as needed, then hex once. hex finalises
// the context, so another digest needs a new object. Failing OpenSSL calls become
// std::runtime_error.
class Md5Digest {
 public:
  Md5Digest() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1)
      throw std::runtime_error("MD5 is not available");
  }
  void update(const void* p, size_t n) {
    if (EVP_DigestUpdate(ctx_.get(), p, n) != 1) throw std::runtime_error("MD5 update failed");
  }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) throw std::runtime_error("MD5 final failed");
    return hexUpper(md, len);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
};

// Paths may come written the Windows way.
std::string localPath(std::string path) {
  // Each backslash counts as a separator, so a file whose name really contains one cannot be
  // reached through these functions.
  for (auto& c : path)
    if (c == '\\') c = '/';
  return path;
}

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("Cannot read file \"" + path + "\"");
  return data;
}

// Positions 1 to 35 of the fixed scramble (a permutation).
constexpr std::array<int, 35> kTrocaPositions = {8,  21, 34, 12, 25, 3,  16, 29, 7,  20, 33, 11,
                                                 24, 2,  15, 28, 6,  19, 32, 10, 23, 1,  14, 27,
                                                 5,  18, 31, 9,  22, 35, 13, 26, 4,  17, 30};

// The special character that stands for each of the digits 1 to 8.
constexpr std::u16string_view kSpecialForDigit = u"!@#$%&*+";

}  // namespace

std::string GetMD5(std::string_view AValue) {
  const std::string bytes = asciiBytes(AValue);
  Md5Digest md;
  md.update(bytes.data(), bytes.size());
  return md.hex();
}

std::string Md5(std::string_view S) { return GetMD5(S); }

std::string GetMd5File(const std::string& AFileName) {
  const std::string path = localPath(AFileName);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + path + "\". " + std::strerror(errno));
  Md5Digest md;
  // The file is hashed in 64 KiB pieces, so its size does not affect memory use, unlike
  // readWholeFile.
  std::array<char, 64 * 1024> buf;
  while (in) {
    in.read(buf.data(), buf.size());
    // The last read is usually short and sets the fail state, but gcount still reports its bytes;
    // they must be hashed before the loop condition ends the loop.
    if (in.gcount() > 0) md.update(buf.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) throw std::runtime_error("Cannot read file \"" + path + "\"");
  return md.hex();
}

std::string EncodeBase64(std::string_view ABase64) { return jose::base64Encode(asciiBytes(ABase64)); }

std::string DecodeBase64Bytes(std::string_view ABase64) {
  // Line breaks of wrapped Base64 carry nothing.
  std::string compact;
  compact.reserve(ABase64.size());
  for (char c : ABase64)
    if (c != '\r' && c != '\n') compact.push_back(c);
  return jose::base64Decode(compact);
}

std::string DecodeBase64(std::string_view ABase64) { return asciiText(DecodeBase64Bytes(ABase64)); }

std::string EncodeBase64Arquivo(const std::string& Apath) {
  const std::string path = localPath(text::trim(Apath));
  std::error_code ec;
  // The error_code overload makes a failed lookup return false instead of throwing, so a missing
  // file, a directory and an unreadable path end in the same message.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec))
    throw std::runtime_error("O Arquivo informado não é válido");
  return jose::base64Encode(readWholeFile(path));
}

bool isBase64(std::string_view Atext) {
  try {
    // The text must come back identical from decoding and encoding. Unpadded or wrapped text
    // therefore fails, and so does Base64 of bytes above 0x7F: "/w==" decodes to "?" and encodes
    // as "Pw==". An empty text passes.
    return EncodeBase64(DecodeBase64(Atext)) == Atext;
  } catch (const std::exception&) {
    return false;
  }
}

std::string RC4Hash(std::string_view PlainText, std::string_view Password) {
  const std::u16string key = text::toUnits(Password);
  if (key.empty()) throw std::invalid_argument("RC4Hash needs a password");
  const std::u16string plain = text::toUnits(PlainText);

  std::array<unsigned, 256> K{}, S{};
  size_t c = 0;
  for (size_t n = 0; n < 256; ++n) {
    // c is a one-based position that wraps round the key, and its final value is used again below.
    if (++c > key.size()) c = 1;
    K[n] = key[c - 1] & 0xFF;
  }
  for (unsigned n = 0; n < 256; ++n) S[n] = n;
  // The mixing starts from where the key cycle stopped, not from 0: a key of 7 units leaves c at
  // 4.
  unsigned j = static_cast<unsigned>(c);
  for (size_t n = 0; n < 256; ++n) {
    // Modulo 255 keeps j between 0 and 254; standard RC4 uses 256. The stream loop does the same,
    // so S[255] is not swapped there. Both sides of an exchange need these same steps.
    j = (j + S[n] + K[n]) % 255;
    std::swap(S[n], S[j]);
  }
  std::string hex;
  hex.reserve(plain.size() * 2);
  unsigned i = 0;
  j = 0;
  for (char16_t ch : plain) {
    i = (i + 1) % 255;
    j = (j + S[i]) % 255;
    std::swap(S[i], S[j]);
    const unsigned t = S[i] + S[j];  // 0..510: beyond 255 it reads the key array
    const unsigned keyByte = (t < 256 ? S[t] : K[t - 256]) % 255;
    // Only the low byte of each unit enters the result, so characters above U+00FF cannot be
    // recovered from it.
    const unsigned char out = static_cast<unsigned char>((ch & 0xFF) ^ keyByte);
    hex.push_back(kHexUpper[out >> 4]);
    hex.push_back(kHexUpper[out & 0xF]);
  }
  // The hex text is reversed digit by digit, not byte by byte: 1A 2B comes out as "B2A1".
  return std::string(hex.rbegin(), hex.rend());
}

std::string Criptografia(std::string_view mStr, std::string_view mChave) {
  const std::u16string key = text::toUnits(mChave);
  if (key.empty()) throw std::invalid_argument("Criptografia needs a key");
  std::u16string s = text::toUnits(mStr);
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t k = key[i % key.size()];
    // A unit equal to its key unit is left alone because the XOR would make it zero. Otherwise a
    // second pass with the same key undoes the first: 0x61 with 0x6B gives 0x0A, and 0x0A gives
    // 0x61 again.
    if (s[i] != k) s[i] = static_cast<char16_t>(s[i] ^ k);
  }
  return text::fromUnits(s);
}

std::string EndCrypt(std::string_view mStr, uint16_t mChave) {
  const unsigned k = mChave & 0xFF;
  std::u16string s = text::toUnits(mStr);
  // The formula is its own inverse modulo 256: with k = 10, 65 becomes 200 and 200 becomes 65. The
  // unsigned wrap-around is cut off by the final mask.
  for (auto& ch : s) ch = static_cast<char16_t>((k - (ch & 0xFF) - 1) & 0xFF);
  return text::fromUnits(s);
}

std::string troca(std::string_view origem) {
  std::u32string s = text::toChars(origem).substr(0, 35);
  // Short texts are padded in front to 30 characters, longer ones are cut at 35. The result has 35
  // characters either way, and its first one is the eighth of the padded text.
  if (s.size() < 30) s.insert(0, 30 - s.size(), U' ');
  std::u32string out(35, U' ');
  for (size_t i = 0; i < 35; ++i) {
    const size_t from = static_cast<size_t>(kTrocaPositions[i]) - 1;
    // A shorter text has nothing at the last positions: they stay blank.
    if (from < s.size()) out[i] = s[from];
  }
  return text::fromChars(out);
}

std::string destroca(std::string_view origem) {
  std::u32string d;
  for (char32_t c : text::toChars(origem))
    if (c != U'.') d.push_back(c);
  std::u32string out(35, U' ');
  // Inverse of the loop in troca: the first character goes back to position 8. Padding is not
  // removed, so a short text returns with its leading blanks and trailing ones up to 35. Dots are
  // dropped before positions are counted.
  for (size_t i = 0; i < 35 && i < d.size(); ++i) out[static_cast<size_t>(kTrocaPositions[i]) - 1] = d[i];
  return text::fromChars(out);
}

std::string ColocaCaracterEspecial(std::string_view Str) {
  std::string out(Str);
  for (auto& c : out)
    if (c >= '1' && c <= '8') c = static_cast<char>(kSpecialForDigit[static_cast<size_t>(c - '1')]);
  return out;
}

}  // namespace ov::TLibFunctions
