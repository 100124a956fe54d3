#pragma once
// A throw-away RSA key that signs RS256 tokens the way an outside identity
// provider does, and publishes itself as a JSON Web Key.
#include <memory>
#include <string>

#include "platform/core/json.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace ov::test {

class RsaSigner {
 public:
  explicit RsaSigner(int bits = 2048);
  // Compact JWS: Base64url(header) "." Base64url(payload) "." RS256 signature.
  std::string sign(const Json& header, const Json& payload) const;
  // RSASSA-PKCS1-v1_5 SHA-256 signature of the bytes.
  std::string signBytes(const std::string& input) const;
  // {"kty":"RSA","kid":kid,"use":"sig","alg":"RS256","n":...,"e":...}
  Json jwk(const std::string& kid) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace ov::test
