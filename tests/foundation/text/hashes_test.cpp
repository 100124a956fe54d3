#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "foundation/text/hashes.h"

using namespace ov::TLibFunctions;

namespace {

class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    path_ = (std::filesystem::temp_directory_path() /
             ("ov_hash_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
              std::to_string(reinterpret_cast<uintptr_t>(this))))
                .string();
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(Md5, TextDigests) {
  EXPECT_EQ(GetMD5("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(GetMD5(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Md5("abc"), GetMD5("abc"));
  // Characters beyond ASCII count as "?", one per character.
  EXPECT_EQ(GetMD5("ação"), GetMD5("a??o"));
  EXPECT_EQ(GetMD5("日"), GetMD5("?"));
}

TEST(Md5, FileDigest) {
  TempFile f(std::string("abc"));
  EXPECT_EQ(GetMd5File(f.path()), "900150983CD24FB0D6963F7D28E17F72");
  // File bytes are digested as they are, not as text.
  TempFile bin(std::string("\xC3\xA7\x00\xFF", 4));
  EXPECT_NE(GetMd5File(bin.path()), GetMD5("?\0?"));
  EXPECT_THROW(GetMd5File("/nonexistent/ov/file"), std::runtime_error);
}

TEST(Base64, TextRoundTrip) {
  EXPECT_EQ(EncodeBase64("abc"), "YWJj");
  EXPECT_EQ(DecodeBase64("YWJj"), "abc");
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("ação"), "YT8/bw==");
  EXPECT_EQ(DecodeBase64("w6k="), "??");
  EXPECT_EQ(DecodeBase64("YW\r\nJj"), "abc");
  EXPECT_THROW(DecodeBase64("Y*Jj"), std::invalid_argument);
}

TEST(Base64, IsBase64) {
  EXPECT_TRUE(isBase64("YWJj"));
  EXPECT_TRUE(isBase64(""));
  EXPECT_FALSE(isBase64("w6k="));  // bytes above 0x7F do not come back
  EXPECT_FALSE(isBase64("not base64!"));
  EXPECT_FALSE(isBase64("YWJ"));
}

TEST(Base64, FileOnOneLine) {
  std::string content;
  for (int i = 0; i < 300; ++i) content.push_back(static_cast<char>(i));
  TempFile f(content);
  const std::string b64 = EncodeBase64Arquivo(" " + f.path() + " ");
  EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(b64.size(), 400u);
  EXPECT_EQ(b64.substr(0, 8), "AAECAwQF");
  try {
    EncodeBase64Arquivo("");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "O Arquivo informado não é válido");
  }
  EXPECT_THROW(EncodeBase64Arquivo("/nonexistent/ov/file"), std::runtime_error);
  EXPECT_THROW(EncodeBase64Arquivo(std::filesystem::temp_directory_path().string()), std::runtime_error);
}

TEST(Scrambles, RC4Hash) {
  EXPECT_EQ(RC4Hash("", "key"), "");
  const std::string h = RC4Hash("Plaintext", "Key");
  EXPECT_EQ(h.size(), 18u);
  EXPECT_EQ(h.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(RC4Hash("Plaintext", "Key"), h);  // deterministic
  EXPECT_NE(RC4Hash("Plaintext", "Kex"), h);
  EXPECT_EQ(RC4Hash("ação", "k").size(), 8u);  // two digits per character
  EXPECT_THROW(RC4Hash("x", ""), std::invalid_argument);
}

TEST(Scrambles, XorAndByteScrambles) {
  EXPECT_EQ(Criptografia("segredo", "segredo"), "segredo");
  const std::string c = Criptografia("texto simples", "chave");
  EXPECT_NE(c, "texto simples");
  EXPECT_EQ(Criptografia(c, "chave"), "texto simples");
  EXPECT_THROW(Criptografia("x", ""), std::invalid_argument);

  const std::string e = EndCrypt("Olá, mundo!", 77);
  EXPECT_NE(e, "Olá, mundo!");
  EXPECT_EQ(EndCrypt(e, 77), "Olá, mundo!");
}

TEST(Scrambles, TrocaDestroca) {
  const std::string s = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678";
  const std::string t = troca(s);
  ASSERT_EQ(t.size(), 35u);
  EXPECT_NE(t, s);
  std::string sortedT = t, sortedS = s;
  std::sort(sortedT.begin(), sortedT.end());
  std::sort(sortedS.begin(), sortedS.end());
  EXPECT_EQ(sortedT, sortedS);  // a rearrangement
  EXPECT_EQ(destroca(t), s);
  EXPECT_EQ(troca("").size(), 35u);
  EXPECT_EQ(destroca("...").size(), 35u);
}

TEST(Scrambles, ColocaCaracterEspecial) {
  const std::string out = ColocaCaracterEspecial("a0123456789b");
  EXPECT_EQ(out.size(), 12u);
  EXPECT_EQ(out.front(), 'a');
  EXPECT_EQ(out.substr(1, 1), "0");
  EXPECT_EQ(out.substr(10), "9b");
  EXPECT_EQ(out.substr(2, 8).find_first_of("12345678"), std::string::npos);
}

}  // namespace
