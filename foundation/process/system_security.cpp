#include "foundation/process/system_security.h"

#include <stdexcept>

#include "foundation/process/settings.h"
#include "foundation/text/code_points.h"

namespace ov::TLibSystemSecurity {
namespace {

// Digits and the capitals less I, L, O and U (the letters people misread).
constexpr const char* kDefaultAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// 32-bit wrap-around product, as the suite's clients compute it.
int32_t mul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// The 8 most significant binary digits of a character code (all of it up to 255).
unsigned eightBits(uint32_t code) {
  while (code > 0xFF) code >>= 1;
  return code;
}

}  // namespace

namespace {

// The alphabet of the setting's current text, converted and checked once per
// text and thread (every token check decodes its user with it).
const std::u32string& currentAlphabet() {
  // Setting "Base31Alphabet": must equal the alphabet of the suite's clients.
  const std::string text = Settings::get("Base31Alphabet", kDefaultAlphabet);
  thread_local std::string lastText;
  thread_local std::u32string last;
  if (!last.empty() && text == lastText) return last;
  std::u32string a = text::toChars(text);
  bool distinct = a.size() == 32;
  for (size_t i = 0; distinct && i < a.size(); ++i)
    if (a.find(a[i], i + 1) != std::u32string::npos) distinct = false;
  if (!distinct) throw std::runtime_error("The setting Base31Alphabet must hold 32 distinct characters");
  lastText = text;
  last = std::move(a);
  return last;
}

}  // namespace

std::u32string Base31Alphabet() { return currentAlphabet(); }

std::string EncodeBase31(std::string_view value) {
  const std::u32string& alphabet = currentAlphabet();
  const std::u16string units = text::toUnits(value);
  std::u32string out;
  out.reserve((units.size() * 8 + 4) / 5);
  uint32_t acc = 0;
  int bits = 0;
  for (char16_t u : units) {
    acc = (acc << 8) | eightBits(u);
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(alphabet[(acc >> bits) & 31]);
    }
    acc &= (1u << bits) - 1;
  }
  if (bits > 0) out.push_back(alphabet[(acc << (5 - bits)) & 31]);
  return text::fromChars(out);
}

std::string DecodeBase31(std::string_view Base31) {
  const std::u32string& alphabet = currentAlphabet();
  std::u32string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char32_t c : text::toChars(Base31)) {
    const size_t p = alphabet.find(c);
    if (p == std::u32string::npos) continue;
    acc = (acc << 5) | static_cast<uint32_t>(p);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char32_t>((acc >> bits) & 0xFF));
    }
    acc &= (1u << bits) - 1;
  }
  return text::fromChars(out);
}

std::string IntToBin(int32_t Numero) {
  const uint32_t magnitude = Numero < 0 ? 0u - static_cast<uint32_t>(Numero) : static_cast<uint32_t>(Numero);
  std::string bits;
  for (int i = 31; i >= 0; --i) bits.push_back((magnitude >> i) & 1 ? '1' : '0');
  const size_t first = bits.find('1');
  if (first == std::string::npos) return bits;  // zero keeps all 32 digits
  bits.erase(0, first);
  if (Numero < 0) bits.insert(bits.begin(), '-');
  return bits;
}

int32_t BinToInt(std::string_view Binario) {
  const std::u32string s = text::toChars(Binario);
  uint32_t sum = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t power = s.size() - 1 - i;
    if (s[i] == U'1' && power < 32) sum += 1u << power;  // 2^32 and up wrap to 0
  }
  return static_cast<int32_t>(sum);
}

int32_t Expo(int32_t num, int32_t Elevado) {
  if (Elevado == 0) return 1;
  if (Elevado <= 1) return num;
  // Square-and-multiply gives the same wrap-around result as Elevado - 1
  // multiplications, without the wait.
  int32_t result = 1, base = num;
  for (uint32_t e = static_cast<uint32_t>(Elevado); e > 0; e >>= 1) {
    if (e & 1) result = mul32(result, base);
    base = mul32(base, base);
  }
  return result;
}

std::string Zeros(std::string_view N, int32_t Qtos, bool Antes) {
  const std::u32string t = text::trim(text::toChars(N));
  const size_t want = Qtos < 0 ? 0 : static_cast<size_t>(Qtos);
  if (t.size() > want) return text::fromChars(text::toChars(N).substr(0, want));
  std::u32string out = t;
  if (Antes)
    out.insert(0, want - t.size(), U'0');
  else
    out.append(want - t.size(), U'0');
  return text::fromChars(out);
}

}  // namespace ov::TLibSystemSecurity
