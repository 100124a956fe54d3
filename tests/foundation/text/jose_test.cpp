/*
 * Known-answer checks for the token code: base64 in both alphabets, SHA-256 and HMAC, HS256
 * signing and checking, DER lengths, and RS256 keys rebuilt from their JWK numbers. The lower
 * layers come first because the later tests lean on them: the HS256 tests take a token apart and
 * recompute its signature with the same base64 and HMAC functions. The clock is passed in as a
 * number of seconds, so expiry is tested at exact edges without waiting. Failures are told apart
 * by the fault a JwtError carries, while malformed base64 or key text raises
 * std::invalid_argument.
 */
#include "foundation/text/jose.h"

#include <gtest/gtest.h>

#include "tests/support/rsa_signer.h"

using namespace ov;
using namespace ov::jose;

namespace {

TEST(Base64, KnownVectorsInBothAlphabets) {
  struct Case {
    std::string plain, std, url;
  };
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, the two places where the
  // alphabets differ, hence "+/+/" against "-_-_". The strings holding raw bytes are given a
  // length because a NUL byte would otherwise end them early.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\x01", 2), "AAE=", "AAE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.plain), c.std);
    EXPECT_EQ(base64UrlEncode(c.plain), c.url);
    EXPECT_EQ(base64Decode(c.std), c.plain);
    EXPECT_EQ(base64UrlDecode(c.url), c.plain);
    // The URL form is written without padding, but padding is tolerated when read. Two signs are
    // appended whatever the length, so "Zm9v==" must decode as well as "Zg==".
    EXPECT_EQ(base64UrlDecode(c.std.empty() ? "" : base64UrlEncode(c.plain) + "=="), c.plain);
  }
}

TEST(Base64, RejectsWhatNoEncoderWrites) {
  // "Z" and "Zm9vY" leave one character over, which carries six bits and cannot make a byte.
  // "+/+/" is valid base64 in the other alphabet, and must be refused rather than quietly
  // translated.
  for (const char* bad : {"Zg.", "Z", "Zm9vY", "+/+/", "a b="}) EXPECT_THROW(base64UrlDecode(bad), std::invalid_argument) << bad;
  for (const char* bad : {"-_-_", "Zm9v!"}) EXPECT_THROW(base64Decode(bad), std::invalid_argument) << bad;
}

