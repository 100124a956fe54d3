/*
 * Generates an RSA key pair and signs JSON Web Tokens with it (RS256), using OpenSSL. sign encodes
 * header and payload and has signBytes sign the joined text; jwk publishes the public half of the
 * same key, so that a verifier can check those tokens. A failing OpenSSL call that is checked here
 * throws.
 */
#include "tests/support/rsa_signer.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace ov::test {
namespace {

std::string b64url(const std::string& in) {
  static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (; i + 3 <= in.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += a[v >> 18 & 63], out += a[v >> 12 & 63], out += a[v >> 6 & 63], out += a[v & 63];
  }
  // One or two bytes left over give two or three characters and no "=" padding, as JWT requires:
  // "M" becomes "TQ" and "Ma" becomes "TWE".
  if (size_t r = in.size() - i) {
    unsigned v = b(i) << 16 | (r == 2 ? b(i + 1) << 8 : 0);
    out += a[v >> 18 & 63], out += a[v >> 12 & 63];
    if (r == 2) out += a[v >> 6 & 63];
  }
  return out;
}

std::string bnBytes(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &bn)) throw std::runtime_error("RSA parameter");
  // The length is the smallest that holds the number, so no zero byte leads, as a JWK requires. An
  // exponent of 65537 gives the bytes 1, 0, 1, encoded "AQAB".
  std::string out(BN_num_bytes(bn), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

}  // namespace

RsaSigner::RsaSigner(int bits) {
  EVP_PKEY* k = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (!k) throw std::runtime_error("RSA key generation failed");
  key_.reset(k, EVP_PKEY_free);
}

std::string RsaSigner::signBytes(const std::string& input) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t len = 0;
  // The call without a buffer only asks for the largest possible size; the second signs and sets
  // the real length, to which the text is then cut.
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1)
    throw std::runtime_error("RS256 sign");
  std::string sig(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1)
    throw std::runtime_error("RS256 sign");
  sig.resize(len);
  return sig;
}

std::string RsaSigner::sign(const Json& header, const Json& payload) const {
  // The signature covers the encoded text, not the JSON. Nothing is added to the header, so the
  // caller supplies "alg" and a "kid" equal to the one given to jwk.
  std::string input = b64url(header.dump()) + "." + b64url(payload.dump());
  return input + "." + b64url(signBytes(input));
}

Json RsaSigner::jwk(const std::string& kid) const {
  return Json{{"kty", "RSA"},
              {"kid", kid},
              {"use", "sig"},
              {"alg", "RS256"},
              {"n", b64url(bnBytes(key_.get(), OSSL_PKEY_PARAM_RSA_N))},
              {"e", b64url(bnBytes(key_.get(), OSSL_PKEY_PARAM_RSA_E))}};
}

}  // namespace ov::test
