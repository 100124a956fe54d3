/*
 * Runs SendEmail and ValidaDNS against a fake DNS server and a fake SMTP server, and checks what
 * reached them. A message goes out only after the domain of each recipient has been looked up
 * under its www name; the SMTP fake then records the session's commands and messages for the test
 * to read. Resolver, sender and CA bundle are passed through environment variables, which have to
 * be set before the call that uses them. Failures show as a false result and as messages missing
 * from the recorded sessions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/peers/email.h"
#include "tests/support/fake_dns.h"
#include "tests/support/fake_smtp.h"
#include "tests/support/test_certs.h"

using namespace ov;
using namespace ov::TLibFunctions;
namespace fs = std::filesystem;

namespace {

class Email : public ::testing::Test {
 protected:
  void SetUp() override {
    dns_.setAddresses("www.example.com", 1);
    dns_.setAddresses("www.prefeitura.test", 2);
    setenv("OV_DNSRESOLVER", dns_.address().c_str(), 1);
    setenv("OV_SMTPSENDER", "suporte@ombrial.test", 1);
    dir_ = fs::temp_directory_path() / ("ov_mail_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The environment outlives the test: a CA bundle left set would make a later test trust that
    // certificate.
    for (const char* k : {"OV_DNSRESOLVER", "OV_SMTPSENDER", "OV_SMTPPASSWORD", "OV_CABUNDLE"}) unsetenv(k);
    fs::remove_all(dir_);
  }
  TSendEmailParams params(uint16_t port) {
    TSendEmailParams p;
    p.EmailTo = "fiscal@example.com";
    p.EmailFrom = "contato@prefeitura.test";
    p.NameFrom = "Prefeitura Municipal";
    p.Subject = "Notificação de débito";
    p.Mensage = "<p>Olá</p>";
    p.IdSMTPHost = "127.0.0.1";
    p.IdSMTPPort = port;
    return p;
  }
  // The temporary stream is closed before the path is returned, so the caller can use the file at
  // once.
  std::string file(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name) << content;
    return (dir_ / name).string();
  }
  test::FakeDnsServer dns_;
  fs::path dir_;
};

TEST_F(Email, SendsWithDefaultsAndHeaders) {
  test::FakeSmtpServer smtp;
  auto p = params(smtp.port());
  p.ConfirmReceive = true;
  p.ConfirmAddress = "recibo@prefeitura.test";
  ASSERT_TRUE(SendEmail(p));
  const auto sessions = smtp.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const auto& s = sessions[0];
  // The support mailbox is sender and user; the password is the built-in default.
  EXPECT_EQ(s.authPlain, std::string("\0suporte@ombrial.test\0Tz8m#Lq2wP", 32));
  // The envelope names the support mailbox, while the caller's EmailFrom appears only as Reply-To.
  EXPECT_NE(std::find(s.commands.begin(), s.commands.end(), "MAIL FROM:<suporte@ombrial.test>"), s.commands.end());
  EXPECT_NE(std::find(s.commands.begin(), s.commands.end(), "RCPT TO:<fiscal@example.com>"), s.commands.end());
  ASSERT_EQ(s.messages.size(), 1u);
  const std::string& m = s.messages[0];
  EXPECT_NE(m.find("From: Prefeitura Municipal <suporte@ombrial.test>\r\n"), std::string::npos) << m;
  EXPECT_NE(m.find("Reply-To: contato@prefeitura.test\r\n"), std::string::npos);
  EXPECT_NE(m.find("To: fiscal@example.com\r\n"), std::string::npos);
  // Non-ASCII header text becomes a Base64 encoded word of its UTF-8 bytes; ASCII subjects go out
  // as they are.
  EXPECT_NE(m.find("Subject: =?UTF-8?B?Tm90aWZpY2HDp8OjbyBkZSBkw6liaXRv?=\r\n"), std::string::npos) << m;
  // "Confirmação de recebimento do e-email" is the receipt's default display name.
  EXPECT_NE(m.find("Disposition-Notification-To: =?UTF-8?B?"), std::string::npos);
  EXPECT_NE(m.find("<recibo@prefeitura.test>"), std::string::npos);
  EXPECT_NE(m.find("text/html; charset=UTF-8"), std::string::npos);
  // "á" is the two UTF-8 bytes C3 A1, each written as "=" and its hex digits.
  EXPECT_NE(m.find("Ol=C3=A1"), std::string::npos);  // the HTML body, quoted-printable
}

TEST_F(Email, AttachmentsUpToTheFirstEmptyElement) {
  test::FakeSmtpServer smtp;
  auto p = params(smtp.port());
  const std::string a = file("a.pdf", "PDF-A");
  const std::string b = file("b.pdf", "PDF-B");
  const std::string logo = file("logo.png", "PNG");
  // "!" marks a file to embed inline, with its file name as Content-ID. The blank after ";" is
  // ignored, a file that does not exist is skipped, and the empty element in ";;" ends the list,
  // so b.pdf stays out although it exists.
  p.files = "!" + logo + "; " + a + ";" + dir_.string() + "/missing.pdf;;" + b;
  ASSERT_TRUE(SendEmail(p));
  const std::string m = smtp.sessions().at(0).messages.at(0);
  EXPECT_NE(m.find("filename=\"a.pdf\""), std::string::npos) << m;
  EXPECT_EQ(m.find("b.pdf"), std::string::npos);
  EXPECT_EQ(m.find("missing.pdf"), std::string::npos);
  EXPECT_NE(m.find("Content-ID: <logo.png>"), std::string::npos);
  EXPECT_NE(m.find("Content-Type: image/png"), std::string::npos);
  EXPECT_NE(m.find("Content-Disposition: inline"), std::string::npos);
}

TEST_F(Email, EveryRecipientDomainMustAnswer) {
  test::FakeSmtpServer smtp;
  auto p = params(smtp.port());
  p.EmailTo = "fiscal@example.com; Ana <ana@prefeitura.test>";
  ASSERT_TRUE(SendEmail(p));
  // The list is given with ";" and written to the header with ","; the domain of the second entry
  // is taken from inside the angle brackets.
  EXPECT_NE(smtp.sessions().at(0).messages.at(0).find("To: fiscal@example.com, Ana <ana@prefeitura.test>"),
            std::string::npos);

  // One domain without an answer stops the whole message, including the copy for the valid
  // recipient.
  p.EmailTo = "fiscal@example.com, alguem@sem-registro.test";
  EXPECT_FALSE(SendEmail(p));
  p.EmailTo = "";
  EXPECT_FALSE(SendEmail(p));
  EXPECT_EQ(smtp.sessions().size(), 1u);  // nothing more was sent
}

TEST_F(Email, CallerTextCannotAddHeaders) {
  test::FakeSmtpServer smtp;
  auto p = params(smtp.port());
  p.Subject = "Aviso\r\nBcc: intruso@example.com";
  p.NameFrom = "Setor, Fiscal";
  ASSERT_TRUE(SendEmail(p));
  const std::string m = smtp.sessions().at(0).messages.at(0);
  // Carriage return and line feed are removed, so the would-be header remains harmless text at the
  // end of the subject.
  EXPECT_EQ(m.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(m.find("Subject: AvisoBcc: intruso@example.com\r\n"), std::string::npos);
  // An unquoted comma would separate two addresses in the From header, hence the quotes around the
  // name.
  EXPECT_NE(m.find("From: \"Setor, Fiscal\" <suporte@ombrial.test>"), std::string::npos);
}

TEST_F(Email, FailuresGiveFalse) {
  auto p = params(1);  // nothing listens on port 1
  EXPECT_FALSE(SendEmail(p));
  p.IdSMTPHost = "evil.test/path?x";
  EXPECT_FALSE(SendEmail(p));
}

TEST_F(Email, StartTlsWhenOfferedWithTheCertificateChecked) {
  const auto certs = test::makeTestCertificates({"127.0.0.1"});
  test::FakeSmtpServer smtp(test::SmtpTls{certs.certificatePem, certs.privateKeyPem});
  auto p = params(smtp.port());
  // Not trusted: the message is not sent.
  EXPECT_FALSE(SendEmail(p));
  // A session may have been opened before the certificate was refused, so the check is for
  // messages, not for sessions.
  for (const auto& s : smtp.sessions()) EXPECT_TRUE(s.messages.empty());
  // Trusted through the CA bundle setting: sent over TLS.
  setenv("OV_CABUNDLE", file("ca.pem", certs.caPem).c_str(), 1);
  ASSERT_TRUE(SendEmail(p));
  const auto sessions = smtp.sessions();
  // The last session is the trusted one; the refused attempt may have left an earlier one in the
  // list.
  EXPECT_TRUE(sessions.back().tls);
  EXPECT_EQ(sessions.back().messages.size(), 1u);
}

TEST(ValidaDNS, AsksForTheWwwName) {
  test::FakeDnsServer dns;
  dns.setAddresses("www.example.com", 1);
  setenv("OV_DNSRESOLVER", dns.address().c_str(), 1);
  EXPECT_TRUE(ValidaDNS("alguem@example.com"));
  EXPECT_TRUE(ValidaDNS("example.com"));  // no "@": the whole text is the domain
  EXPECT_FALSE(ValidaDNS("alguem@example"));
  EXPECT_EQ(dns.questions().back(), "www.example");
  EXPECT_FALSE(ValidaDNS(""));
  EXPECT_FALSE(ValidaDNS("a@b@c d"));
  // 300 characters is more than a DNS name can hold.
  EXPECT_FALSE(ValidaDNS("a@" + std::string(300, 'x')));
  // An unusable resolver setting gives false even for the address that passed above.
  setenv("OV_DNSRESOLVER", "not an address", 1);
  EXPECT_FALSE(ValidaDNS("alguem@example.com"));
  unsetenv("OV_DNSRESOLVER");
}

}  // namespace
