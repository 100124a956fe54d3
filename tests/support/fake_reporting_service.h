#pragma once
// The state audit court's reporting service as tests need it, on a FakePeer
// (127.0.0.1, every call recorded):
//
//   ov::test::FakeReportingService esfinge;
//   options.settings = esfinge.settings();   // address, access code, password
//   esfinge.script("POST /servicosGerais/cancelarEnvioParcial", {{200, {}, "{}"}});
//   ... the server logs in (POST /autenticacao/login) and calls ...
//   esfinge.logins().size(), esfinge.callsTo("POST /servicosGerais/cancelarEnvioParcial")[0].header("AUTH_TOKEN")
//
// Login: with the expected "codigoAcesso" and "senha" headers and a
// "codigoUg", each login issues a new key "K1", "K2", ... for that unit and
// answers {"chave": key}; wrong credentials get 401. Scripted refusals are
// answered to the next logins, one each, before logins pass again.
// Every other call must carry "AUTH_TOKEN" with an issued, unrevoked key,
// and, when it names a unit (query "identificadorUnidadeGestora" or
// "codigoUg"), a key issued for that unit; otherwise it gets 401. A call
// that passes gets the next scripted answer of its end point ("METHOD
// /path", the path without query or final "/"); the last answer repeats.
// An end point without a script answers 404.
//
// The tax data submission's calls have names below (kPackageKey, kLot, ...).
// With numberLots(n), unscripted lots get the numbers n, n+1, ... and
// unscripted queries of an issued lot answer "PROCESSADO"; hold(endPoint)
// keeps that end point's answers (recorded calls included) until release.
#include <atomic>
#include <deque>
#include <memory>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fake_peer.h"

namespace ov::test {

class FakeReportingService {
 public:
  static constexpr const char* kPackageKey = "GET /v2/tributario/iniciarEnvio";
  static constexpr const char* kLot = "POST /v2/tributario/enviarParcialLote";
  static constexpr const char* kLotQueryPrefix = "GET /v2/tributario/consultarPorNumeroLote/";
  static constexpr const char* kFinish = "POST /v2/tributario/finalizarEnvio";
  static constexpr const char* kCancelPackage = "POST /servicosGerais/cancelarEnvioParcial";
  static constexpr const char* kCancelRemittance = "POST /servicosGerais/cancelarPorCodigoRegistroInformacao";

  FakeReportingService();

  // A refusal with the service's JSON error object.
  static PeerReply refusal(int status, const Json& error) { return PeerReply{status, {}, error.dump()}; }
  // Issued keys are the prefix and a serial ("K1", "K2", ... by default).
  void setKeyPrefix(std::string prefix);
  void numberLots(long long first);
  void hold(const std::string& endPoint);
  void release(const std::string& endPoint);

  std::string baseUrl() const { return peer_.baseUrl(); }
  const std::string& accessCode() const { return accessCode_; }
  const std::string& password() const { return password_; }
  // The settings that point a server at this service, for both environments.
  std::map<std::string, std::string> settings() const;

  void refuseLogins(std::vector<PeerReply> replies);
  // Keys issued so far are refused from now on (the service's own expiry).
  void revokeKeys();
  void script(const std::string& endPoint, std::vector<PeerReply> answers);
  // The answers to the queries of one lot ("consultarPorNumeroLote"), in order.
  void scriptLot(long long lote, std::vector<PeerReply> answers) {
    script("GET /v2/tributario/consultarPorNumeroLote/" + std::to_string(lote), std::move(answers));
  }

  // Every call in arrival order, logins included.
  std::vector<RecordedRequest> calls() const { return peer_.requests(); }
  std::vector<RecordedRequest> logins() const { return callsTo("POST /autenticacao/login"); }
  std::vector<RecordedRequest> callsTo(const std::string& endPoint) const;
  void clearCalls() { peer_.clearRequests(); }
  // The unit a key was issued for; empty when it was never issued.
  std::string unitOfKey(const std::string& key) const;

  // A query parameter of a recorded call, decoded; empty when absent.
  static std::string queryValue(const RecordedRequest& call, const std::string& name);
  // "METHOD /path" without query or final "/".
  static std::string endPointOf(const RecordedRequest& call);

  FakePeer& peer() { return peer_; }

 private:
  PeerReply answer(const RecordedRequest& call);
  PeerReply login(const RecordedRequest& call);

  std::string accessCode_ = "12345678000190";
  std::string password_ = "S3nh@Tce";
  mutable std::mutex mutex_;
  int issued_ = 0;
  std::string keyPrefix_ = "K";
  long long nextLot_ = 0;  // 0: lots are not numbered
  std::set<long long> lots_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> held_;
  std::map<std::string, std::string> keyUnits_;  // issued key -> unit
  std::set<std::string> revoked_;
  std::deque<PeerReply> loginRefusals_;
  std::map<std::string, std::deque<PeerReply>> scripts_;
  FakePeer peer_;  // last: it may call back while the members above live
};

}  // namespace ov::test
