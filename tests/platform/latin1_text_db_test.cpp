// Text the database's character set (ISO8859_1) cannot hold is never turned
// into "?" silently: typographic punctuation is stored in its plain form,
// any other such character is refused with the character named.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/text_codec.h"
#include "platform/db/attachment.h"
#include "tests/support/firebird_test_db.h"

namespace ov::db {
namespace {

TEST(Latin1Text, PlainFormsAndRefusals) {
  const struct {
    const char* in;
    const char* plain;    // nullptr: refused
    const char* refused;  // the character named
  } cases[] = {
      {"D’Ávila", "D'Ávila", ""},
      {"‘a’ “b” „c‟", "'a' \"b\" \"c\"", ""},
      {"1–2 — 3 − 4", "1-2 - 3 - 4", ""},
      {"e depois…", "e depois...", ""},
      {"São João 1º ½", "São João 1º ½", ""},  // Latin-1 already
      {"a\u2009b", "a b", ""},
      {"ok 😀 fim", nullptr, "😀"},
      {"€ 10", nullptr, "€"},
      {"Ωmega", nullptr, "Ω"},
  };
  for (const auto& c : cases) {
    std::string out, refused;
    const bool ok = utf8ToLatin1Plain(c.in, out, &refused);
    EXPECT_EQ(ok, c.plain != nullptr) << c.in;
    if (c.plain) {
      EXPECT_EQ(latin1ToUtf8(out), c.plain) << c.in;
      EXPECT_EQ(withPlainPunctuation(c.in), c.plain) << c.in;
      EXPECT_EQ(firstNonLatin1(c.in), "") << c.in;
    } else {
      EXPECT_EQ(refused, c.refused) << c.in;
      EXPECT_EQ(firstNonLatin1(c.in), c.refused) << c.in;
    }
  }
}

class Latin1Db : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectOptions o;
    o.database = test::freshEmbeddedDatabase();
    o.user = "SYSDBA";
    o.charset = "ISO8859_1";
    att = Attachment::open(o);
    att->execute("CREATE TABLE TEXTOS (ID INTEGER, T VARCHAR(60) CHARACTER SET ISO8859_1)");
  }
  std::string stored(int id) {
    return att->query("SELECT T FROM TEXTOS WHERE ID = " + std::to_string(id)).at(0, 0).asText();
  }
  std::unique_ptr<Attachment> att;
};

TEST_F(Latin1Db, StatementsAndValuesKeepWhatTheyCanAndRefuseTheRest) {
  // In a statement: a curly quote inside a quoted text stays part of it.
  att->execute("INSERT INTO TEXTOS VALUES (1, 'D’Ávila “o velho” – 1…')");
  EXPECT_EQ(stored(1), "D'Ávila \"o velho\" - 1...");
  // As a value.
  att->execute("INSERT INTO TEXTOS VALUES (2, ?)", {Value("‘Sé’ — ok")});
  EXPECT_EQ(stored(2), "'Sé' - ok");

  // Nothing Latin-1 holds; a curly quote where it would act as a quote.
  EXPECT_THROW(att->execute("INSERT INTO TEXTOS VALUES (3, 'riso 😀')"), DbError);
  EXPECT_THROW(att->execute("INSERT INTO TEXTOS VALUES (3, ’abc’)"), DbError);
  try {
    att->execute("INSERT INTO TEXTOS VALUES (3, ?)", {Value("riso 😀")});
    FAIL() << "stored";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("😀"), std::string::npos) << e.what();
  }
  EXPECT_EQ(att->query("SELECT COUNT(*) FROM TEXTOS WHERE ID = 3").at(0, 0).asInt(), 0);
  // Comments may hold anything.
  att->execute("INSERT INTO TEXTOS VALUES (4, 'x') -- comentário ’ 😀\n");
  EXPECT_EQ(stored(4), "x");
}

}  // namespace
}  // namespace ov::db
