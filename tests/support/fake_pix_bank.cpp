/*
 * Plays a bank's OAuth token endpoint and its QR-code charge API on a FakePeer. A client fetches a
 * token, sends it as a bearer with its charges and lookups, and answer() decides from state that
 * the test sets beforehand: revoked tokens, refused guides, held charges, delays and forced
 * statuses. A created charge is kept by guide, so a later lookup finds it. Test and peer threads
 * share this state under mutex_.
 */
#include "tests/support/fake_pix_bank.h"

#include <algorithm>

#include "platform/core/concat.h"
#include "platform/web/url_codec.h"
#include "tests/support/contracts.h"

namespace ov::test {
namespace {

// A query value by name, decoded.
std::string queryValue(const std::string& query, const std::string& name) {
  // Splits before decoding, so an encoded "&" stays within its value. The first match wins, and
  // "b" without "=" gives an empty string, as an absent name does.
  size_t p = 0;
  while (p <= query.size()) {
    size_t amp = query.find('&', p);
    if (amp == std::string::npos) amp = query.size();
    const std::string part = query.substr(p, amp - p);
    const size_t eq = part.find('=');
    if (part.substr(0, eq) == name) return web::percentDecode(eq == std::string::npos ? "" : part.substr(eq + 1), true);
    p = amp + 1;
  }
  return {};
}

PeerReply json(int status, const Json& j) { return PeerReply{status, {}, j.dump()}; }

// The guide a charge body names; empty when it names none.
std::string guideOf(const std::string& body) {
  // Malformed JSON, a body that is not an object and a guide that is not a string all end as an
  // empty guide, without an exception.
  const Json j = Json::parse(body, nullptr, false);
  auto it = j.is_object() ? j.find("codigoGuiaRecebimento") : j.end();
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// The expected value is compared with the whole Authorization header, so it must include the
// scheme.
FakePixBank::FakePixBank(std::string expectedBasic, PeerTls tls)
    : peer(contracts::pixBank(), std::move(tls)), expectedBasic_(std::move(expectedBasic)) {
  peer.setDefault([this](const RecordedRequest& r) { return answer(r); });
}

void FakePixBank::revoke(const std::string& token) {
  std::lock_guard lock(mutex_);
  revoked_.insert(token);
}

void FakePixBank::revokeIssued() {
  std::lock_guard lock(mutex_);
  // Token names are rebuilt from the counter: after three were issued, T1 to T3 are revoked and
  // the next one, T4, works.
  for (int n = 1; n <= tokens_; ++n) revoked_.insert(concat("T", std::to_string(n)));
}

void FakePixBank::refuseGuide(const std::string& guide) {
  std::lock_guard lock(mutex_);
  refused_.insert(guide);
}

void FakePixBank::hold(const std::string& guide, const std::string& txid, const std::string& created) {
  std::lock_guard lock(mutex_);
  held_[guide] = {txid, created};
}

void FakePixBank::payer(const std::string& txid, const std::string& cpf, const std::string& cnpj) {
  std::lock_guard lock(mutex_);
  payers_[txid] = {cpf, cnpj};
}

void FakePixBank::setTokenDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  tokenDelay_ = d;
}

void FakePixBank::setLookupStatus(int status) {
  std::lock_guard lock(mutex_);
  lookupStatus_ = status;
}

// The next n creates or updates answer 401 even with a good token; lookups do not use up the
// count.
void FakePixBank::refuseCharges(int n) {
  std::lock_guard lock(mutex_);
  chargeRefusals_ = n;
}

void FakePixBank::setChargeAnswer(int status, std::string body) {
  std::lock_guard lock(mutex_);
  chargeStatus_ = status;
  chargeBody_ = std::move(body);
}

// The next n creates that get through are registered, but the connection closes without an answer,
// so the client can learn of the charge only by looking up its guide.
void FakePixBank::dropCreates(int n) {
  std::lock_guard lock(mutex_);
  createDrops_ = n;
}

// The token and charge counters are left running, so names such as T4 or TX2 are not issued again
// after a reset.
void FakePixBank::reset() {
  std::lock_guard lock(mutex_);
  *hanging_ = false;
  createDrops_ = 0;
  revoked_.clear();
  refused_.clear();
  held_.clear();
  payers_.clear();
  refuseAll_ = false;
  delay_ = std::chrono::milliseconds(0);
  tokenDelay_ = std::chrono::milliseconds(0);
  lookupStatus_ = 0;
  chargeRefusals_ = 0;
  chargeStatus_ = 0;
  chargeBody_.clear();
  arrivals_.clear();
  // Takes the peer's mutex while holding this one. The reverse order does not arise, because
  // FakePeer runs handlers outside its own lock.
  peer.clearRequests();
}

int FakePixBank::tokenRequests() const { return static_cast<int>(calls("POST", "/oauth/token").size()); }

// The path is matched as a prefix, so the collection's path also returns calls to single charges.
std::vector<RecordedRequest> FakePixBank::calls(const std::string& method, const std::string& pathPrefix) const {
  std::vector<RecordedRequest> out;
  for (auto& r : peer.requests())
    if (r.method == method && r.path.rfind(pathPrefix, 0) == 0) out.push_back(r);
  return out;
}

int FakePixBank::mostInFlight() const {
  std::lock_guard lock(mutex_);
  // Each call is answered `delay` after it arrived.
  int most = 0;
  // The peak can only be reached at an arrival, so checking those moments is enough. With a delay
  // of 100 ms and arrivals at 0, 50 and 120 ms, the counts are 1, 2 and 2, so the result is 2. A
  // zero delay gives 0. The current delay applies to the whole list, so read this before changing
  // it.
  for (size_t i = 0; i < arrivals_.size(); ++i) {
    int n = 0;
    for (auto a : arrivals_)
      if (a <= arrivals_[i] && arrivals_[i] < a + delay_) ++n;
    most = std::max(most, n);
  }
  return most;
}

PeerReply FakePixBank::charge(const std::string& guide, const std::string& txid, int status) {
  Json j = {{"linkQrCode", "https://qrcode.example.org/" + txid},
            {"qrCode", "00020101021226" + txid},
            {"codigoConciliacaoSolicitante", txid},
            {"estadoSolicitacao", "ATIVA"},
            {"timestampCriacaoSolicitacao", "2025-03-04T10:11:12.123"},
            {"codigoGuiaRecebimento", guide}};
  // Read without locking: answer() already holds the mutex when it calls here. An empty CPF or
  // CNPJ leaves its field out.
  auto p = payers_.find(txid);
  if (p != payers_.end()) {
    if (!p->second.first.empty()) j["cpfDevedor"] = p->second.first;
    if (!p->second.second.empty()) j["cnpjDevedor"] = p->second.second;
  }
  return json(status, j);
}

PeerReply FakePixBank::answer(const RecordedRequest& req) {
  // Held until the reply is complete, so code below must not call the methods that lock this
  // mutex.
  std::lock_guard lock(mutex_);
  arrivals_.push_back(std::chrono::steady_clock::now());
  // Wrapped in a lambda so that each early return still passes through the delay and hold steps at
  // the end.
  PeerReply reply = [&]() -> PeerReply {
    if (req.path == "/oauth/token") {
      if (req.method != "POST" || req.header("Authorization") != expectedBasic_)
        return json(401, {{"error", "invalid_client"}});
      return json(200, {{"access_token", concat("T", std::to_string(++tokens_))}, {"token_type", "Bearer"}});
    }
    const std::string base = "/pix-bb/v1/arrecadacao-qrcodes";
    if (req.path.rfind(base, 0) != 0) return json(404, {{"erro", "rota"}});
    const std::string auth = req.header("Authorization");
    // "Bearer " is seven characters long. Another scheme leaves the token empty, which is refused
    // below; otherwise only revocation counts, not whether this bank issued the token.
    const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
    if (refuseAll_ || token.empty() || revoked_.count(token))
      return json(401, {{"statusCode", 401}, {"error", "Unauthorized"}, {"message", "Token invalido"}});
    const std::string rest = req.path.substr(base.size());
    // The rest is empty for the collection and like "/TX1" for one charge, so this covers creating
    // by POST and updating by PUT.
    const bool isCharge = (rest.empty() && req.method == "POST") || (rest.size() > 1 && req.method == "PUT");
    if (isCharge && chargeRefusals_ > 0) {
      --chargeRefusals_;
      return json(401, {{"statusCode", 401}, {"error", "Unauthorized"}, {"message", "Token invalido"}});
    }
    if (rest.empty() && req.method == "GET" && lookupStatus_ != 0)
      return json(lookupStatus_, {{"erros", {{{"codigo", std::to_string(lookupStatus_)}, {"versao", "1"},
                                              {"mensagem", "Consulta recusada"}, {"ocorrencia", "X2"}}}}});
    if (rest.empty() && req.method == "GET") {
      auto h = held_.find(queryValue(req.query, "codigoGuiaRecebimento"));
      if (h == held_.end())
        return json(404, {{"erros", {{{"codigo", "404"}, {"versao", "1"}, {"mensagem", "Guia não encontrada"},
                                      {"ocorrencia", "X1"}}}}});
      // Builds the usual charge and then replaces its fixed creation time with the one held for
      // this guide.
      PeerReply r = charge(h->first, h->second.first, 200);
      Json j = Json::parse(r.body);
      j["timestampCriacaoSolicitacao"] = h->second.second;
      r.body = j.dump();
      return r;
    }
    if (rest.empty() && req.method == "POST") {
      const std::string guide = guideOf(req.body);
      // A refused guide takes precedence over the scripted answer, and neither uses up a charge
      // number or stores anything.
      if (refused_.count(guide))
        return json(400, {{"erros", {{{"codigo", "4678420"}, {"versao", "1"}, {"mensagem", "Guia recusada"},
                                      {"ocorrencia", "CHDWS"}}}}});
      if (chargeStatus_ != 0) return PeerReply{chargeStatus_, {}, chargeBody_};
      const std::string txid = "TX" + std::to_string(++charges_);
      // Stored before the drop below, so a dropped create still leaves its charge behind.
      held_[guide] = {txid, "2025-03-04T10:11:12"};
      if (createDrops_ > 0) {
        --createDrops_;
        PeerReply dropped;
        dropped.dropConnection = true;
        return dropped;
      }
      return charge(guide, txid, 201);
    }
    if (rest.size() > 1 && rest[0] == '/') {
      const std::string txid = rest.substr(1);
      if (req.method == "PUT") return charge(guideOf(req.body), txid, 200);
      if (req.method == "GET") return charge("", txid, 200);
    }
    return json(405, {{"erro", "metodo"}});
  }();
  // The token delay replaces the general one only when positive; at zero, token calls wait as long
  // as the others.
  reply.delay = req.path == "/oauth/token" && tokenDelay_.count() > 0 ? tokenDelay_ : delay_;
  // The predicate reads the shared flag each time, so clearing it, as reset() does, releases
  // answers already waiting.
  if (*hanging_) reply.holdUntil = [hanging = hanging_] { return !*hanging; };
  return reply;
}

}  // namespace ov::test
