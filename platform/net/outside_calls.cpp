/*
 * Limits how many calls to outside services the bound threads have in flight, with one gate per
 * service and one gate for the total. enterOutsideCall turns an address into a service key; enter
 * then finds or creates that key's gate, takes a place there and then one in the total. A refusal
 * is thrown from a gate's callback, and its text stays in a thread-local until clearRefused.
 * mutex_ guards only the map of gates, so a thread waiting for a place does not hold it.
 */
#include "platform/net/outside_calls.h"

#include <curl/curl.h>

#include <cctype>
#include <optional>

#include "platform/net/url_parts.h"

namespace ov::net {
namespace {

thread_local std::string tRefused;
thread_local OutsideCalls* tBound = nullptr;

// Services no call holds are forgotten beyond this many (addresses may come
// from rows and tokens).
constexpr size_t kMaxIdleServices = 64;

}  // namespace

OutsideCallRefused::OutsideCallRefused(const std::string& message)
    : HttpTransportError(CURLE_ABORTED_BY_CALLBACK, message) {
  tRefused = message;
}

const std::string& refusedOnThisThread() { return tRefused; }

void clearRefused() { tRefused.clear(); }

std::string serviceOf(const std::string& url) {
  const std::optional<UrlParts> u = parseUrl(url);
  if (!u || u->host.empty()) return {};
  std::string host = u->host;
  // Folded so that spellings of one host share a gate; the unsigned char cast keeps tolower
  // defined for bytes above 0x7F.
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string port = !u->port.empty() ? u->port : u->scheme == "https" ? "443" : "80";
  return u->scheme + "://" + host + u->zoneId + ":" + port;
}

OutsideCalls::OutsideCalls(OutsideCallOptions options)
    : options_(options),
      total_(GateOptions{options.total, options.wait, options.stalledAfter}, [](const Gate::Refusal& r) {
        throw OutsideCallRefused("As " + std::to_string(r.options.places) +
                                 " chamadas a serviços externos em andamento não terminaram a tempo.");
      }) {}

std::shared_ptr<Gate> OutsideCalls::gateOf(const std::string& service) {
  std::lock_guard lock(mutex_);
  auto it = services_.find(service);
  if (it != services_.end()) return it->second;
  // Runs only when a new service meets 64 or more entries. A use count of 1 means only the map
  // holds the gate, and mutex_ keeps anyone from fetching it meanwhile. Gates in use stay, so the
  // map can grow past 64.
  if (services_.size() >= kMaxIdleServices)
    std::erase_if(services_, [](const auto& e) { return e.second.use_count() == 1 && e.second->inUse() == 0; });
  const GateOptions o{options_.perService, options_.wait, options_.stalledAfter};
  // Captures the name by value, because the gate outlives this call.
  auto gate = std::make_shared<Gate>(o, [service](const Gate::Refusal& r) {
    throw OutsideCallRefused("As " + std::to_string(r.options.places) + " chamadas em andamento ao serviço externo " +
                             service + " não terminaram a tempo.");
  });
  services_.emplace(service, gate);
  return gate;
}

OutsideCalls::Place OutsideCalls::enter(const std::string& service) {
  Place p;
  // Held in the Place before waiting, so the use count keeps the sweep in gateOf off this gate.
  p.gate_ = gateOf(service);
  // The service first: a thread turned away by a hanging peer never takes
  // one of the places every other service shares.
  p.service_ = p.gate_->enter();
  // If this throws, p is destroyed and the service place goes back.
  p.total_ = total_.enter();
  return p;
}

size_t OutsideCalls::inUse(const std::string& service) const {
  std::lock_guard lock(mutex_);
  auto it = services_.find(service);
  return it == services_.end() ? 0 : it->second->inUse();
}

// Bounds nest: the previous one returns on destruction, so they must end in reverse order on the
// same thread.
BoundOnThisThread::BoundOnThisThread(OutsideCalls& calls) : previous_(tBound) { tBound = &calls; }

BoundOnThisThread::~BoundOnThisThread() { tBound = previous_; }

OutsideCalls::Place enterOutsideCall(const std::string& url) {
  if (!tBound) return {};
  const std::string service = serviceOf(url);
  if (service.empty()) return {};
  return tBound->enter(service);
}

}  // namespace ov::net
