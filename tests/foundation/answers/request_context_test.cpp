// The request context of live requests and request copies, the copy itself,
// and the accessors that read and write both alike.
#include "foundation/answers/request_context.h"

#include <gtest/gtest.h>

#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "foundation/process/system_security.h"

namespace ov {
namespace {

using TLibFunctionsDatabase::kVerifiedTokenSubject;

// An id of 0 leaves "index" out altogether, which stands for a verified token that names no user
// id. User and key are encoded here, while the tests expect them back in plain text.
Json subject(int id, const std::string& user = "maria", const std::string& key = "segredo") {
  Json s = Json::object();
  if (id != 0) s["index"] = std::to_string(id);
  s["user"] = TLibSystemSecurity::EncodeBase31(user);
  s["key"] = TLibSystemSecurity::EncodeBase31(key);
  return s;
}

// Entity code, last user id and token verifier are shared by the whole process, so each test sets
// them anew and TearDown puts them back.
class RequestContext : public ::testing::Test {
 protected:
  void SetUp() override {
    savedEntity_ = ServerConfig().EntityCode.load();
    // A value no test sends in a header, so 321 in a context can only be the server's fallback.
    ServerConfig().EntityCode = 321;
    // Building a context can change this value, so a user left by an earlier test must not pass
    // for the result of this one.
    LastRequestUserId = 0;
    // The server's verifier: only "Bearer good" (user 20) and "Bearer service"
    // (no user id of its own) pass.
    TLibFunctionsDatabase::SetTokenVerifier([](const std::string& auth) -> std::optional<Json> {
      if (auth == "Bearer good") return subject(20);
      if (auth == "Bearer service") return subject(0, "servico");
      return std::nullopt;
    });
  }
  void TearDown() override {
    TLibFunctionsDatabase::SetTokenVerifier(nullptr);
    ServerConfig().EntityCode = savedEntity_;
    LastRequestUserId = 0;
  }
  static web::Request request(std::vector<std::pair<std::string, std::string>> headers, std::string path = "/api/x") {
    web::Request r;
    r.method = "GET";
    r.path = std::move(path);
    for (auto& [k, v] : headers) r.headers.add(k, v);
    return r;
  }
  int32_t savedEntity_ = 0;
};

TEST_F(RequestContext, HeadersFillThePeriodEntityAndOrigin) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int32_t entidade, competencia, exercicio, origem;
    TAccessConnection access;
  };
  // A number that is missing, zero or not fully numeric counts as absent: "2024/05" gives 0, not
  // 2024. For the entity absent means the server's 321, for the origin it means 1. The access kind
  // is matched without regard to case.
  const Case cases[] = {
      {{{"entidade", "7"}, {"competencia", "5"}, {"exercicio", "2024"}, {"idsistemaorigem", "3"}}, 7, 5, 2024, 3, acWeb},
      {{}, 321, 0, 0, 1, acWeb},                                        // server's entity, origin 1
      {{{"entidade", "0"}, {"idsistemaorigem", "x"}}, 321, 0, 0, 1, acWeb},
      {{{"competencia", "2024/05"}, {"exercicio", "abc"}}, 321, 0, 0, 1, acWeb},
      {{{"AccessConnection", "ACINTRANET"}}, 321, 0, 0, 1, acIntranet},
      {{{"AccessConnection", "lan"}}, 321, 0, 0, 1, acWeb},             // neither kind: not intranet
  };
  for (const auto& c : cases) {
    auto r = request(c.headers);
    const auto ctx = getDadosCompetencia(RequestRef(r));
    EXPECT_EQ(ctx.Fentidade, c.entidade);
    EXPECT_EQ(ctx.Fcompetencia, c.competencia);
    EXPECT_EQ(ctx.Fexercicio, c.exercicio);
    EXPECT_EQ(ctx.FidSistemaOrigem, c.origem);
    EXPECT_EQ(ctx.FAccessConnection, c.access);
  }
}

// Even a valid entity and a good token are ignored for the path "/".
TEST_F(RequestContext, RootPathGivesTheEmptyContext) {
  auto r = request({{"entidade", "9"}, {"Authorization", "Bearer good"}}, "/");
  EXPECT_EQ(getDadosCompetencia(RequestRef(r)), TWqDadosCompetencia{});
}

