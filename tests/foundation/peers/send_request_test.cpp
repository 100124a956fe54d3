/*
 * Exercises the HTTP senders against a local fake peer that records each request, so the tests
 * compare what was really sent as well as what came back. A TRecSendRequest carries the call: its
 * lists of headers, query and parameters are emptied by sending, while its texts stay. sendRequest
 * returns an HTTP error status as an answer and raises when the transport fails or the address is
 * unusable; SendRequestMultiPart, used for uploads and downloads, answers an unusable address with
 * status 0 instead. get takes the same record and loads the JSON data of the answer into a table.
 */
#include "foundation/peers/send_request.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/process/settings.h"
#include "tests/support/fake_peer.h"
#include "tests/support/test_certs.h"

using namespace ov;
using namespace ov::test;
namespace fs = std::filesystem;

namespace {

TEST(SendRequest, AddressJoining) {
  struct Case {
    std::string base, ep;
    bool slash;
    std::string url;
  };
  // Base and end point meet with one slash, whichever side brings it: a/ and /b give a/b. The flag
  // alone decides the last slash, adding it (a becomes a/) or taking it away (a and b/ give a/b),
  // and an end point of just / does not double it.
  const Case cases[] = {
      {"a/", "/b", true, "a/b/"},  {"a/", "/b", false, "a/b"}, {"a", "", true, "a/"},
      {"a", "", false, "a"},       {"a", "b/", false, "a/b"},  {"a", "/", true, "a/"},
      {"a", "x/y?k=1", false, "a/x/y?k=1"},
  };
  for (const auto& c : cases) {
    TRecSendRequest r;
    r.BaseURL = c.base;
    r.EndPoint = c.ep;
    r.TerminarComBarra = c.slash;
    EXPECT_EQ(TLibFunctions::joinRequestUrl(r), c.url) << c.base << " + " << c.ep;
  }
}

// Only the address is filled in, so the values checked are the defaults. The content type goes out
// even on a GET without a body, while Authorization is left out altogether when there is no token,
// not sent empty.
TEST(SendRequest, NewRecordSendsGetWithTheDefaults) {
  FakePeer peer;
  TRecSendRequest r;
  r.BaseURL = peer.baseUrl();
  auto res = TLibFunctions::sendRequest(r);
  EXPECT_EQ(res.StatusCode, 200);
  auto q = peer.requests().at(0);
  EXPECT_EQ(q.method, "GET");
  EXPECT_EQ(q.target, "/");
  EXPECT_EQ(q.header("Accept"), "*/*");
  EXPECT_EQ(q.header("Content-Type"), "application/json");
  EXPECT_EQ(q.header("Accept-Encoding"), "gzip");
  EXPECT_FALSE(q.hasHeader("Authorization"));
}

TEST(SendRequest, HeadersQueryTokenAndBodyGoOutAsWritten) {
  FakePeer peer;
  peer.setDefault(PeerReply{201, {{"X-Reply", "yes"}}, R"({"ok":1})"});
  TRecSendRequest r;
  r.TipoRequisicao = TTipoRequisicao::trPost;
  // Both the base and the end point bring a slash here; the target still has just one between
  // them.
  r.BaseURL = peer.baseUrl() + "/";
  r.EndPoint = "/svc/op";
  r.TerminarComBarra = false;
  r.Token = "Bearer abc.def";
  r.Body = R"({"a":1})";
  r.ContentType = "text/plain";
  r.Accept = "application/json";
  // The two values travel as the headers sistema and server, beside the ones pushed by hand.
  r.setHeaderServer("4", "srv");
  // A line break inside a value would start a header of its own. The CR and LF are dropped and the
  // rest is kept, so the peer sees the single value vX-Evil: 1 and no X-Evil header.
  r.getHeader().push_back("x-inject=v\r\nX-Evil: 1");
  r.getQuery().push_back("x=1");
  r.getQuery().push_back("y=2");
  auto res = TLibFunctions::sendRequest(r);
  auto q = peer.requests().at(0);
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, "/svc/op?x=1&y=2");
  EXPECT_EQ(q.body, R"({"a":1})");
  EXPECT_EQ(q.header("Content-Type"), "text/plain");
  EXPECT_EQ(q.header("Accept"), "application/json");
  EXPECT_EQ(q.header("Authorization"), "Bearer abc.def");
  EXPECT_EQ(q.header("sistema"), "4");
  EXPECT_EQ(q.header("server"), "srv");
  EXPECT_EQ(q.header("x-inject"), "vX-Evil: 1");
  EXPECT_FALSE(q.hasHeader("X-Evil"));
  EXPECT_EQ(res.StatusCode, 201);
  EXPECT_EQ(res.Content, R"({"ok":1})");
  // Reply headers come back together in one text as name=value, hence a search and not a
  // comparison.
  EXPECT_NE(res.Headers.find("X-Reply=yes"), std::string::npos);
}

