/*
 * Encodes and decodes Base64, signs and verifies compact HS256 tokens, and builds RSA public keys
 * from their modulus and exponent to check RS256 signatures. Signing encodes header and claims and
 * appends an HMAC over both. Verification runs the other way: split the token, check the
 * algorithm, compare the signature, and only then read the claims and their times. Refused tokens
 * are reported as JwtError with a fault code, while the Base64 and key functions throw
 * std::invalid_argument. The HMAC context and the last verified token are kept per thread, so no
 * locking is needed.
 */
#include "foundation/text/jose.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>

#include "platform/core/json_limits.h"

namespace ov::jose {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes left over give two or three characters, the missing bits being zero. "A"
  // (0x41) becomes "QQ", followed by "==" when padding is wanted.
  if (size_t rest = in.size() - i) {
    uint32_t v = byte(i) << 16;
    if (rest == 2) v |= byte(i + 1) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// Maps each byte value to its 6-bit value in the alphabet; -1 marks bytes outside it, which decode
// refuses.
std::array<int8_t, 256> table(const char* alphabet) {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

// Padding is optional, so the same loop serves both alphabets. An "=" before the end is an invalid
// character.
std::string decode(std::string_view in, const std::array<int8_t, 256>& t) {
  while (!in.empty() && in.back() == '=') in.remove_suffix(1);
  // A single leftover character holds 6 bits, too few for a byte, so no valid encoding has this
  // length.
  if (in.size() % 4 == 1) throw std::invalid_argument("invalid Base64 length");
  std::string out;
  out.reserve(in.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = t[static_cast<unsigned char>(c)];
    if (v < 0) throw std::invalid_argument("invalid Base64 character");
    // Old bits shifted out at the top have already been written; only the lowest "bits" bits still
    // count. Bits left at the end are dropped, so "QR" decodes to "A" just as "QQ" does.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

const auto kStdTable = table(kStd);
const auto kUrlTable = table(kUrl);

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Turns one token segment into a JSON object. Base64url errors are translated to JwtError here,
// while an exception from parseJsonLimited passes to the caller as it is.
Json parseObject(std::string_view segment) {
  std::string text;
  try {
    text = base64UrlDecode(segment);
  } catch (const std::invalid_argument&) {
    throw JwtError(JwtFault::Malformed, "token segment is not Base64url");
  }
  Json j = parseJsonLimited(text);
  if (!j.is_object()) throw JwtError(JwtFault::Malformed, "token segment is not a JSON object");
  return j;
}

}  // namespace

std::string base64UrlEncode(std::string_view b) { return encode(b, kUrl, false); }
std::string base64UrlDecode(std::string_view t) { return decode(t, kUrlTable); }
std::string base64Encode(std::string_view b) { return encode(b, kStd, true); }
std::string base64Decode(std::string_view t) { return decode(t, kStdTable); }

namespace {

// The one-shot HMAC() looks the algorithm and digest up by name on every
// call, which costs more than the hash of a token. Each thread keeps a
// context keyed for the last key it used and only re-initialises it.
class KeyedHmac {
 public:
  ~KeyedHmac() { reset(); }

  // Writes the HMAC to md, which must hold EVP_MAX_MD_SIZE bytes, and its length to len. On false,
  // neither may be used.
  bool run(std::string_view key, std::string_view data, unsigned char* md, size_t& len) {
    if (!ctx_ || key != key_) {
      reset();
      EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      if (!mac) return false;
      ctx_ = EVP_MAC_CTX_new(mac);
      EVP_MAC_free(mac);  // the context holds its own reference
      char digest[] = "SHA256";
      const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
      static const unsigned char kNoKey = 0;  // an empty key still sets one
      if (!ctx_ || !EVP_MAC_init(ctx_, key.empty() ? &kNoKey : bytes(key), key.size(), params)) {
        reset();
        return false;
      }
      // The key is remembered only after a successful set-up, so a failed one cannot be mistaken
      // for a context ready for that key.
      key_.assign(key);
    } else if (!EVP_MAC_init(ctx_, nullptr, 0, nullptr)) {  // same key: start a new message
      reset();
      return false;
    }
    return EVP_MAC_update(ctx_, bytes(data), data.size()) && EVP_MAC_final(ctx_, md, &len, EVP_MAX_MD_SIZE);
  }

 private:
  void reset() {
    EVP_MAC_CTX_free(ctx_);
    ctx_ = nullptr;
    // The key bytes are wiped before clear, which only resets the length and may leave them in the
    // buffer.
    if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
    key_.clear();
  }

  EVP_MAC_CTX* ctx_ = nullptr;
  std::string key_;
};

}  // namespace

std::string hmacSha256(std::string_view key, std::string_view data) {
  // One context per thread: run changes it on each call, so it could not be shared without a lock.
  thread_local KeyedHmac hmac;
  unsigned char md[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (!hmac.run(key, data, md, len)) throw std::runtime_error("HMAC-SHA256 failed");
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string sha256(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(bytes(data), data.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

std::string toHex(std::string_view b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

int64_t unixNow() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Accepts exactly two dots. The parts are views into the token, which must outlive them, and out
// is untouched on false. For "aa.bb.cc" signingInput is "aa.bb", the very bytes the signature
// covers.
bool splitCompact(std::string_view token, CompactParts& out) {
  size_t a = token.find('.');
  if (a == std::string_view::npos) return false;
  size_t b = token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return false;
  out.header = token.substr(0, a);
  out.payload = token.substr(a + 1, b - a - 1);
  out.signature = token.substr(b + 1);
  out.signingInput = token.substr(0, b);
  return true;
}

// The claims are signed as given and no expiry is added; without an integer "exp", verifyHs256
// refuses the resulting token.
std::string signHs256(const Json& claims, std::string_view key) {
  static const std::string kHeader = base64UrlEncode(R"({"typ":"JWT","alg":"HS256"})");
  std::string input = kHeader;
  input += '.';
  input += base64UrlEncode(claims.dump());
  // The signature must be computed before the second dot is appended, since it covers only header,
  // dot and payload.
  std::string sig = base64UrlEncode(hmacSha256(key, input));
  input += '.';
  input += sig;
  return input;
}

namespace {

// The last token each thread verified. A request's token is checked more than
// once on its worker (the request log names the caller before the token check
// runs); the answer depends on nothing but the token, the key and the second.
struct VerifiedToken {
  std::string token, key;
  int64_t now = 0;
  Json claims;
};

Json verifyUncached(std::string_view token, std::string_view key, int64_t now);

}  // namespace

Json verifyHs256(std::string_view token, std::string_view key, int64_t now) {
  thread_local VerifiedToken last;
  // Compared in constant time: the last token is somebody's valid token.
  if (!last.token.empty() && last.now == now && last.token.size() == token.size() &&
      CRYPTO_memcmp(last.token.data(), token.data(), token.size()) == 0 && last.key == key)
    return last.claims;
  // A refused token throws here and leaves the remembered one in place, so only successes are
  // kept.
  Json claims = verifyUncached(token, key, now);
  last.token.assign(token);
  last.key.assign(key);
  last.now = now;
  last.claims = claims;
  return claims;
}

namespace {

Json verifyUncached(std::string_view token, std::string_view key, int64_t now) {
  CompactParts p;
  if (!splitCompact(token, p)) throw JwtError(JwtFault::Malformed, "token is not a compact JWS");
  Json header = parseObject(p.header);
  auto alg = header.find("alg");
  // The accepted algorithm is fixed here, not chosen by the token: a header naming "none" or
  // "RS256" ends before any signature is computed.
  if (alg == header.end() || !alg->is_string() || alg->get_ref<const std::string&>() != "HS256")
    throw JwtError(JwtFault::Algorithm, "unexpected token algorithm");
  std::string given;
  try {
    given = base64UrlDecode(p.signature);
  } catch (const std::invalid_argument&) {
    throw JwtError(JwtFault::Malformed, "token signature is not Base64url");
  }
  const std::string expected = hmacSha256(key, p.signingInput);
  // The length is compared first because CRYPTO_memcmp reads the same number of bytes from both
  // sides; its running time does not reveal where they differ.
  if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0)
    throw JwtError(JwtFault::Signature, "token signature does not verify");
  // Claims are parsed only after the signature matches, so their content has no influence on the
  // outcome for a forged or damaged token.
  Json claims = parseObject(p.payload);
  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number_integer())
    throw JwtError(JwtFault::MissingExpiry, "token has no expiry");
  // The expiry second itself is already too late: with exp 1000, a token passes at 999 and is
  // refused at 1000.
  if (now >= exp->get<int64_t>()) throw JwtError(JwtFault::Expired, "token is on or after the expiration time");
  auto nbf = claims.find("nbf");
  // "nbf" may be absent; when it is a number, the token is valid from that very second on.
  if (nbf != claims.end() && nbf->is_number() && now < nbf->get<int64_t>())
    throw JwtError(JwtFault::NotYetValid, "token is not valid yet");
  return claims;
}

}  // namespace

// DER length field: one byte below 128, otherwise 0x80 plus the number of length bytes, then the
// length with its highest byte first. 300 (0x012C) becomes 82 01 2C.
std::string derLength(size_t length) {
  std::string out;
  if (length < 128) {
    out += static_cast<char>(length);
    return out;
  }
  std::string be;
  for (size_t l = length; l; l >>= 8) be.insert(be.begin(), static_cast<char>(l & 0xFF));
  out += static_cast<char>(0x80 | be.size());
  return out + be;
}

namespace {
std::string derInteger(std::string_view v) {
  std::string content;
  // DER integers are signed, so a value whose top bit is set needs a zero byte in front to stay
  // positive: 80 is written as 02 02 00 80.
  if (v.empty() || (static_cast<unsigned char>(v.front()) & 0x80)) content += '\0';
  content.append(v);
  return std::string(1, '\x02') + derLength(content.size()) + content;
}
std::string derSequence(std::string_view content) {
  return std::string(1, '\x30') + derLength(content.size()) + std::string(content);
}
}  // namespace

std::string rsaSubjectPublicKeyInfo(std::string_view n, std::string_view e) {
  // The length is passed explicitly because the bytes end in a zero, which a plain C string
  // constructor would drop.
  static const std::string kAlgorithm("\x30\x0D\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01\x05\x00", 15);
  std::string key = derSequence(derInteger(n) + derInteger(e));
  // A bit string starts with a byte counting its unused bits, here 0; that byte is part of the
  // content, hence key.size() + 1.
  std::string bitString = std::string(1, '\x03') + derLength(key.size() + 1) + std::string(1, '\0') + key;
  return derSequence(kAlgorithm + bitString);
}

RsaPublicKey RsaPublicKey::fromJwk(std::string_view n, std::string_view e) {
  std::string nb = base64UrlDecode(n), eb = base64UrlDecode(e);
  if (nb.empty() || eb.empty()) throw std::invalid_argument("empty RSA modulus or exponent");
  std::string der = rsaSubjectPublicKeyInfo(nb, eb);
  // d2i_PUBKEY moves the pointer it is given, so it gets a separate variable while der keeps the
  // buffer alive.
  const unsigned char* p = bytes(der);
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (!key) throw std::invalid_argument("not an RSA public key");
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    // Nothing owns the key yet at this point, so it must be freed by hand before the exception;
    // further down key_ takes it over together with its deleter.
    EVP_PKEY_free(key);
    throw std::invalid_argument("not an RSA public key");
  }
  RsaPublicKey k;
  k.key_.reset(key, EVP_PKEY_free);
  return k;
}

// Expects the signature as raw bytes, already decoded from Base64url. A missing key or a failed
// set-up yields false, not an exception.
bool RsaPublicKey::verifyRs256(std::string_view signingInput, std::string_view signature) const {
  if (!key_) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) return false;
  // Only 1 means a match; a mismatch and an error return other values, some negative, so the
  // result must not be used as a plain truth value.
  return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(signingInput),
                          signingInput.size()) == 1;
}

}  // namespace ov::jose