TEST_F(RequestContext, IdentityComesOnlyFromAVerifiedToken) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    bool storedSubject;
    int32_t id;
    std::string user, token;
  };
  const Case cases[] = {
      // The token check already stored the verified user.
      {"stored", {{"Authorization", "Bearer whatever"}}, true, 20, "maria", "Bearer whatever"},
      // Not checked yet: the installed verifier decides.
      {"verifier", {{"Authorization", "Bearer good"}}, false, 20, "maria", "Bearer good"},
      // A caller's "idusuario" never overrides the token's own id.
      {"header loses", {{"Authorization", "Bearer good"}, {"idusuario", "15"}}, false, 20, "maria", "Bearer good"},
      // A verified token naming no user lets its caller name one.
      {"service", {{"Authorization", "Bearer service"}, {"idusuario", "15"}}, false, 15, "servico", "Bearer service"},
      // A token that does not verify carries no identity, nor does the header.
      {"forged", {{"Authorization", "Bearer forged"}, {"idusuario", "15"}}, false, 0, "", "Bearer forged"},
      {"basic", {{"Authorization", "Basic dXNlcjpwdw=="}, {"idusuario", "15"}}, false, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request(c.headers);
    // The verifier does not know "Bearer whatever", so maria can come from the stored subject
    // alone.
    if (c.storedSubject) r.storage().set(kVerifiedTokenSubject, subject(20));
    const auto ctx = getDadosCompetencia(RequestRef(r));
    EXPECT_EQ(ctx.Fidusuario, c.id);
    EXPECT_EQ(ctx.Fuser, c.user);
    EXPECT_EQ(ctx.Fkey, c.user.empty() ? "" : "segredo");
    // A bearer token that fails to verify is still reported as text, without a user; Basic
    // credentials are not taken as a token at all.
    EXPECT_EQ(ctx.Ftoken, c.token);
    // Later readers of the header see the id the context settled on.
    EXPECT_EQ(r.header("idusuario"), std::to_string(c.id));
  }
}

TEST_F(RequestContext, FirstBuildIsKeptForTheRequestAndLaterVerificationReachesIt) {
  auto r = request({{"entidade", "7"}});
  const auto first = getDadosCompetencia(RequestRef(r));
  // Changes the header after the context was built. The context must keep 7, so work within one
  // request does not switch entity halfway.
  TLibFunctions::setRequest(RequestRef(r), trHeader, "entidade", "8");
  EXPECT_EQ(getDadosCompetencia(RequestRef(r)).Fentidade, 7);
  EXPECT_EQ(first.Fidusuario, 0);

  // The token came in the query and the check, later in the chain, verified
  // it and wrote the Authorization header.
  r.storage().set(kVerifiedTokenSubject, subject(20));
  r.headers.set("Authorization", "Bearer good");
  // Only the identity is refreshed: user, id and token now come from the verified subject, while
  // the entity stays at the 7 of the first build.
  const auto after = getDadosCompetencia(RequestRef(r));
  EXPECT_EQ(after.Fidusuario, 20);
  EXPECT_EQ(after.Fuser, "maria");
  EXPECT_EQ(after.Ftoken, "Bearer good");
  EXPECT_EQ(after.Fentidade, 7);
  EXPECT_EQ(r.header("idusuario"), "20");
}

TEST_F(RequestContext, CopyOutlivesItsRequestAndAnswersTheSameContext) {
  std::unique_ptr<TRequestContent> copy;
  TWqDadosCompetencia live;
  {
    web::Request r = request({{"Authorization", "Bearer good"},
                              {"Entidade", "7"},
                              {"competencia", "5"},
                              {"exercicio", "2024"},
                              {"idsistemaorigem", "3"},
                              {"AccessConnection", "acIntranet"},
                              {"Content-Type", "application/json"}});
    r.method = "POST";
    r.query.add("orderBy", "nome");
    r.params["Id"] = "42";
    r.body = "{ \"a\" : [1, 2],\n \"b\" : \"x/y\" }";
    r.remoteAddress = "10.1.2.3";
    // Taken while the request lives, to be compared with what the copy answers alone.
    live = getDadosCompetencia(RequestRef(r));
    copy = newRequestContent(&r);
    EXPECT_EQ(copy->FRequestReference, &r);
    // Until this call the copy points at the request; without it the pointer would dangle after
    // the block.
    copy->DetachRequest();
  }
  EXPECT_EQ(getDadosCompetencia(RequestRef(*copy)), live);
  EXPECT_EQ(copy->FMethod, "POST");
  EXPECT_EQ(copy->FRota, "/api/x");
  EXPECT_EQ(copy->FPathInfo, "/api/x");
  EXPECT_EQ(copy->FClienteIP, "10.1.2.3");
  // JSON is stored compactly: blanks and line breaks outside strings go, and the slash in "x/y" is
  // not escaped.
  EXPECT_EQ(copy->Fbody, R"({"a":[1,2],"b":"x/y"})");
  // The copy stores its keys in lower case: "orderBy" is found as "orderby", and "Id" below as
  // "id".
  EXPECT_EQ(copy->Fquery.count("orderby"), 1u);
  EXPECT_EQ(copy->Fparams.at("id"), "42");
  std::string v;
  EXPECT_TRUE(TLibFunctions::getRequest(RequestRef(*copy), trHeader, "entidade", v));
  EXPECT_EQ(v, "7");
  // Building the copy's context recorded its user for readers without a request.
  EXPECT_EQ(LastRequestUserId.load(), 20);
}

