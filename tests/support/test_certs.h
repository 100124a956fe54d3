#pragma once
// Certificates for TLS tests: a fresh throw-away CA and a server certificate
// it signed, all as PEM text.
#include <string>
#include <vector>

namespace ov::test {

struct TestCertificates {
  std::string caPem;           // the CA certificate (trust anchor for clients)
  std::string certificatePem;  // server certificate followed by nothing else
  std::string privateKeyPem;   // the server certificate's key
};

// names: the server certificate's subject alternative names; a name that
// reads as an IPv4 address becomes an IP entry, any other a DNS entry.
TestCertificates makeTestCertificates(const std::vector<std::string>& names = {"localhost", "127.0.0.1"});

// One set for the test program's fakes that speak TLS, made on first use.
const TestCertificates& sharedTestCertificates();

}  // namespace ov::test