TEST(SendRequest, BasicAuthenticationAndFormParameters) {
  FakePeer peer;
  TRecSendRequest r;
  r.TipoRequisicao = TTipoRequisicao::trPost;
  r.BaseURL = peer.baseUrl();
  r.EndPoint = "token";
  r.BasicAutorization = true;
  r.BasicAutorizationUser = "user";
  r.BasicAutorizationPassWord = "p:w";
  // Parameters become the body and switch the content type to a form. Only the value is escaped
  // here: the blank turns into %20, while the = that parts name from value stays.
  r.getParams().push_back("grant_type=client credentials");
  TLibFunctions::sendRequest(r);
  auto q = peer.requests().at(0);
  EXPECT_EQ(q.header("Authorization"), "Basic dXNlcjpwOnc=");
  EXPECT_EQ(q.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(q.body, "grant_type=client%20credentials");
}

TEST(SendRequest, ErrorStatusIsAnAnswerAndListsAreEmptiedAfterEveryCall) {
  FakePeer peer;
  peer.setDefault(PeerReply{404, {}, "missing"});
  TRecSendRequest r;
  r.BaseURL = peer.baseUrl();
  r.Token = "t";
  r.Body = "b";
  r.getHeader().push_back("h=1");
  r.getQuery().push_back("q=1");
  auto res = TLibFunctions::sendRequest(r);
  EXPECT_EQ(res.StatusCode, 404);
  EXPECT_EQ(res.Content, "missing");
  EXPECT_EQ(r.headerList(), nullptr);
  EXPECT_EQ(r.queryList(), nullptr);
  EXPECT_EQ(r.paramsList(), nullptr);
  EXPECT_EQ(r.file(), nullptr);
  // The texts survive, so a caller can send the same record again after refilling just the lists.
  EXPECT_EQ(r.Token, "t");
  EXPECT_EQ(r.Body, "b");

  // A second call on the record starts with fresh lists.
  TLibFunctions::sendRequest(r);
  EXPECT_FALSE(peer.requests().at(1).hasHeader("h"));
  EXPECT_EQ(peer.requests().at(1).target, "/");

  // A transport failure raises, and still empties the lists.
  const std::string dead = peer.baseUrl();
  peer.stop();
  r.BaseURL = dead;
  r.getHeader().push_back("h=1");
  EXPECT_THROW(TLibFunctions::sendRequest(r), std::runtime_error);
  EXPECT_EQ(r.headerList(), nullptr);
}

TEST(SendRequest, AttachedFileIsUploadedAsMultipartForm) {
  FakePeer peer;
  peer.setDefault(PeerReply{201, {{"Location", "/files/9"}}, "stored"});
  TRecSendRequest r;
  r.TipoRequisicao = TTipoRequisicao::trPost;
  r.BaseURL = peer.baseUrl();
  r.EndPoint = "upload";
  // Blanks and folders are stripped, so the peer is told nota.pdf and learns nothing of the local
  // path.
  r.FileName = " ../../etc/nota.pdf ";
  // The length is given because the content has a zero byte: 4 + 1 + 5 = 10. Built from the bare
  // literal the string would end after %PDF, and the test would not show that binary content
  // survives.
  r.getFile() = std::string("%PDF\0bytes", 10);
  auto res = TLibFunctions::sendRequest(r);
  EXPECT_EQ(res.StatusCode, 201);
  EXPECT_EQ(res.Content, "stored");
  // After an upload Headers holds just the value of Location, not the name=value text that a plain
  // call returns.
  EXPECT_EQ(res.Headers, "/files/9");
  auto q = peer.requests().at(0);
  const std::string ct = q.header("Content-Type");
  ASSERT_EQ(ct.rfind("multipart/form-data; boundary=", 0), 0u) << ct;
  // The boundary is taken from the header because the body must use that very one. The check above
  // makes sure that the first = is the one in front of it.
  const std::string boundary = ct.substr(ct.find('=') + 1);
  // A blank line parts the headers of the part from its content, and the closing boundary carries
  // two more dashes. Searching for it all in one piece also proves that nothing slips in between
  // the content and the end.
  EXPECT_NE(q.body.find("--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"nota.pdf\"\r\n"
                        "Content-Type: multipart/form-data\r\n\r\n" + std::string("%PDF\0bytes", 10) + "\r\n--" +
                        boundary + "--\r\n"),
            std::string::npos);
  EXPECT_EQ(r.file(), nullptr);
}

TEST(SendRequest, DownloadWritesOnlyAPlainFileName) {
  FakePeer peer;
  peer.setDefault(PeerReply{200, {{"Content-Type", "application/octet-stream"}}, "installer-bytes"});
  const fs::path dir = fs::temp_directory_path() / ("ov_dl_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  TRecSendRequest r;
  r.TipoRequisicao = TTipoRequisicao::trDownload;
  r.BaseURL = peer.baseUrl();
  r.EndPoint = "files/setup.exe";
  r.TerminarComBarra = false;
  r.FilePath = dir.string();
  r.FileName = "setup.exe";
  // A download needs no form, hence the null pointer; the bytes of the answer land in FilePath
  // under FileName.
  auto res = TLibFunctions::SendRequestMultiPart(r, nullptr);
  EXPECT_EQ(res.StatusCode, 200);
  std::ifstream in(dir / "setup.exe");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "installer-bytes");

  // A name with a folder in it, the parent folder and an empty name are each answered with status
  // 0 and a text, without raising. The calls go through sendRequest, which shows that downloads
  // asked for there follow the same rule.
  for (const char* bad : {"../escape.exe", "sub/x.exe", "..", ""}) {
    r.FileName = bad;
    res = TLibFunctions::sendRequest(r);
    EXPECT_EQ(res.StatusCode, 0) << bad;
    EXPECT_NE(res.Content.find("Nome de arquivo"), std::string::npos) << bad;
  }
  EXPECT_FALSE(fs::exists(dir.parent_path() / "escape.exe"));
  // Still the one good download: the bad names were refused before a request was made, not after
  // the bytes had arrived.
  EXPECT_EQ(peer.requestCount(), 1u);
  fs::remove_all(dir);
}

TEST(SendRequest, HttpsTrustsTheConfiguredCaBundleOnly) {
  auto certs = makeTestCertificates();
  FakePeer peer(PeerTls{certs.certificatePem, certs.privateKeyPem});
  const fs::path ca = fs::temp_directory_path() / ("ov_ca_" + std::to_string(::getpid()) + ".pem");
  std::ofstream(ca) << certs.caPem;

  // Between the failing and the working call only OV_CABUNDLE changes, so it alone decides whether
  // the peer is accepted, and it takes effect without a restart.
  TRecSendRequest r;
  r.BaseURL = peer.baseUrlLocalhost();
  ::unsetenv("OV_CABUNDLE");
  EXPECT_THROW(TLibFunctions::sendRequest(r), std::runtime_error);

  ::setenv("OV_CABUNDLE", ca.c_str(), 1);
  r.BaseURL = peer.baseUrlLocalhost();
  EXPECT_EQ(TLibFunctions::sendRequest(r).StatusCode, 200);
  // The certificate names localhost and 127.0.0.1, not other names.
  ::unsetenv("OV_CABUNDLE");
  fs::remove(ca);
}

}  // namespace

