// Connection settings, database users and the statement rules of the
// connection layer (no database needed).
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdlib>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/process/server_config.h"
#include "foundation/process/system_security.h"
#include "platform/core/ascii.h"
#include "platform/web/request.h"

namespace ov {
namespace {

using namespace TLibFunctionsDatabase;

// Gives 40 lower-case hex digits, so the expected passwords below are computed apart from the code
// under test.
std::string sha1Hex(const std::string& s) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  static const char* hex = "0123456789abcdef";
  std::string r;
  for (unsigned char b : d) {
    // High half first: the byte 0xA3 becomes "a" and then "3".
    r += hex[b >> 4];
    r += hex[b & 15];
  }
  return r;
}

TEST(ExtractCommandLineDatabase, SplitsHostPortAndPath) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
    const char* path;
  };
  // Without a port the answer is 3050, and without a colon the host is 127.0.0.1. A single colon
  // always ends the host, so "C:\db\x.fdb" gives host "C"; a path with a drive letter therefore
  // needs a host before it, as in "srv:C:\db\x.fdb".
  const Case cases[] = {
      {"srv/3051:C:\\db\\x.fdb", "srv", "3051", "C:\\db\\x.fdb"},
      {"srv:C:\\db\\x.fdb", "srv", "3050", "C:\\db\\x.fdb"},
      {"x.fdb", "127.0.0.1", "3050", "x.fdb"},
      {"C:\\db\\x.fdb", "C", "3050", "\\db\\x.fdb"},
      {"srv/3051:/var/db/x.fdb", "srv", "3051", "/var/db/x.fdb"},
      {"a:b:c:d", "a:b", "3050", "c:d"},  // three or more ":" split at the second-to-last
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExtractCommandLineDatabase(c.text, cloHost), c.host);
    EXPECT_EQ(ExtractCommandLineDatabase(c.text, cloPort), c.port);
    EXPECT_EQ(ExtractCommandLineDatabase(c.text, cloPath), c.path);
  }
}

TEST(GetPassWordDatabase, DerivedOnFirebird3DefaultOnFirebird2AndGivenBySetting) {
  ::unsetenv("OV_DBADMINPASSWORD");
  ::unsetenv("OV_DBADMINSECRET");
  // With false as second argument the result is a fixed default; with true it is a SHA-1 of a
  // secret plus a suffix chosen by the number. 1 and 2 share a result, 3 and 4 do not, and 99 adds
  // no suffix.
  EXPECT_EQ(GetPassWordDatabase(4, false), "dbpw7Kq2z");
  EXPECT_EQ(GetPassWordDatabase(4, true), sha1Hex("OmbrialVorlaDeploymentSecretVORLA"));
  EXPECT_EQ(GetPassWordDatabase(1, true), GetPassWordDatabase(2, true));
  EXPECT_NE(GetPassWordDatabase(3, true), GetPassWordDatabase(4, true));
  EXPECT_EQ(GetPassWordDatabase(99, true), sha1Hex("OmbrialVorlaDeploymentSecret"));
  ::setenv("OV_DBADMINSECRET", "another secret of 28 chars..", 1);
  // The setting replaces the secret but not the suffix, which is still appended before hashing.
  EXPECT_EQ(GetPassWordDatabase(4, true), sha1Hex("another secret of 28 chars..VORLA"));
  ::setenv("OV_DBADMINPASSWORD", "given", 1);
  // A password given outright wins even while the secret is also set, and is returned unhashed.
  EXPECT_EQ(GetPassWordDatabase(4, true), "given");
  ::unsetenv("OV_DBADMINPASSWORD");
  ::unsetenv("OV_DBADMINSECRET");
}

// Gives its tests a known database location and a token verifier. Tests that depend on a server
// version set it themselves.
class ConnectionSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerConfig().DatabaseLocation = "srv/3051:C:\\db\\x.fdb";
    ServerConfig().UsePool = true;
    // A verifier that accepts exactly one token.
    SetTokenVerifier([](const std::string& authorization) -> std::optional<Json> {
      // Skips the seven characters of "Bearer " in whatever letter case. The text must be at least
      // that long, since substr throws beyond the end; "Bearer " alone leaves an empty token.
      if (authorization.substr(7) != "good.token") return std::nullopt;
      // User and key travel Base31-encoded, and index is text that arrives as the number 7 in
      // UserId.
      return Json{{"index", "7"},
                  {"user", TLibSystemSecurity::EncodeBase31("S4maria")},
                  {"key", TLibSystemSecurity::EncodeBase31("hash'pw")},
                  {"entCodigo", 1}};
    });
  }
  // The verifier and the version outlive the fixture object, so both are reset for the tests that
  // follow.
  void TearDown() override {
    SetTokenVerifier(nullptr);
    ServerConfig().FirebirdVersion = 2;
  }
};

