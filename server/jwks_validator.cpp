/*
 * Checks an RS256 token against a key set published at the address the token itself names. The
 * token's own fields are tested first, then the key set is taken from a process-wide cache or
 * fetched, and the signature is verified last. Since the address comes from a token not yet
 * verified, its host must pass the trusted list before anything is requested. Failures inside the
 * validation, exceptions included, end as a false result with a reason text.
 */
#include "platform/core/ascii.h"
#include "server/jwks_validator.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/peers/outside_peers.h"
#include "foundation/peers/send_request.h"
#include "foundation/process/settings.h"
#include "foundation/text/jose.h"
#include "platform/core/json.h"
#include "platform/core/json_limits.h"
#include "platform/net/url_parts.h"

namespace ov::TJwksValidator {
namespace {

using Clock = std::chrono::steady_clock;

// Hosts trusted to publish key sets: the setting "JwksTrustedHosts".
std::vector<std::string> trustedHosts() {
  return OutsidePeer::trustedHosts(Settings::get("JwksTrustedHosts", "tolvera.com.br,tolvera.cloud,10.0.0.10"));
}

// One key of a fetched set, its RSA key built once.
struct Jwk {
  // A "kid" that is not a string is kept as its JSON text, so 7 becomes "7". The validator reads
  // the token header's "kid" the same way, so the two still match.
  std::optional<std::string> kid;
  std::string n, e;
  std::shared_ptr<const jose::RsaPublicKey> key;  // null when n and e make no key
  // Why the key could not be built. The entry stays in the set, so one bad key does not spoil the
  // others; the validator raises this text only when a token selects that key.
  std::string keyError;
};

struct KeySet {
  std::vector<Jwk> keys;
  Clock::time_point fetched;
};

std::vector<Jwk> parseKeys(const std::string& text) {
  std::vector<Jwk> out;
  Json j = parseJsonLimited(text);
  if (!j.is_object()) return out;
  auto keys = j.find("keys");
  if (keys == j.end() || !keys->is_array()) return out;
  for (const auto& k : *keys) {
    if (!k.is_object()) continue;
    auto n = k.find("n"), e = k.find("e");
    if (n == k.end() || e == k.end() || !n->is_string() || !e->is_string()) continue;
    Jwk jwk;
    if (auto kid = k.find("kid"); kid != k.end()) jwk.kid = kid->is_string() ? kid->get<std::string>() : kid->dump();
    jwk.n = n->get<std::string>();
    jwk.e = e->get<std::string>();
    try {
      jwk.key = std::make_shared<const jose::RsaPublicKey>(jose::RsaPublicKey::fromJwk(jwk.n, jwk.e));
    } catch (const std::exception& ex) {
      jwk.keyError = ex.what();
    }
    out.push_back(std::move(jwk));
  }
  return out;
}

// An empty kid accepts the first key; otherwise a key without a "kid" is passed over. The pointer
// leads into the set, so the caller must keep the set alive while using it.
const Jwk* findKey(const KeySet& set, const std::string& kid) {
  for (const auto& k : set.keys) {
    if (!kid.empty() && (!k.kid || *k.kid != kid)) continue;
    return &k;
  }
  return nullptr;
}

constexpr size_t kMaxCachedSets = 32;

// The mutex guards the map and both durations. Sets are shared and constant, so a validation can
// go on using one that another thread has just replaced or dropped from the map.
struct Cache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const KeySet>> sets;
  Clock::duration ttl = std::chrono::minutes(5);
  Clock::duration refetchAfter = std::chrono::seconds(30);
};
Cache& cache() {
  static Cache c;
  return c;
}

// The key set of the address: the cached copy while it is fresh and knows
// the key id, else a new fetch. Null when the address answered no key set.
std::shared_ptr<const KeySet> keySet(const std::string& url, const std::string& kid) {
  Cache& c = cache();
  const auto now = Clock::now();
  {
    // The lock covers only the lookup, so a slow fetch does not hold up tokens whose set is
    // cached. Two threads may therefore fetch the same address; the later store wins.
    std::lock_guard lock(c.mutex);
    auto it = c.sets.find(url);
    if (it != c.sets.end()) {
      const auto age = now - it->second->fetched;
      // With the default 5 minutes and 30 seconds, a copy 4 minutes old serves a key it knows but
      // is fetched again for an unknown one. At 10 seconds old it is returned even without the
      // key, which keeps unknown key ids from causing a fetch per token.
      if (age < c.ttl && (findKey(*it->second, kid) || age < c.refetchAfter)) return it->second;
    }
  }
  std::string text = FetchJwks(url);
  if (trimAscii(text).empty()) return nullptr;
  auto set = std::make_shared<KeySet>();
  set->keys = parseKeys(text);
  set->fetched = Clock::now();
  std::lock_guard lock(c.mutex);
  // Tokens choose the address: keep the cache small whatever they name.
  if (c.sets.size() >= kMaxCachedSets && !c.sets.count(url)) {
    // With 32 sets held, a 33rd address pushes out the one fetched longest ago. Refreshing an
    // address already in the map does not grow it and so evicts nothing.
    auto oldest = c.sets.begin();
    for (auto it = c.sets.begin(); it != c.sets.end(); ++it)
      if (it->second->fetched < oldest->second->fetched) oldest = it;
    c.sets.erase(oldest);
  }
  c.sets[url] = set;
  return set;
}

}  // namespace

