/*
 * Plays two services on top of FakePeer, a supplier registry and a sanctions check. Each
 * constructor sets a contract and then installs answer() as the peer's default handler, so a
 * request reaches answer() only after passing the contract. Tests fill the sets of documents from
 * their own thread while answer() reads them on the peer's thread, which is why mutex_ guards
 * them.
 */
#include "tests/support/fake_people_registry.h"

#include <vector>

#include "platform/web/url_codec.h"
#include "tests/support/contracts.h"

namespace ov::test {
namespace {

constexpr std::string_view kSuppliers = "/api/v1/fornecedores";
constexpr std::string_view kSanctions = "/api/fornecedor/";

bool hasBearer(const RecordedRequest& req) { return req.header("Authorization").rfind("Bearer ", 0) == 0; }

// Decodes after splitting, so an encoded slash stays inside its segment. Empty parts are kept:
// "a/b/" gives "a", "b" and "", and an empty path gives one empty segment.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(web::percentDecode(path.substr(start, slash - start), false));
    start = slash + 1;
  }
  return out;
}

}  // namespace

PeerReply serviceError(int status, const std::string& code, const std::string& message) {
  return PeerReply{status, {}, Json{{"error", {{"code", code}, {"message", message}}}}.dump()};
}

FakePeopleRegistry::FakePeopleRegistry() {
  peer.holdTo(contracts::peopleRegistry());
  peer.setDefault([this](const RecordedRequest& req) { return answer(req); });
}

void FakePeopleRegistry::know(const std::string& document) {
  std::lock_guard lock(mutex_);
  known_.insert(document);
}

void FakePeopleRegistry::refuse(const std::string& document, PeerReply reply) {
  std::lock_guard lock(mutex_);
  refused_[document] = std::move(reply);
}

void FakePeopleRegistry::forgetAll() {
  std::lock_guard lock(mutex_);
  known_.clear();
  refused_.clear();
}

bool FakePeopleRegistry::knows(const std::string& document) const {
  std::lock_guard lock(mutex_);
  return known_.count(document) != 0;
}

// The token is checked before the route, so an unknown path without a bearer token answers 401,
// not 404.
PeerReply FakePeopleRegistry::answer(const RecordedRequest& req) {
  if (!hasBearer(req)) return serviceError(401, "UNAUTHORIZED", "token ausente");
  if (req.path == kSuppliers && req.method == "POST") {
    // Parsing without exceptions turns malformed JSON into a discarded value, which is not an
    // object and so ends in the 400 below.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("document"))
      return serviceError(400, "VALIDATION_ERROR", "document obrigatorio");
    const std::string document = body["document"];
    {
      // The lock ends with this block because knows() and know() take the same mutex, which is not
      // recursive. A refusal comes before the duplicate check and leaves the document
      // unregistered.
      std::lock_guard lock(mutex_);
      if (auto it = refused_.find(document); it != refused_.end()) return it->second;
    }
    // The first POST of a document registers it and answers 201; repeating it answers 409 until
    // forgetAll().
    if (knows(document)) return serviceError(409, "ALREADY_EXISTS", "fornecedor ja cadastrado");
    know(document);
    return PeerReply{201, {}, Json{{"document", document}}.dump()};
  }
  if (req.path == kSuppliers && req.method == "GET") {
    web::QueryParams params;
    web::parseQuery(req.query, params);
    return PeerReply{200, {}, Json{{"q", params.get("q")}, {"limit", params.get("limit")}, {"items", Json::array()}}.dump()};
  }
  // The added slash keeps paths that merely begin with the same letters out. Methods other than
  // PATCH and GET on a known document fall through to the final 404.
  if (req.path.rfind(std::string(kSuppliers) + "/", 0) == 0) {
    const std::string document = web::percentDecode(req.path.substr(kSuppliers.size() + 1), false);
    if (!knows(document)) return serviceError(404, "NOT_FOUND", "fornecedor nao encontrado");
    if (req.method == "PATCH") return PeerReply{200, {}, Json{{"document", document}, {"atualizado", true}}.dump()};
    if (req.method == "GET") return PeerReply{200, {}, Json{{"document", document}}.dump()};
  }
  return serviceError(404, "NOT_FOUND", "rota desconhecida");
}

FakeSanctionsService::FakeSanctionsService(std::string apiKey) : apiKey_(std::move(apiKey)) {
  peer.holdTo(contracts::sanctionsService());
  peer.setDefault([this](const RecordedRequest& req) { return answer(req); });
}

void FakeSanctionsService::sanction(const std::string& document) {
  std::lock_guard lock(mutex_);
  sanctioned_.insert(document);
}

PeerReply FakeSanctionsService::answer(const RecordedRequest& req) {
  if (req.header("X-API-Key") != apiKey_) return serviceError(401, "INVALID_API_KEY", "chave de API invalida");
  if (req.method != "GET" || req.path.rfind(kSanctions, 0) != 0)
    return serviceError(404, "NOT_FOUND", "rota desconhecida");
  // What follows the prefix is read by position: code, kind and, optionally, the document. Other
  // numbers of segments answer 404.
  const auto parts = segments(req.path.substr(kSanctions.size()));
  if (parts.size() < 2 || parts.size() > 3) return serviceError(404, "NOT_FOUND", "rota desconhecida");
  const std::string document = parts.size() == 3 ? parts[2] : "";
  bool sanctioned;
  {
    std::lock_guard lock(mutex_);
    sanctioned = sanctioned_.count(document) != 0;
  }
  // Marking a document changes only the flag; the list of sanctions stays empty either way.
  Json body{{"ibge", parts[0]}, {"tipo", parts[1]}, {"documento", document}, {"sancionado", sanctioned},
            {"sancoes", Json::array()}};
  return PeerReply{200, {}, body.dump()};
}

}  // namespace ov::test