TEST_F(RequestContext, BackgroundWorkCarriesItsOwnUser) {
  TRequestContent mine;
  // A copy finds its keys by exact spelling, so a header written into it by hand must be in lower
  // case.
  mine.Fheader["authorization"] = "Bearer good";
  TRequestContent other;
  other.Fheader["authorization"] = "Bearer service";
  other.Fheader["idusuario"] = "99";
  EXPECT_EQ(RequestUserId(RequestRef(mine)), 20);
  // The service token verifies but names no id, so the copy's own idusuario header supplies 99.
  EXPECT_EQ(RequestUserId(RequestRef(other)), 99);
  // Whichever copy was read last does not change what mine answers.
  EXPECT_EQ(RequestUserId(RequestRef(mine)), 20);
  // Without any request the answer falls back to the last user recorded in the process.
  EXPECT_EQ(RequestUserId(RequestRef()), LastRequestUserId.load());
}

TEST_F(RequestContext, CopyKeepsBodiesAsTheyCame) {
  struct Case {
    std::string contentType, body, expected;
  };
  const std::string form = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\n"
                           "data\r\n--XyZ\r\nContent-Disposition: form-data; name=\"nome\"\r\n\r\n"
                           "Jo\"ao\\\r\n--XyZ--\r\n";
  // The body's content decides, not its declared type: " [1, 2] " is compacted although it is
  // called text/plain, and text that does not parse stays untouched. Of a multipart form the plain
  // field is kept as name=value and the file part is left out; a form without fields gives an
  // empty body.
  const Case cases[] = {
      {"text/plain", "not json {", "not json {"},
      {"text/plain", " [1, 2] ", "[1,2]"},
      // The form field goes in as a JSON string: a quote cannot break it.
      {"multipart/form-data; boundary=XyZ", form,
       Json{{"contentType", "multiPartForm"}, {"content", "nome=Jo\"ao\\"}}.dump()},
      {"multipart/form-data; boundary=XyZ", "--XyZ--\r\n", ""},
  };
  for (const auto& c : cases) {
    web::Request r = request({{"Content-Type", c.contentType}});
    r.body = c.body;
    EXPECT_EQ(newRequestContent(&r)->Fbody, c.expected) << c.body;
  }
}

TEST_F(RequestContext, AccessorsReadAndWriteLiveRequestsAndCopiesAlike) {
  web::Request live = request({{"Content-Type", "x"}});
  live.query.add("a", "1");
  live.params["p"] = "2";
  TRequestContent copy;
  // The same steps run on a live request and on a copy, so a difference between the two shows up
  // as a failure for one of them.
  for (RequestRef ref : {RequestRef(live), RequestRef(copy)}) {
    for (TTypeRequest t : {trQuery, trHeader, trParams}) {
      std::string v = "stale";
      TLibFunctions::setRequest(ref, t, "k", "v1");
      // The second write must replace the first. If it were added as another value, the read could
      // still find "v1".
      TLibFunctions::setRequest(ref, t, "k", "v2");
      EXPECT_TRUE(TLibFunctions::getRequest(ref, t, "k", v));
      EXPECT_EQ(v, "v2");
      TLibFunctions::clearRequest(ref, t);
      EXPECT_FALSE(TLF::getRequest(ref, t, "k", v));
      // A failed read empties the output, so a caller that ignores the result does not go on with
      // an old value.
      EXPECT_EQ(v, "");
    }
  }
  // The "a" put in beforehand is gone too: clearing removes all entries of that kind, not just
  // those written through the accessor.
  EXPECT_TRUE(live.query.empty());
  std::string v;
  // A reference to no request at all reads as not found.
  EXPECT_FALSE(TLibFunctions::getRequest(RequestRef(), trHeader, "k", v));
}

TEST_F(RequestContext, LiveHeadersIgnoreCaseCopyKeysAreExact) {
  web::Request live = request({{"Content-Type", "x"}});
  std::string v;
  EXPECT_TRUE(TLibFunctions::getRequest(RequestRef(live), trHeader, "content-type", v));
  auto copy = newRequestContent(&live);
  EXPECT_TRUE(TLibFunctions::getRequest(RequestRef(*copy), trHeader, "content-type", v));
  // The copy holds the name in lower case and compares exactly, so the spelling the client sent no
  // longer matches.
  EXPECT_FALSE(TLibFunctions::getRequest(RequestRef(*copy), trHeader, "Content-Type", v));
}

TEST_F(RequestContext, DictionaryTextIsJsonWithSecretsMasked) {
  TRequestValue h{{"authorization", "Bearer abc.def.ghi"}, {"x", "a\"b"}};
  // Parsing the text back proves that the quote inside a"b was escaped.
  EXPECT_EQ(Json::parse(ToJsonString(&h)), Json({{"authorization", "***"}, {"x", "a\"b"}}));
  TRequestValue empty;
  // An empty dictionary gives empty text, not "{}", and a null pointer is accepted with the same
  // result.
  EXPECT_EQ(ToJsonString(&empty), "");
  EXPECT_EQ(ToJsonString(nullptr), "");
}

}  // namespace
}  // namespace ov
