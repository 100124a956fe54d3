#pragma once
// Compact JSON Web Signatures: the HS256 tokens this server issues and checks,
// and the RS256 check of tokens signed by an outside identity provider.
// Base64 in both alphabets, HMAC-SHA256 and SHA-256 live here too, so that
// every token reader decodes the same way.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/core/json.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace ov::jose {

// Base64url without padding (RFC 7515).
std::string base64UrlEncode(std::string_view bytes);
// Accepts the text with or without "=" padding; throws std::invalid_argument
// on a character outside the alphabet or a length no encoding can have.
std::string base64UrlDecode(std::string_view text);
// Standard alphabet, with padding.
std::string base64Encode(std::string_view bytes);
// Standard alphabet; padding optional; throws std::invalid_argument.
std::string base64Decode(std::string_view text);

std::string hmacSha256(std::string_view key, std::string_view data);
std::string sha256(std::string_view data);
std::string toHex(std::string_view bytes);  // lower case

// Seconds since 1970-01-01 UTC.
int64_t unixNow();

enum class JwtFault {
  Malformed,      // not three segments, bad Base64url, header or claims not JSON objects
  Algorithm,      // "alg" is not the one expected (this catches "none")
  Signature,      // the signature does not match
  MissingExpiry,  // no integer "exp"
  Expired,        // now is on or after "exp"
  NotYetValid,    // now is before "nbf"
};

class JwtError : public std::runtime_error {
 public:
  JwtError(JwtFault fault, const std::string& message) : std::runtime_error(message), fault_(fault) {}
  JwtFault fault() const { return fault_; }

 private:
  JwtFault fault_;
};

// The three segments of a compact serialisation, as received.
struct CompactParts {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
  std::string_view signingInput;  // header "." payload
};
// False unless the text is exactly three "."-separated segments.
bool splitCompact(std::string_view token, CompactParts& out);

// {"typ":"JWT","alg":"HS256"} . claims . HMAC-SHA256(key).
std::string signHs256(const Json& claims, std::string_view key);

// Checks an HS256 token against the key: header "alg" exactly "HS256",
// signature (constant-time compare), an integer "exp" that now has not
// reached, and "nbf" when present. Returns the claims; throws JwtError.
Json verifyHs256(std::string_view token, std::string_view key, int64_t now);

// An RSA public key, shareable between threads for verification.
class RsaPublicKey {
 public:
  // From the Base64url modulus and exponent of a JSON Web Key; throws
  // std::invalid_argument when they make no RSA key.
  static RsaPublicKey fromJwk(std::string_view n, std::string_view e);
  // RSASSA-PKCS1-v1_5 with SHA-256.
  bool verifyRs256(std::string_view signingInput, std::string_view signature) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// The DER SubjectPublicKeyInfo (rsaEncryption, NULL parameters) of modulus n
// and exponent e given as big-endian bytes.
std::string rsaSubjectPublicKeyInfo(std::string_view n, std::string_view e);
// DER length octets of a content of `length` bytes.
std::string derLength(size_t length);

}  // namespace ov::jose