// Whoever holds the signing key could name any user; the embedded engine
// checks no password. Only users the login issues get a connection.
TEST_F(ConnectionSettings, TokensNamingUsersTheLoginNeverIssuesGetNoConnection) {
  ServerConfig().FirebirdVersion = 3;
  struct Case {
    const char* user;
    bool issued;
  };
  // Accepted names start with S4, in either letter case, and go on after it: "S4" alone is
  // refused, as are "S3maria" and the empty name.
  const Case cases[] = {{"S4maria", true}, {"s4maria", true},  {"SYSDBA", false}, {"sysdba", false},
                        {"maria", false},  {"S4", false},      {"S3maria", false}, {"", false}};
  for (const auto& c : cases) {
    const Json subject{{"index", "7"},
                       {"user", TLibSystemSecurity::EncodeBase31(c.user)},
                       {"key", TLibSystemSecurity::EncodeBase31("pw")}};
    if (c.issued) {
      // Compared without regard to letter case, since the point here is that the user is accepted.
      EXPECT_EQ(upperAscii(LoadFileIniVerified(subject).UserName), upperAscii(c.user)) << c.user;
    } else {
      EXPECT_THROW(LoadFileIniVerified(subject), std::runtime_error) << c.user;
    }
  }
  // Through the verifier too.
  SetTokenVerifier([](const std::string&) -> std::optional<Json> {
    return Json{{"index", "1"}, {"user", TLibSystemSecurity::EncodeBase31("SYSDBA")}};
  });
  // A token the verifier accepts is still not enough; the rule on user names applies on this path
  // as well.
  EXPECT_THROW(LoadFileIni("Bearer forged"), std::runtime_error);
}

TEST_F(ConnectionSettings, VersionRulesDecideUserRoleAndCharacterSet) {
  struct Case {
    int version;
    const char* token;
    const char* user;
    const char* role;
    const char* charset;
    const char* library;
  };
  const std::string derived = GetPassWordDatabase(4, true);
  // Version 2 connects as the administrator even with a good token. From 3 on a good token decides
  // the user, and a header that is empty or not a bearer token gives the administrator. Version 4
  // differs from 3 and 5 in having no role or character set.
  const Case cases[] = {
      {2, "Bearer good.token", "SYSDBA", "", "", "fbclient2.dll"},
      {3, "Bearer good.token", "S4maria", "SUBADMIN", "ISO8859_1", "fbclient3.dll"},
      {5, "Bearer good.token", "S4maria", "SUBADMIN", "ISO8859_1", "fbclient5.dll"},
      {3, "", "SYSDBA", "", "ISO8859_1", "fbclient3.dll"},
      {3, "Basic abc", "SYSDBA", "", "ISO8859_1", "fbclient3.dll"},
      {4, "Bearer good.token", "S4maria", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.token);
    ServerConfig().FirebirdVersion = c.version;
    TConnectionParams p = LoadFileIni(c.token);
    EXPECT_EQ(p.UserName, c.user);
    EXPECT_EQ(p.Role, c.role);
    EXPECT_EQ(p.charSet, c.charset);
    // Compares the end of the path, whatever folder comes before it. The empty name in the version
    // 4 row matches any path.
    EXPECT_TRUE(p.PathVendorLib.ends_with(c.library));
    EXPECT_EQ(p.Host, "srv");
    EXPECT_EQ(p.Port, 3051);
    EXPECT_EQ(p.Database, "C:\\db\\x.fdb");
    EXPECT_EQ(p.Protocol, pcTcpIp);
    EXPECT_TRUE(p.usePool);
    // A token user connects with the decoded key and the token's index. The administrator gets the
    // fixed password on version 2 and the derived one on later versions.
    if (std::string(c.user) == "S4maria") {
      EXPECT_EQ(p.Password, "hash'pw");
      EXPECT_EQ(p.UserId, 7);
    } else if (c.version == 2) {
      EXPECT_EQ(p.Password, "dbpw7Kq2z");
    } else {
      EXPECT_EQ(p.Password, derived);
    }
  }
}

TEST_F(ConnectionSettings, ABearerTokenThatDoesNotVerifyIsRefusedNeverTheAdministrator) {
  ServerConfig().FirebirdVersion = 3;
  // Covers a wrong token, the scheme in other letter cases, and a scheme with nothing after it.
  // Falling back to the administrator, as for a header without a bearer token, would be wrong for
  // all of them.
  for (const char* token : {"Bearer forged.token", "bearer forged.token", "BEARER good", "Bearer "}) {
    SCOPED_TRACE(token);
    try {
      LoadFileIni(token);
      FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
      // Checks the text as well, so that some other runtime_error does not pass for the refusal.
      EXPECT_STREQ(e.what(), kInvalidToken);
    }
  }
  // The scheme word in any letter case is still a token, and verified.
  EXPECT_EQ(LoadFileIni("bearer good.token").UserName, "S4maria");
  // With no verifier installed, the token accepted just above must be refused too.
  SetTokenVerifier(nullptr);
  EXPECT_THROW(LoadFileIni("Bearer good.token"), std::runtime_error);
}

