/*
 * Pins down a text encoding that writes each character as 8 binary digits and regroups them by
 * five into a 32-character alphabet, along with the small bit helpers of the same namespace.
 * Decoding restores characters up to U+00FF. The alphabet comes from a setting that can change
 * between calls, so both directions must run under the same one.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/process/settings.h"
#include "foundation/process/system_security.h"
#include "platform/core/text_codec.h"

using namespace ov::TLibSystemSecurity;

namespace {

TEST(Base31, RoundTripsEveryCharacterUpToFF) {
  std::string all;
  for (int c = 0; c < 256; ++c) {
    // From 80 hex up a character takes two bytes in UTF-8 but is still encoded as one, so it too
    // gives two digits.
    const std::string one = ov::latin1ToUtf8(std::string(1, static_cast<char>(c)));
    SCOPED_TRACE(c);
    const std::string enc = EncodeBase31(one);
    EXPECT_EQ(enc.size(), 2u);
    EXPECT_EQ(DecodeBase31(enc), one);
    all += one;
  }
  EXPECT_EQ(DecodeBase31(EncodeBase31(all)), all);
}

TEST(Base31, Lengths) {
  EXPECT_EQ(EncodeBase31(""), "");
  EXPECT_EQ(DecodeBase31(""), "");
  // 8 bits per character over 5 per digit, rounded up: 8 bits need 2 digits, 16 need 4, and 40
  // fill exactly 8.
  EXPECT_EQ(EncodeBase31("a").size(), 2u);
  EXPECT_EQ(EncodeBase31("ab").size(), 4u);
  EXPECT_EQ(EncodeBase31("abcde").size(), 8u);
  EXPECT_EQ(EncodeBase31(std::string(1000, 'x')).size(), 1600u);
}

TEST(Base31, OutputUsesOnlyTheAlphabet) {
  const std::string enc = EncodeBase31("S4USUARIO#senha:E10ADC3949BA59ABBE56E057F20F883E");
  EXPECT_EQ(enc.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
}

TEST(Base31, DecodingSkipsForeignCharacters) {
  const std::string enc = EncodeBase31("usuario");
  std::string noisy;
  for (char c : enc) noisy += std::string("-") + c + " ";
  EXPECT_EQ(DecodeBase31(noisy), "usuario");
  // Lower case is outside the alphabet: a shorter, different text.
  std::string lower = enc;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(DecodeBase31(lower), "usuario");
  EXPECT_LT(DecodeBase31(lower).size(), std::string("usuario").size());
}

TEST(Base31, CharactersAboveFFDoNotComeBack) {
  // "€" is U+20AC: only its 8 most significant binary digits are written.
  EXPECT_EQ(EncodeBase31("€").size(), 2u);
  // 20AC hex is 10000010101100 in binary; the first 8 digits, 10000010, are 82 hex.
  EXPECT_EQ(DecodeBase31(EncodeBase31("€")), ov::latin1ToUtf8("\x82"));
}

TEST(Base31, AlphabetComesFromTheSetting) {
  const std::string reversed = "ZYXWVTSRQPNMKJHGFEDCBA9876543210";
  setenv("OV_BASE31ALPHABET", reversed.c_str(), 1);
  const std::string enc = EncodeBase31("abc");
  EXPECT_EQ(DecodeBase31(enc), "abc");
  // An alphabet of the wrong length raises instead of giving text that could not be decoded.
  setenv("OV_BASE31ALPHABET", "ABC", 1);
  EXPECT_THROW(EncodeBase31("abc"), std::runtime_error);
  unsetenv("OV_BASE31ALPHABET");
  EXPECT_NE(EncodeBase31("abc"), enc);
}

TEST(Base31, BitHelpers) {
  EXPECT_EQ(IntToBin(0), std::string(32, '0'));
  EXPECT_EQ(IntToBin(5), "101");
  EXPECT_EQ(IntToBin(-5), "-101");
  EXPECT_EQ(IntToBin(INT32_MIN), "-1" + std::string(31, '0'));
  EXPECT_EQ(BinToInt("101"), 5);
  // The sign is skipped, so IntToBin(-5) read back gives 5.
  EXPECT_EQ(BinToInt("-101"), 5);
  EXPECT_EQ(BinToInt(""), 0);
  EXPECT_EQ(BinToInt("1" + std::string(31, '0')), INT32_MIN);
  EXPECT_EQ(BinToInt("1" + std::string(40, '0')), 0);  // 2^40 wraps to 0
  // Only the low 32 bits remain, all of them set, which is -1.
  EXPECT_EQ(BinToInt(std::string(100000, '1')), -1);
  EXPECT_EQ(Expo(2, 10), 1024);
  EXPECT_EQ(Expo(7, 0), 1);
  EXPECT_EQ(Expo(7, 1), 7);
  // Below 1 the exponent 0 gives 1, but a negative one gives back the base.
  EXPECT_EQ(Expo(7, -3), 7);
  EXPECT_EQ(Expo(2, 32), 0);  // 32-bit wrap-around
  EXPECT_EQ(Expo(3, 2000000000), Expo(3, 2000000000));  // fast even for huge exponents
  // The flag chooses the side of the padding, true for the left. A text longer than the width
  // keeps its first characters, whichever side is chosen.
  EXPECT_EQ(Zeros("101", 8, true), "00000101");
  EXPECT_EQ(Zeros("101", 8, false), "10100000");
  EXPECT_EQ(Zeros("101", 2, true), "10");
  EXPECT_EQ(Zeros(" 1 ", 3, true), "001");
  EXPECT_EQ(Zeros(" 1234", 3, true), " 12");  // cut from the text as it came
  EXPECT_EQ(Zeros("1", -1, true), "");
}

}  // namespace
