/*
 * Builds a two-level X.509 chain in memory with OpenSSL: a self-signed CA, then a server
 * certificate that carries the CA's name as issuer and is signed with the CA's key. Each
 * certificate gets its extensions before it is signed, because the signature covers them. A
 * checked step that fails throws with the step's name, and the smart pointers free what was built
 * so far. The CA's private key is not returned, so a caller cannot sign further certificates with
 * it.
 */
#include "tests/support/test_certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <memory>
#include <stdexcept>

namespace ov::test {
namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// The context lets OpenSSL work out values that depend on a certificate: "hash" digests the public
// key of `cert`, and "keyid" copies the subject key identifier of `issuer`. So `cert` needs its
// key set, and the issuer its own identifier, before those are asked for.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // Adds a copy at the end (-1), so the extension made here still has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr newCert(EVP_PKEY* key, const std::string& cn, long serial) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "certificate");
  // The version field counts from zero: 2 means v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour back tolerates a peer whose clock runs a little behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                             0);
  return cert;
}

std::string pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied out before the BIO goes.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

std::string pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

bool isIpv4(const std::string& s) {
  in_addr a;
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

}  // namespace

TestCertificates makeTestCertificates(const std::vector<std::string>& names) {
  KeyPtr caKey = newKey();
  CertPtr ca = newCert(caKey.get(), "Ombrial Vorla Test CA", 1);
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  addExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "CA signature");

  KeyPtr key = newKey();
  // Serial 2, since the CA used 1 for itself and serials must differ within one issuer.
  CertPtr cert = newCert(key.get(), names.empty() ? "localhost" : names.front(), 2);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
  addExt(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  addExt(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExt(cert.get(), ca.get(), NID_subject_key_identifier, "hash");
  addExt(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ",";
    san += (isIpv4(n) ? "IP:" : "DNS:") + n;
  }
  if (!san.empty()) addExt(cert.get(), ca.get(), NID_subject_alt_name, san);
  check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "signature");

  return {pem(ca.get()), pem(cert.get()), pem(key.get())};
}

const TestCertificates& sharedTestCertificates() {
  // Built once even when several threads come first together; if it throws, the next call tries
  // again.
  static const TestCertificates c = makeTestCertificates();
  return c;
}

}  // namespace ov::test