TEST_F(ConnectionSettings, AVerifiedSubjectNeedsNoHeader) {
  ServerConfig().FirebirdVersion = 3;
  Json subject{{"index", "12"},
               {"user", TLibSystemSecurity::EncodeBase31("S4JOSÉ#1")},
               {"key", TLibSystemSecurity::EncodeBase31("abc")}};
  // Takes an already verified subject, so no header is parsed and the fixture's verifier is not
  // needed to supply one.
  TConnectionParams p = LoadFileIniVerified(subject);
  EXPECT_EQ(p.UserName, "S4JOSE#1");  // accents cleaned; "#" stays for the user check
  EXPECT_EQ(p.UserId, 12);
  EXPECT_EQ(p.Password, "abc");
  EXPECT_FALSE(p.UserAtivo);
}

TEST_F(ConnectionSettings, ALocationWithoutHostOpensTheFileItself) {
  // With no colon there is no host part, so the protocol is local and the location is used whole
  // as the file name.
  ServerConfig().DatabaseLocation = "/var/lib/ombrial/demo.fdb";
  TConnectionParams p = LoadFileIni("");
  EXPECT_EQ(p.Protocol, pcLocal);
  EXPECT_EQ(p.Database, "/var/lib/ombrial/demo.fdb");
  // A port that is not a number is an error and does not fall back to 3050.
  ServerConfig().DatabaseLocation = "srv/abc:x.fdb";
  EXPECT_THROW(LoadFileIni(""), std::invalid_argument);
}

TEST(ConnectionRules, NullSentinelBecomesNullWhereStatementsAreRun) {
  using namespace TConnectionRules;
  // The decimal forms must be replaced as a whole; replacing just the integer part would leave
  // "null.00" behind.
  EXPECT_EQ(NullsForExecute("UPDATE T SET A = -987654321, B = -987654321.00, C = -987654321.0"),
            "UPDATE T SET A = null, B = null, C = null");
  EXPECT_EQ(NullsForDataSet("UPDATE T SET A = -987654321.00"), "UPDATE T SET A = null");
  // A select keeps the sentinel, here with leading blanks and in lower case, while the statement
  // below is changed although its RETURNING clause yields a row.
  EXPECT_EQ(NullsForDataSet("  select A FROM T WHERE B = -987654321"), "  select A FROM T WHERE B = -987654321");
  EXPECT_EQ(NullsForDataSet("UPDATE OR INSERT INTO T (A) VALUES (-987654321) MATCHING (A) RETURNING A"),
            "UPDATE OR INSERT INTO T (A) VALUES (null) MATCHING (A) RETURNING A");
}

TEST(ConnectionRules, OnlyPlainIdentifiersArePastedIntoUserStatements) {
  using TConnectionRules::IsPlainIdentifier;
  for (const char* ok : {"S4MARIA", "S4maria_2", "S4A$B", "A"}) EXPECT_TRUE(IsPlainIdentifier(ok)) << ok;
  // Covers a leading digit, blanks, quotes, other signs, an over-long name and a letter outside
  // ASCII. "S4#X" matters because the "#" survives the cleaning of user names and has to be
  // stopped here.
  for (const char* bad : {"", "4S", "S4 MARIA", "S4X; DROP TABLE T", "S4'X", "S4\"X", "S4#X", "S4-X",
                          "S4AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "S4JOSÉ"})
    EXPECT_FALSE(IsPlainIdentifier(bad)) << bad;
}

TEST(ConnectionRules, GrantBlockNamesTheUserInEveryGrant) {
  // The blanks and lower case are deliberate: the name must come out trimmed and in capitals, as
  // the texts below show. Those are matched exactly, spacing included.
  std::string block = TConnectionRules::GrantBlock(" s4maria ");
  EXPECT_TRUE(block.starts_with("EXECUTE BLOCK  AS DECLARE VARIABLE ITEM_NAME     DM_VC00100; "));
  EXPECT_TRUE(block.ends_with("---*/   END END "));
  EXPECT_NE(block.find("    IF ('S4MARIA' <> 'SYSDBA') THEN     BEGIN "), std::string::npos);
  // ITEM_NAME is joined on when the block runs, but the user's name is pasted into the text
  // beforehand, which is why it has to be a plain identifier.
  EXPECT_NE(block.find("'GRANT EXECUTE ON PROCEDURE  ' || TRIM(ITEM_NAME) || '  TO  S4MARIA'); "), std::string::npos);
  EXPECT_NE(block.find("'GRANT ALL ON ' || TRIM(ITEM_NAME) || '  TO   S4MARIA'); "), std::string::npos);
  EXPECT_NE(block.find("      EXECUTE STATEMENT(' GRANT ALL ON RDB$VIEW_RELATIONS TO  S4MARIA  WITH GRANT OPTION'); "),
            std::string::npos);
  size_t grants = 0;
  // The step by one after a hit keeps the next search from finding the same place again. Adding or
  // dropping a grant with this clause means changing the expected 32.
  for (size_t p = 0; (p = block.find("WITH GRANT OPTION", p)) != std::string::npos; ++p) ++grants;
  EXPECT_EQ(grants, 32u);
}

}  // namespace
}  // namespace ov
