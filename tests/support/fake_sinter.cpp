/*
 * Sets up a TLS peer whose token end point issues numbered tokens until a test scripts another
 * reply. The constructor picks the certificate, writes the CA file and installs the token answer;
 * the destructor undoes this in reverse. Recorded requests are split by path into token requests
 * and the rest.
 */
#include "tests/support/fake_sinter.h"

#include <unistd.h>

#include <fstream>

#include "tests/support/contracts.h"
#include "tests/support/test_certs.h"

namespace ov::test {

namespace {

// Made on first use and then kept for the whole process, apart from the shared set.
const TestCertificates& otherCertificates() {
  static const TestCertificates c = makeTestCertificates();
  return c;
}

}  // namespace

FakeSinter::FakeSinter(bool trusted)
    : peer_(PeerTls{(trusted ? sharedTestCertificates() : otherCertificates()).certificatePem,
                    (trusted ? sharedTestCertificates() : otherCertificates()).privateKeyPem}) {
  static std::atomic<int> serial{0};
  caFile_ = std::filesystem::temp_directory_path() /
            ("ov-sinter-ca-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".pem");
  // The shared CA is written whatever `trusted` says; with false, the mismatch with the peer's
  // certificate is the point.
  std::ofstream(caFile_) << sharedTestCertificates().caPem;
  peer_.holdTo(contracts::federalRegistry());
  tokenAnswer({});
}

FakeSinter::~FakeSinter() {
  // The token handler uses tokens_, which is destroyed before peer_, so the peer stops first.
  peer_.stop();
  std::error_code ignored;
  std::filesystem::remove(caFile_, ignored);
}

void FakeSinter::tokenAnswer(PeerReply reply) {
  std::string key = "POST ";
  key += kTokenPath;
  // Status 200 with body "{}" stands for the default answer, so that exact reply cannot be
  // scripted here.
  if (reply.status == 200 && reply.body == "{}") {
    peer_.on(key, [this](const RecordedRequest&) {
      std::string body = R"({"access_token":"T)";
      // The counter is atomic, so token calls at the same moment get different numbers; restoring
      // the default later does not restart it.
      body += std::to_string(++tokens_);
      body += R"(","expires_in":300})";
      return PeerReply{200, {}, body};
    });
  } else {
    peer_.on(key, std::move(reply));
  }
}

std::vector<RecordedRequest> FakeSinter::tokenRequests() const {
  std::vector<RecordedRequest> out;
  for (auto& r : peer_.requests())
    if (r.path == kTokenPath) out.push_back(r);
  return out;
}

std::vector<RecordedRequest> FakeSinter::apiRequests() const {
  std::vector<RecordedRequest> out;
  for (auto& r : peer_.requests())
    if (r.path != kTokenPath) out.push_back(r);
  return out;
}

}  // namespace ov::test