namespace {

// Walks the table from the first row to the end and returns the named column as text, in row
// order. The cursor is left at the end, so a caller that reads on must call First again.
std::vector<std::string> column(TMemTable& t, const std::string& name) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName(name).asText());
  return out;
}

TEST(SendRequestGet, LoadsTheDataOfTheAnswer) {
  FakePeer peer;
  peer.on("/rows", PeerReply{200, {}, R"({"status":true,"data":{"rows":[{"nome":"ANA"},{"nome":"BIA"}]}})"});
  peer.on("/one", PeerReply{201, {}, R"({"data":{"nome":"CAIO","n":1}})"});
  peer.on("/array", PeerReply{200, {}, R"({"data":[{"nome":"DUDA"}]})"});
  // The first element describes the columns and is not a row, so the table ends up with EVA alone.
  peer.on("/typed", PeerReply{200, {}, R"({"status":true,"data":[{"fieldTypes":[{"field":"nome","type":"ftString","size":20,"requerid":0}]},{"nome":"EVA"}]})"});
  peer.on("/empty", PeerReply{200, {}, ""});
  peer.on("/fail", PeerReply{500, {}, "falhou"});
  struct Case {
    const char* path;
    std::vector<std::string> names;
  };
  for (const Case& c : {Case{"rows", {"ANA", "BIA"}}, Case{"one", {"CAIO"}}, Case{"array", {"DUDA"}}, Case{"typed", {"EVA"}}}) {
    TRecSendRequest r;
    r.BaseURL = peer.baseUrl();
    r.EndPoint = c.path;
    r.TerminarComBarra = false;
    TMemTable t;
    TLibFunctions::get(r, t);
    EXPECT_EQ(column(t, "nome"), c.names) << c.path;
  }
  TRecSendRequest r;
  r.BaseURL = peer.baseUrl();
  r.EndPoint = "empty";
  r.TerminarComBarra = false;
  // An empty answer is no error: nothing is loaded and the table stays without fields.
  TMemTable untouched;
  TLibFunctions::get(r, untouched);
  EXPECT_TRUE(untouched.Fields().empty());
  // Where sendRequest would return the 500 as an answer, get raises, and the body of the answer
  // becomes the message.
  r.EndPoint = "fail";
  try {
    TLibFunctions::get(r, untouched);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "falhou");
  }
}

}  // namespace

