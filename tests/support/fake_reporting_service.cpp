/*
 * Decides the answer to each call from state that tests script through the setters, all of it
 * under one mutex. A login turns the access code, password and unit into a numbered key; later
 * calls are checked against that key and its unit before any answer is chosen. A script wins over
 * the automatic lot answers, and an end point with neither gets 404. The chosen answer may then be
 * held back until the test releases it.
 */
#include "tests/support/fake_reporting_service.h"

#include <cstdlib>
#include <string_view>

#include "platform/web/url_codec.h"
#include "tests/support/contracts.h"

namespace ov::test {
namespace {

PeerReply unauthorized(const std::string& message) { return PeerReply{401, {}, Json{{"mensagem", message}}.dump()}; }

}  // namespace

FakeReportingService::FakeReportingService() {
  peer_.holdTo(contracts::reportingService());
  // The handler keeps `this`, so the object must stay at its address while the peer runs.
  peer_.setDefault([this](const RecordedRequest& call) { return answer(call); });
}

std::map<std::string, std::string> FakeReportingService::settings() const {
  return {{"ReportingServiceAddress", baseUrl()},
          {"ReportingServiceTestAddress", baseUrl()},
          {"ReportingServiceAccessCode", accessCode_},
          {"ReportingServicePassword", password_}};
}

void FakeReportingService::refuseLogins(std::vector<PeerReply> replies) {
  std::lock_guard lock(mutex_);
  // Replaces refusals still waiting; an empty list lets logins pass again.
  loginRefusals_.assign(replies.begin(), replies.end());
}

void FakeReportingService::revokeKeys() {
  std::lock_guard lock(mutex_);
  // The keys stay in keyUnits_, so unitOfKey still knows them. The serial runs on: after K1 and K2
  // are revoked, the next login gets K3, which is not in the set.
  for (const auto& [key, unit] : keyUnits_) revoked_.insert(key);
}

void FakeReportingService::script(const std::string& endPoint, std::vector<PeerReply> answers) {
  std::lock_guard lock(mutex_);
  // Replaces what was left of an earlier script; an empty list makes the end point count as
  // unscripted.
  scripts_[endPoint].assign(answers.begin(), answers.end());
}

void FakeReportingService::setKeyPrefix(std::string prefix) {
  std::lock_guard lock(mutex_);
  keyPrefix_ = std::move(prefix);
}

void FakeReportingService::numberLots(long long first) {
  std::lock_guard lock(mutex_);
  // Zero or less turns numbering off. Lots already issued stay in lots_.
  nextLot_ = first;
}

void FakeReportingService::hold(const std::string& endPoint) {
  std::lock_guard lock(mutex_);
  // The flag is reused once made, because replies already waiting share it; a new one would cut
  // them off from release().
  auto& flag = held_[endPoint];
  if (!flag) flag = std::make_shared<std::atomic<bool>>(false);
  flag->store(true);
}

void FakeReportingService::release(const std::string& endPoint) {
  std::lock_guard lock(mutex_);
  if (auto it = held_.find(endPoint); it != held_.end()) it->second->store(false);
}

std::vector<RecordedRequest> FakeReportingService::callsTo(const std::string& endPoint) const {
  std::vector<RecordedRequest> out;
  for (auto& c : peer_.requests())
    if (endPointOf(c) == endPoint) out.push_back(c);
  return out;
}

std::string FakeReportingService::unitOfKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = keyUnits_.find(key);
  return it == keyUnits_.end() ? std::string() : it->second;
}

std::string FakeReportingService::queryValue(const RecordedRequest& call, const std::string& name) {
  web::QueryParams q;
  web::parseQuery(call.query, q);
  return q.get(name);
}

std::string FakeReportingService::endPointOf(const RecordedRequest& call) {
  // Strips repeated final slashes but leaves the root: "/a//" gives "/a" and "/" stays.
  std::string path = call.path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return call.method + " " + path;
}

PeerReply FakeReportingService::login(const RecordedRequest& call) {
  std::lock_guard lock(mutex_);
  // Scripted refusals come before the credential check, so even a login with wrong credentials
  // uses one up.
  if (!loginRefusals_.empty()) {
    PeerReply r = loginRefusals_.front();
    loginRefusals_.pop_front();
    return r;
  }
  if (call.header("codigoAcesso") != accessCode_ || call.header("senha") != password_)
    return unauthorized("Código de acesso ou senha inválidos");
  const std::string unit = queryValue(call, "codigoUg");
  if (unit.empty()) return PeerReply{400, {}, R"({"mensagem":"codigoUg não informado"})"};
  // Only a login that passed the checks reaches the serial, so refused ones leave no gap in the
  // key numbers.
  const std::string key = keyPrefix_ + std::to_string(++issued_);
  keyUnits_[key] = unit;
  return PeerReply{200, {}, Json{{"chave", key}}.dump()};
}

PeerReply FakeReportingService::answer(const RecordedRequest& call) {
  const std::string endPoint = endPointOf(call);
  // Must come before the lock: login() takes the same mutex, which is not recursive.
  if (endPoint == "POST /autenticacao/login") return login(call);

  std::lock_guard lock(mutex_);
  const std::string key = call.header("AUTH_TOKEN");
  auto issued = keyUnits_.find(key);
  if (key.empty() || issued == keyUnits_.end() || revoked_.count(key)) return unauthorized("Chave inválida");
  // Either parameter may name the unit. An absent or empty one passes, and if both are given both
  // must match the key.
  for (const char* name : {"identificadorUnidadeGestora", "codigoUg"}) {
    const std::string unit = queryValue(call, name);
    if (!unit.empty() && unit != issued->second) return unauthorized("Chave de outra unidade gestora");
  }
  PeerReply r;
  auto script = scripts_.find(endPoint);
  if (script != scripts_.end() && !script->second.empty()) {
    r = script->second.front();
    // The last answer is never removed: with answers A and B, the calls get A, B, B and so on.
    if (script->second.size() > 1) script->second.pop_front();
  } else if (nextLot_ > 0 && endPoint == kLot) {
    // After numberLots(100) the first lot gets 100 and the next 101; each is remembered so that
    // its query can be answered.
    const long long n = nextLot_++;
    lots_.insert(n);
    r = PeerReply{200, {}, Json{{"situacao", "RECEBIDO"}, {"numeroLote", n}, {"dataEnvio", "2025-04-01"},
                                {"identificadorRemessaOnline", "R" + std::to_string(n)}}.dump()};
  } else if (nextLot_ > 0 && endPoint.rfind(kLotQueryPrefix, 0) == 0 &&
             lots_.count(std::atoll(endPoint.c_str() + std::string_view(kLotQueryPrefix).size()))) {
    // The number is what follows the prefix. Text that is no number reads as 0, which is never in
    // lots_ since numbering needs a positive start.
    const long long n = std::atoll(endPoint.c_str() + std::string_view(kLotQueryPrefix).size());
    r = PeerReply{200, {}, Json{{"numeroLote", n}, {"situacao", "PROCESSADO"}, {"totalRegistros", 1}}.dump()};
  } else {
    return PeerReply{404, {}, Json{{"mensagem", "sem roteiro: " + endPoint}}.dump()};
  }
  if (auto h = held_.find(endPoint); h != held_.end() && h->second->load()) {
    // The reply was already taken from the script; only its delivery waits. The lambda owns a
    // share of the flag and reads it without the mutex, so release() can take the lock meanwhile.
    auto flag = h->second;
    r.holdUntil = [flag] { return !flag->load(); };
  }
  return r;
}

}  // namespace ov::test
