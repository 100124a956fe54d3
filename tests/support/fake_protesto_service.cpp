/*
 * Plays a SOAP service whose answers are picked by operation name. The handler given to the peer
 * reads the operation out of each body, looks it up in the script under the mutex and falls back
 * to a fixed reply, so tests may change answers between calls. The CA file lives as long as the
 * object. The free functions hold no state: they build an envelope, read its operation back and
 * compare two XML texts node by node.
 */
#include "tests/support/fake_protesto_service.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <pugixml.hpp>

#include "tests/support/contracts.h"
#include "tests/support/test_certs.h"

namespace ov::test {
namespace {

PeerTls tlsFor(const TestCertificates& c) { return PeerTls{c.certificatePem, c.privateKeyPem}; }

// Cuts at the first colon, so "soapenv:Body" gives "Body" and a name without a prefix comes back
// whole. The namespace behind the prefix is not looked at.
std::string localName(const char* name) {
  std::string n = name;
  auto colon = n.find(':');
  return colon == std::string::npos ? n : n.substr(colon + 1);
}

// Walks both trees in step and stops at the first difference, so `why` holds one message. `where`
// grows by the parent's name and the child's index: a difference at the second child of root <r>
// reads "/#[0]/r[1]", "#" being the unnamed document node.
bool sameNode(const pugi::xml_node& a, const pugi::xml_node& b, const std::string& where, std::string* why) {
  auto fail = [&](const std::string& what) {
    if (why) *why = where + ": " + what;
    return false;
  };
  if (a.type() != b.type()) return fail("node kinds differ");
  if (std::string(a.name()) != b.name()) return fail(std::string("<") + a.name() + "> vs <" + b.name() + ">");
  if (std::string(a.value()) != b.value()) return fail(std::string("\"") + a.value() + "\" vs \"" + b.value() + "\"");
  auto aa = a.first_attribute(), ba = b.first_attribute();
  // Attributes are compared pairwise in written order, so the same attributes in another order
  // count as different.
  for (; aa && ba; aa = aa.next_attribute(), ba = ba.next_attribute())
    if (std::string(aa.name()) != ba.name() || std::string(aa.value()) != ba.value())
      return fail(std::string("attribute ") + aa.name() + "=" + aa.value() + " vs " + ba.name() + "=" + ba.value());
  // The loop ends when either side runs out; a handle still set here means that side has more.
  if (aa || ba) return fail("attribute counts differ");
  auto ac = a.first_child(), bc = b.first_child();
  for (int i = 0; ac && bc; ac = ac.next_sibling(), bc = bc.next_sibling(), ++i)
    if (!sameNode(ac, bc, where + "/" + (a.name()[0] ? a.name() : "#") + "[" + std::to_string(i) + "]", why))
      return false;
  if (ac || bc) return fail("child counts differ");
  return true;
}

}  // namespace

FakeProtestoService::FakeProtestoService() : peer_(contracts::notaryProtest(), tlsFor(sharedTestCertificates())) {
  // The process id and the serial together keep file names apart between parallel test processes
  // and between instances in one process.
  static std::atomic<int> serial{0};
  caFile_ = std::filesystem::temp_directory_path() /
            ("ov-cenprot-ca-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".pem");
  // The temporary stream closes at the end of this statement, so the file is written out before
  // the constructor returns.
  std::ofstream(caFile_) << sharedTestCertificates().caPem;
  // What reaches the script kept the contract: a SOAP 1.1 envelope posted as
  // text/xml, naming one of the service's operations.
  peer_.setDefault([this](const RecordedRequest& r) {
    const std::string operation = soapOperation(r.body);
    std::lock_guard lock(mutex_);
    auto it = script_.find(operation);
    // The reply is copied and stays in the script, so it repeats for each later call of the
    // operation.
    if (it != script_.end()) return it->second;
    return PeerReply{200, {{"Content-Type", "text/xml; charset=utf-8"}}, "<ok/>"};
  });
}

FakeProtestoService::~FakeProtestoService() {
  // The peer must stop first: it is declared before the mutex and the script, so it would be
  // destroyed after them, and its handler uses both.
  peer_.stop();
  // With an error code, remove reports a file that cannot be deleted without throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove(caFile_, ignored);
}

void FakeProtestoService::answer(const std::string& AOperation, PeerReply AReply) {
  std::lock_guard lock(mutex_);
  script_[AOperation] = std::move(AReply);
}

void FakeProtestoService::reset() {
  {
    std::lock_guard lock(mutex_);
    script_.clear();
  }
  peer_.clearRequests();
}

std::vector<RecordedRequest> FakeProtestoService::requestsOf(const std::string& AOperation) const {
  std::vector<RecordedRequest> out;
  // A body without an operation gives an empty name, so it matches only when AOperation is empty
  // too.
  for (auto& r : peer_.requests())
    if (soapOperation(r.body) == AOperation) out.push_back(r);
  return out;
}

std::string soapOperation(const std::string& AEnvelope) {
  pugi::xml_document doc;
  if (!doc.load_buffer(AEnvelope.data(), AEnvelope.size())) return {};
  for (auto env = doc.first_child(); env; env = env.next_sibling()) {
    if (localName(env.name()) != "Envelope") continue;
    // The header and stray text are passed over; an empty Body falls through to the empty result.
    for (auto body = env.first_child(); body; body = body.next_sibling())
      if (localName(body.name()) == "Body")
        for (auto op = body.first_child(); op; op = op.next_sibling())
          if (op.type() == pugi::node_element) return localName(op.name());
  }
  return {};
}

// ABody is pasted in as XML, so text in it must already be escaped.
std::string soapEnvelope(const std::string& ANamespace, const std::string& AOperation, const std::string& ABody) {
  return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ser=\"" + ANamespace +
         "\"><soapenv:Header/><soapenv:Body><ser:" + AOperation + ">" + ABody + "</ser:" + AOperation +
         "></soapenv:Body></soapenv:Envelope>";
}

// Default parsing leaves out comments, the XML declaration and whitespace-only text, so
// indentation makes no difference. A CDATA section and plain text with the same content do differ,
// as their node kinds do. Empty input counts as no XML.
bool xmlEquivalent(const std::string& a, const std::string& b, std::string* why) {
  pugi::xml_document da, db;
  if (!da.load_buffer(a.data(), a.size())) {
    if (why) *why = "first text is no XML";
    return false;
  }
  if (!db.load_buffer(b.data(), b.size())) {
    if (why) *why = "second text is no XML";
    return false;
  }
  return sameNode(da, db, "", why);
}

}  // namespace ov::test