namespace {

// An address that names no host (or a port out of range) is refused before
// the end point is joined: nothing goes out, and the text does not repeat
// the address.
TEST(SendRequest, AddressesWithoutAHostAreRefusedBeforeAnythingIsSent) {
  const std::string refusal = "Endereço do serviço externo não configurado ou sem servidor (BaseURL)";
  FakePeer peer;
  const std::string port = std::to_string(peer.port());
  // Several of these use the port of the running peer. If a missing host or scheme were quietly
  // filled in, the request could arrive there and the count at the end would no longer be 0.
  const std::string bases[] = {"", "  ", "http://", "https://", "http://:" + port, "https://:443/",
                               "http://127.0.0.1:0", "http://127.0.0.1:99999", "127.0.0.1:" + port,
                               "ftp://127.0.0.1:" + port};
  for (const auto& base : bases) {
    SCOPED_TRACE(base);
    TRecSendRequest r;
    r.BaseURL = base;
    r.EndPoint = "/datasnap/rest/x";
    r.getHeader().push_back("h=1");
    try {
      TLibFunctions::sendRequest(r);
      // Does not leave the loop, so the remaining addresses are still tried.
      ADD_FAILURE() << "sent";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), refusal);
    }
    EXPECT_EQ(r.headerList(), nullptr);  // emptied as after any call

    // Uploads and downloads go through the other sender, which answers
    // instead of raising.
    for (auto kind : {TTipoRequisicao::trPost, TTipoRequisicao::trDownload}) {
      TRecSendRequest m;
      m.BaseURL = base;
      m.TipoRequisicao = kind;
      // A plain name, so the answer cannot be the refusal of a bad file name.
      m.FileName = "f.bin";
      const TRecResponse res = TLibFunctions::SendRequestMultiPart(m, nullptr);
      EXPECT_EQ(res.StatusCode, 0);
      EXPECT_EQ(res.Content, refusal);
    }
  }
  EXPECT_EQ(peer.requestCount(), 0u);
}

}  // namespace