// Callers must fetch the returned address rather than their own text: it is the form whose host
// was checked. The validator also uses it as the cache key.
std::optional<std::string> JwksFetchAddress(const std::string& AUrl) {
  const auto address = OutsidePeer::httpsAddress(AUrl);
  if (!address || !OutsidePeer::isTrustedHost(address->host, trustedHosts())) return std::nullopt;
  return address->url;
}

bool IsAllowedJwksHost(const std::string& AUrl) { return JwksFetchAddress(AUrl).has_value(); }

std::string FetchJwks(const std::string& AUrl) {
  TRecSendRequest req;
  req.TipoRequisicao = TTipoRequisicao::trGet;
  // The address goes out exactly as written: joining adds a final "/" that
  // is dropped again unless the address already had one.
  req.BaseURL = AUrl;
  req.TerminarComBarra = !AUrl.empty() && AUrl.back() == '/';
  req.Accept = "application/json";
  req.TimeOut = 30000;
  TRecResponse res = TLibFunctions::sendRequest(req);
  return res.StatusCode == 200 ? res.Content : std::string();
}

// Works on the given text alone, without fetch or cache. An and Ae are left unchanged when no key
// fits.
bool FindJwkKey(const std::string& AJwks, const std::string& AKid, std::string& An, std::string& Ae) {
  KeySet set;
  set.keys = parseKeys(AJwks);
  const Jwk* k = findKey(set, AKid);
  if (!k) return false;
  An = k->n;
  Ae = k->e;
  return true;
}

// Ages are worked out at lookup from the fetch time, so a new policy also applies to sets already
// cached.
void setCachePolicy(std::chrono::seconds ttl, std::chrono::seconds refetchAfter) {
  std::lock_guard lock(cache().mutex);
  cache().ttl = ttl;
  cache().refetchAfter = refetchAfter;
}

void clearCache() {
  std::lock_guard lock(cache().mutex);
  cache().sets.clear();
}

bool ValidateExternalToken(const std::string& AToken, std::string& ASubLegacy, std::string& AError) {
  ASubLegacy.clear();
  AError.clear();
  try {
    const std::string token = trimAscii(AToken);
    jose::CompactParts parts;
    if (!jose::splitCompact(token, parts)) {
      AError = "Token malformado";
      return false;
    }
    Json header, payload;
    try {
      header = parseJsonLimited(jose::base64UrlDecode(parts.header));
      payload = parseJsonLimited(jose::base64UrlDecode(parts.payload));
    } catch (const std::invalid_argument&) {
      // Text that cannot be decoded leaves both parts null, and the object test below then gives
      // the reason.
      header = payload = Json();
    }
    if (!header.is_object() || !payload.is_object()) {
      AError = "Token inválido";
      return false;
    }
    auto text = [](const Json& obj, const char* name) -> std::optional<std::string> {
      auto it = obj.find(name);
      if (it == obj.end() || it->is_null()) return std::nullopt;
      return it->is_string() ? it->get<std::string>() : it->dump();
    };
    const std::string alg = text(header, "alg").value_or("");
    if (lowerAscii(alg) != "rs256") {
      AError = "Algoritmo não suportado: " + alg;
      return false;
    }
    const std::string kid = text(header, "kid").value_or("");
    const auto jku = text(payload, "jku");
    if (!jku) {
      AError = "Token sem a URL do JWKS (jku)";
      return false;
    }
    const std::optional<std::string> address = JwksFetchAddress(*jku);
    if (!address) {
      AError = "Domínio do JWKS não autorizado: " + *jku;
      return false;
    }
    // "sub" is consulted only when "sub_legacy" is absent or null. A blank "sub_legacy" still
    // counts as present, so that token is refused below.
    const std::string user = trimAscii(text(payload, "sub_legacy") ? *text(payload, "sub_legacy") : text(payload, "sub").value_or(""));
    if (user.empty()) {
      AError = "Token sem identificador do usuário (sub_legacy)";
      return false;
    }
    if (auto exp = payload.find("exp"); exp != payload.end() && exp->is_number_integer() &&
                                        exp->get<int64_t>() < jose::unixNow()) {
      AError = "Token expirado";
      return false;
    }
    auto set = keySet(*address, kid);
    if (!set) {
      AError = "Falha ao obter o JWKS em " + *jku;
      return false;
    }
    const Jwk* key = findKey(*set, kid);
    if (!key) {
      AError = "Chave pública não encontrada no JWKS";
      return false;
    }
    // The catch at the end turns this into AError, as it does for a failed fetch.
    if (!key->key) throw std::runtime_error(key->keyError);
    std::string signature;
    try {
      signature = jose::base64UrlDecode(parts.signature);
    } catch (const std::invalid_argument&) {
      // An undecodable signature gets the same answer as one that does not verify.
      signature.clear();
    }
    if (signature.empty() || !key->key->verifyRs256(parts.signingInput, signature)) {
      AError = "Assinatura do token inválida";
      return false;
    }
    // The user code is handed out only here, after the signature has been verified; every earlier
    // exit leaves ASubLegacy empty.
    ASubLegacy = user;
    return true;
  } catch (const std::exception& e) {
    AError = e.what();
    if (AError.empty()) AError = "Token inválido";
    return false;
  }
}

}  // namespace ov::TJwksValidator
