// The senders kept for the suite's other HTTP client, against a service held
// to its contract: methods, paths, headers and bodies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "foundation/peers/send_request.h"
#include "tests/support/fake_peer.h"
#include "tests/support/test_certs.h"

using namespace ov;
using namespace ov::test;
namespace fs = std::filesystem;

namespace {

// A small records service: JSON bodies on "/itens", forms on "/cadastro".
ServiceContract recordsService() {
  // Each row gives the method, path, query names, headers, content type and body checks. The form
  // values hold a blank, an ampersand, an equals sign and a non-ASCII letter, so a sender that
  // left them unescaped would deliver other fields than the ones checked for.
  return ServiceContract{
      "records service",
      {
          {"GET", "/api/itens", {"ativo"}, {bearer(), required("X-Unidade")}, "", {}},
          {"POST", "/api/itens", {}, {bearer(), required("X-Unidade")}, "application/json", {jsonObjectWith({"nome"})}},
          {"PUT", "/api/itens/:id", {}, {bearer()}, "application/json", {jsonObjectWith({"nome"})}},
          {"PATCH", "/api/itens/:id", {}, {bearer()}, "application/json", {jsonObjectWith({"nome"})}},
          {"DELETE", "/api/itens/:id", {}, {bearer()}, "", {}},
          {"GET", "/api/cadastro", {}, {basic()}, "", {}},
          {"POST", "/api/cadastro", {}, {basic()}, "application/x-www-form-urlencoded",
           {formWith({{"nome", "José & Cia"}, {"doc", "12=34"}})}},
          {"PUT", "/api/cadastro", {}, {basic()}, "application/x-www-form-urlencoded",
           {formWith({{"nome", "José & Cia"}, {"doc", "12=34"}})}},
          {"PATCH", "/api/cadastro", {}, {basic()}, "application/x-www-form-urlencoded",
           {formWith({{"nome", "José & Cia"}, {"doc", "12=34"}})}},
      }};
}

// Fills a record anew for each call, because sending empties the header list and a reused record
// would go out without X-Unidade. The JSON body is set whatever the method, which lets a test see
// that GET and DELETE leave it out.
TRecSendRequest itens(const FakePeer& peer, TTipoRequisicao method, const std::string& endPoint) {
  TRecSendRequest r;
  r.TipoRequisicao = method;
  r.BaseURL = peer.baseUrl();
  r.EndPoint = endPoint;
  r.TerminarComBarra = false;
  r.Token = "Bearer t0k3n";
  r.Body = R"({"nome":"Ana"})";
  r.getHeader().push_back("X-Unidade=7");
  return r;
}

TEST(SendRequestIndy, EachMethodSendsWhatTheServiceTakes) {
  FakePeer peer(recordsService());
  struct Case {
    TTipoRequisicao method;
    const char* name;
    std::string endPoint, target;
    bool body;
  };
  // End points with and without the leading slash both give one slash after the base address, and
  // the query is appended for each of the five methods, not just for GET.
  const Case cases[] = {
      {TTipoRequisicao::trGet, "GET", "/api/itens", "/api/itens?ativo=S", false},
      {TTipoRequisicao::trPost, "POST", "/api/itens", "/api/itens?ativo=S", true},
      {TTipoRequisicao::trPut, "PUT", "api/itens/9", "/api/itens/9?ativo=S", true},
      {TTipoRequisicao::trPatch, "PATCH", "api/itens/9", "/api/itens/9?ativo=S", true},
      {TTipoRequisicao::trDelete, "DELETE", "api/itens/9", "/api/itens/9?ativo=S", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer keeps its requests from one case to the next; without this the count of 1 and at(0)
    // below would refer to earlier ones.
    peer.clearRequests();
    TRecSendRequest r = itens(peer, c.method, c.endPoint);
    r.getQuery().push_back("ativo=S");
    const TRecResponse res = TLibFunctions::sendRequestIndy(r);
    EXPECT_EQ(res.StatusCode, 200) << res.Content;
    // Fatal, unlike the checks around it: at(0) on an empty list would throw and hide the real
    // cause.
    ASSERT_EQ(peer.requestCount(), 1u);
    const RecordedRequest q = peer.requests().at(0);
    EXPECT_EQ(q.method, c.name);
    EXPECT_EQ(q.target, c.target);
    // The record sets no content type, so the default goes out with the charset added, even for
    // the methods that send no body.
    EXPECT_EQ(q.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(q.header("Accept"), "*/*");
    EXPECT_EQ(q.header("Authorization"), "Bearer t0k3n");
    EXPECT_EQ(q.header("X-Unidade"), "7");
    EXPECT_EQ(q.body, c.body ? R"({"nome":"Ana"})" : "");
    // Emptied as after any call; the texts stay.
    EXPECT_EQ(r.headerList(), nullptr);
    EXPECT_EQ(r.queryList(), nullptr);
    EXPECT_EQ(r.Body, R"({"nome":"Ana"})");
  }
}

TEST(SendRequestIndy, ErrorStatusAndFailures) {
  FakePeer peer(recordsService());
  // A canned reply for this method and path takes the place of the contract's answer. The 409 is
  // still an answer: status and body come back and nothing is raised.
  peer.on("DELETE /api/itens/3", PeerReply{409, {}, R"({"message":"em uso"})"});
  TRecSendRequest r = itens(peer, TTipoRequisicao::trDelete, "api/itens/3");
  const TRecResponse res = TLibFunctions::sendRequestIndy(r);
  EXPECT_EQ(res.StatusCode, 409);
  EXPECT_EQ(res.Content, R"({"message":"em uso"})");

  // A caller's own content type and charset go as written.
  r = itens(peer, TTipoRequisicao::trPost, "api/itens");
  r.ContentType = "application/json; charset=ISO-8859-1";
  TLibFunctions::sendRequestIndy(r);
  EXPECT_EQ(peer.requests().back().header("Content-Type"), "application/json; charset=ISO-8859-1");

  // A file attached to the record is not this sender's to send; a download
  // is refused, a dead address raises; the lists are emptied either way.
  r = itens(peer, TTipoRequisicao::trPost, "api/itens");
  r.getFile() = "arquivo";
  TLibFunctions::sendRequestIndy(r);
  EXPECT_EQ(peer.requests().back().body, R"({"nome":"Ana"})");
  EXPECT_EQ(r.file(), nullptr);
  // Taken before the refused download and the dead address and compared at the end, to show that
  // neither one reached the peer.
  const size_t sent = peer.requestCount();
  r = itens(peer, TTipoRequisicao::trDownload, "api/itens");
  r.FileName = "x.bin";
  EXPECT_THROW(TLibFunctions::sendRequestIndy(r), std::runtime_error);
  EXPECT_EQ(r.headerList(), nullptr);
  r = itens(peer, TTipoRequisicao::trGet, "api/itens");
  r.BaseURL = deadAddress();
  EXPECT_THROW(TLibFunctions::sendRequestIndy(r), std::runtime_error);
  EXPECT_EQ(r.headerList(), nullptr);
  EXPECT_EQ(peer.requestCount(), sent);
}

// Below 1 ms the time-out is 5000 ms, never "no limit".
TEST(SendRequestIndy, TimeOutBelowOneIsFiveSeconds) {
  // The reply is held back 5600 ms, so a limit of 5000 ms ends the call first and raises. Were -1
  // taken as no limit, the reply would come 600 ms later and nothing would be thrown. The test
  // therefore needs about five seconds to run.
  FakePeer peer;
  peer.setDefault(PeerReply{200, {}, "{}", std::chrono::milliseconds(5600)});
  TRecSendRequest r;
  r.BaseURL = peer.baseUrl();
  r.TimeOut = -1;
  EXPECT_THROW(TLibFunctions::sendRequestIndy(r), std::runtime_error);
}

TEST(SendRequestIndyMultiPart, TheFormGoesUrlEncodedOnPostPutAndPatch) {
  FakePeer peer(recordsService());
  // One form serves all four calls, so the sender has to leave its parts in place or the later
  // bodies would come out empty. In a part the first field is the name and the last the value.
  TMultipartForm form = newMultipartForm();
  form.parts.push_back({"nome", "", "", "José & Cia"});
  form.parts.push_back({"doc", "", "", "12=34"});
  struct Case {
    TTipoRequisicao method;
    const char* name;
    bool body;
  };
  // GET sends no body even though a form is passed, but its content type still says form.
  for (const Case& c : {Case{TTipoRequisicao::trPost, "POST", true}, Case{TTipoRequisicao::trPut, "PUT", true},
                        Case{TTipoRequisicao::trPatch, "PATCH", true}, Case{TTipoRequisicao::trGet, "GET", false}}) {
    SCOPED_TRACE(c.name);
    peer.clearRequests();
    TRecSendRequest r;
    r.TipoRequisicao = c.method;
    r.BaseURL = peer.baseUrl();
    r.EndPoint = "api/cadastro";
    r.TerminarComBarra = false;
    r.BasicAutorization = true;
    r.BasicAutorizationUser = "user";
    r.BasicAutorizationPassWord = "p:w";
    const TRecResponse res = TLibFunctions::sendRequestIndyMultiPart(r, &form);
    EXPECT_EQ(res.StatusCode, 200) << res.Content;
    ASSERT_EQ(peer.requestCount(), 1u);
    const RecordedRequest q = peer.requests().at(0);
    EXPECT_EQ(q.method, c.name);
    // Base64 of user:p:w. The colon in the password needs no escape, since in Basic authentication
    // the user name ends at the first colon.
    EXPECT_EQ(q.header("Authorization"), "Basic dXNlcjpwOnc=");
    EXPECT_EQ(q.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    // Escaping works on the UTF-8 bytes: é becomes %C3%A9, the blank %20 rather than a plus sign,
    // & becomes %26 and = becomes %3D. Only the separators between names and values stay bare.
    EXPECT_EQ(q.body, c.body ? "nome=Jos%C3%A9%20%26%20Cia&doc=12%3D34" : "");
  }
}

// The peer is verified as the host it is reached at (TLS 1.2 or later, the
// certificate checked); Host may only name that same host.
TEST(SendRequestIndy, HttpsChecksThePeerAndHostNamesOnlyItsOwnHost) {
  auto certs = makeTestCertificates();
  FakePeer peer(PeerTls{certs.certificatePem, certs.privateKeyPem});
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  const fs::path ca = fs::temp_directory_path() / ("ov_indy_ca_" + std::to_string(::getpid()) + ".pem");
  // The temporary stream closes at the end of the statement, so the certificate is complete on
  // disk before OV_CABUNDLE points at it.
  std::ofstream(ca) << certs.caPem;
  TRecSendRequest r;
  r.BaseURL = peer.baseUrlLocalhost();
  ::unsetenv("OV_CABUNDLE");
  // Without the bundle the test authority is unknown and the call fails. This shows that the 200
  // further down comes from the bundle and not from a check left out.
  EXPECT_THROW(TLibFunctions::sendRequestIndy(r), std::runtime_error);

  ::setenv("OV_CABUNDLE", ca.c_str(), 1);
  // An empty Host leaves the name to the address. Case and a final dot make no difference in a DNS
  // name, so LOCALHOST. still counts as localhost.
  for (const char* own : {"", "localhost", "LOCALHOST."}) {
    r.Host = own;
    EXPECT_EQ(TLibFunctions::sendRequestIndy(r).StatusCode, 200) << own;
  }
  const size_t sent = peer.requestCount();
  for (const char* other : {"outro.exemplo", "127.0.0.1"}) {
    r.Host = other;
    try {
      TLibFunctions::sendRequestIndy(r);
      ADD_FAILURE() << other << " sent";
    } catch (const std::runtime_error& e) {
      // The exact text matters, because a failed certificate check also raises a runtime_error and
      // would otherwise pass for this refusal.
      EXPECT_STREQ(e.what(), "O nome TLS (Host) não é o servidor do endereço (BaseURL)");
    }
  }
  // The count has not moved, so the refusal came before a request went out.
  EXPECT_EQ(peer.requestCount(), sent);
  ::unsetenv("OV_CABUNDLE");
  fs::remove(ca);

  // Over plain HTTP there is no TLS name to check.
  FakePeer plain;
  TRecSendRequest p;
  p.BaseURL = plain.baseUrl();
  p.Host = "outro.exemplo";
  EXPECT_EQ(TLibFunctions::sendRequestIndy(p).StatusCode, 200);
}

}  // namespace