TEST(Digests, HmacAndSha256KnownAnswers) {
  // RFC 4231 test case 2.
  EXPECT_EQ(toHex(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(toHex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The context a thread keeps for its last key gives the same answers when
  // keys alternate, repeat or are empty.
  const std::string jefe = toHex(hmacSha256("Jefe", "what do ya want for nothing?"));
  const std::string other = toHex(hmacSha256("key", "The quick brown fox jumps over the lazy dog"));
  EXPECT_EQ(other, "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  // An empty key is legal for HMAC, so it must not be confused with having no remembered key yet.
  EXPECT_EQ(toHex(hmacSha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // The two keys alternate, so each call finds the other key's context and has to replace it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(toHex(hmacSha256("Jefe", "what do ya want for nothing?")), jefe);
    EXPECT_EQ(toHex(hmacSha256("key", "The quick brown fox jumps over the lazy dog")), other);
  }
}

TEST(Hs256, SignedTokenHasTheFixedHeaderAndVerifies) {
  // The subject is itself JSON text kept as a string, which is why its quotes come out escaped in
  // the payload below.
  Json claims{{"sub", R"({"index":"1"})"}, {"exp", 2000000000}};
  std::string token = signHs256(claims, "k1");
  CompactParts p;
  ASSERT_TRUE(splitCompact(token, p));
  // The text is compared byte for byte, so the order of "typ" and "alg" counts as well as their
  // values.
  EXPECT_EQ(base64UrlDecode(p.header), R"({"typ":"JWT","alg":"HS256"})");
  EXPECT_EQ(base64UrlDecode(p.payload), R"({"sub":"{\"index\":\"1\"}","exp":2000000000})");
  EXPECT_EQ(p.signature, base64UrlEncode(hmacSha256("k1", p.signingInput)));
  EXPECT_EQ(verifyHs256(token, "k1", 1999999999), claims);
}

// Builds a token with any header and payload, always signing with HMAC-SHA256 whatever "alg"
// claims. With a correct key the signature is therefore right, and the fault reported must come
// from the header or the claims. An empty key leaves the third segment empty but keeps its dot, so
// the token still has three segments.
std::string forge(const std::string& header, const std::string& payload, const std::string& key) {
  std::string input = base64UrlEncode(header) + "." + base64UrlEncode(payload);
  return input + "." + (key.empty() ? "" : base64UrlEncode(hmacSha256(key, input)));
}

TEST(Hs256, EveryFaultIsNamed) {
  const int64_t now = 1700000000;
  const std::string good = signHs256(Json{{"sub", "x"}, {"exp", now + 60}}, "key");
  const std::string hdr = R"({"typ":"JWT","alg":"HS256"})";
  struct Case {
    const char* name;
    std::string token, key;
    int64_t now;
    JwtFault fault;
  };
  // Each row breaks one thing and expects the fault that names it. The tampered row keeps the good
  // header and signature and swaps only the middle segment. An "exp" written as text counts as
  // missing, not as a number to convert.
  const Case cases[] = {
      {"wrong key", good, "other", now, JwtFault::Signature},
      {"alg none", forge(R"({"alg":"none"})", R"({"sub":"x","exp":1800000000})", ""), "key", now, JwtFault::Algorithm},
      {"alg none with signature", forge(R"({"alg":"none"})", R"({"exp":1800000000})", "key"), "key", now,
       JwtFault::Algorithm},
      {"alg lower case", forge(R"({"alg":"hs256"})", R"({"exp":1800000000})", "key"), "key", now, JwtFault::Algorithm},
      {"alg RS256", forge(R"({"alg":"RS256"})", R"({"exp":1800000000})", "key"), "key", now, JwtFault::Algorithm},
      {"tampered claims", good.substr(0, good.find('.') + 1) + base64UrlEncode(R"({"sub":"y","exp":1800000000})") +
                              good.substr(good.rfind('.')),
       "key", now, JwtFault::Signature},
      {"no exp", forge(hdr, R"({"sub":"x"})", "key"), "key", now, JwtFault::MissingExpiry},
      {"exp as text", forge(hdr, R"({"exp":"1800000000"})", "key"), "key", now, JwtFault::MissingExpiry},
      {"exp reached", good, "key", now + 60, JwtFault::Expired},
      {"nbf ahead", forge(hdr, R"({"exp":1800000000,"nbf":1750000000})", "key"), "key", now, JwtFault::NotYetValid},
      {"two segments", good.substr(0, good.rfind('.')), "key", now, JwtFault::Malformed},
      {"four segments", good + ".x", "key", now, JwtFault::Malformed},
      {"header not JSON", forge("nope", R"({"exp":1800000000})", "key"), "key", now, JwtFault::Malformed},
      {"claims not object", forge(hdr, "[1]", "key"), "key", now, JwtFault::Malformed},
      {"leading blank", " " + good, "key", now, JwtFault::Malformed},
  };
  for (const auto& c : cases) {
    try {
      verifyHs256(c.token, c.key, c.now);
      // A token wrongly accepted is recorded without leaving the loop, so the remaining cases
      // still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const JwtError& e) {
      EXPECT_EQ(e.fault(), c.fault) << c.name;
    }
  }
  // Together with the "exp reached" row this fixes the edge: the token expires at now + 60, is
  // good at now + 59 and is refused at now + 60 itself.
  EXPECT_NO_THROW(verifyHs256(good, "key", now + 59));
}

TEST(Hs256, ARepeatedCheckAnswersAsTheFirst) {
  // A token just verified is verified again with the same answer, and only
  // for the same key and second.
  const int64_t now = 1700000000;
  const Json claims{{"sub", "x"}, {"exp", now + 60}};
  const std::string good = signHs256(claims, "key");
  // Turns the outcome into text, "ok" or the fault's number, so that success and each fault can be
  // compared in one expression.
  auto faultOf = [&](const std::string& token, const std::string& key, int64_t at) {
    try {
      verifyHs256(token, key, at);
      return std::string("ok");
    } catch (const JwtError& e) {
      return std::to_string(static_cast<int>(e.fault()));
    }
  };
  EXPECT_EQ(verifyHs256(good, "key", now), claims);
  EXPECT_EQ(verifyHs256(good, "key", now), claims);
  // The same token has just passed with the right key, so a remembered answer looked up by token
  // alone would wrongly accept it here.
  EXPECT_EQ(faultOf(good, "other", now), std::to_string(static_cast<int>(JwtFault::Signature)));
  EXPECT_EQ(verifyHs256(good, "key", now), claims);
  EXPECT_EQ(faultOf(good, "key", now + 60), std::to_string(static_cast<int>(JwtFault::Expired)));
  std::string tampered = good;
  // The last character but one is changed because all six of its bits count. A 32-byte signature
  // takes 43 characters, 258 bits for 256, so the final character has two spare bits and changing
  // it might not change the signature. The choice of 'A' or 'B' makes sure the character really
  // differs.
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
  EXPECT_EQ(faultOf(tampered, "key", now), std::to_string(static_cast<int>(JwtFault::Signature)));
}

TEST(Hs256, ExpiredMessageKeepsTheVerifierWording) {
  std::string t = signHs256(Json{{"exp", 10}}, "k");
  try {
    verifyHs256(t, "k", 10);
    FAIL();
  } catch (const JwtError& e) {
    EXPECT_NE(std::string(e.what()).find("is on or after the expiration time"), std::string::npos);
  }
}

TEST(Der, LengthForms) {
  EXPECT_EQ(derLength(0), std::string(1, '\0'));
  EXPECT_EQ(derLength(127), "\x7f");
  // From 128 on, the first byte is 0x80 plus the number of length bytes that follow: 128 needs
  // one, giving 81 80, and 256 needs two, giving 82 01 00. Up to 127 the length is its own single
  // byte.
  EXPECT_EQ(derLength(128), "\x81\x80");
  EXPECT_EQ(derLength(255), "\x81\xff");
  EXPECT_EQ(derLength(256), std::string("\x82\x01\x00", 3));
  EXPECT_EQ(derLength(65535), "\x82\xff\xff");
  EXPECT_EQ(derLength(65536), std::string("\x83\x01\x00\x00", 4));
}

TEST(Der, HighBitModulusGetsALeadingZero) {
  // DER integers are signed, so a modulus starting with 0x80 would read as negative without a 00
  // byte in front. The exponent 01 00 01 has its high bit clear and gets none.
  std::string spki = rsaSubjectPublicKeyInfo("\x80\x01", std::string("\x01\x00\x01", 3));
  // 30 len [alg 15 bytes] 03 len 00 30 len 02 03 00 80 01 02 03 01 00 01
  std::string tail("\x30\x0a\x02\x03\x00\x80\x01\x02\x03\x01\x00\x01", 12);
  EXPECT_EQ(spki.substr(spki.size() - tail.size()), tail);
  EXPECT_EQ(static_cast<unsigned char>(spki[0]), 0x30);
  // The whole structure is shorter than 128 bytes, so the second byte is the plain length of
  // everything after the first two.
  EXPECT_EQ(static_cast<size_t>(spki[1]), spki.size() - 2);
}

TEST(Rs256, VerifiesWithTheKeyRebuiltFromItsJwk) {
  test::RsaSigner signer, other;
  Json jwk = signer.jwk("k1");
  auto key = RsaPublicKey::fromJwk(jwk["n"].get<std::string>(), jwk["e"].get<std::string>());
  std::string token = signer.sign(Json{{"alg", "RS256"}}, Json{{"sub", "7"}});
  CompactParts p;
  ASSERT_TRUE(splitCompact(token, p));
  EXPECT_TRUE(key.verifyRs256(p.signingInput, base64UrlDecode(p.signature)));
  EXPECT_FALSE(key.verifyRs256(std::string(p.signingInput) + "x", base64UrlDecode(p.signature)));
  // A well-formed signature over the same input, made with another key, has to fail on the key
  // alone.
  EXPECT_FALSE(key.verifyRs256(p.signingInput, other.signBytes(std::string(p.signingInput))));
  // An empty signature is answered with false and not with an exception.
  EXPECT_FALSE(key.verifyRs256(p.signingInput, ""));
}

TEST(Rs256, KeyFromGarbageIsRefused) {
  // "AQAB" is the usual exponent 65537, so in both calls it is the modulus that causes the
  // refusal.
  EXPECT_THROW(RsaPublicKey::fromJwk("", "AQAB"), std::invalid_argument);
  EXPECT_THROW(RsaPublicKey::fromJwk("!!", "AQAB"), std::invalid_argument);
}

}  // namespace
