#pragma once
// Sending one e-mail over SMTP, and the DNS check of an address's domain.
#include <cstdint>
#include <string>

namespace ov {

struct TSendEmailParams {
  std::string EmailTo;    // recipients, separated by "," or ";"
  std::string EmailFrom;  // reply-to address
  std::string NameFrom;   // display name of the sender
  std::string Subject;
  std::string Mensage;  // HTML body
  // Paths separated by ";"; a path starting with "!" is an inline image
  // (Content-ID <file name>). An empty element ends the list.
  std::string files;
  bool ConfirmReceive = false;  // ask for a read receipt to ConfirmAddress
  std::string ConfirmMessage;   // its display name; blank gives the default text
  std::string ConfirmAddress;
  std::string IdSMTPHost;      // blank: setting "SmtpHost"
  int32_t IdSMTPPort = 0;      // 0 or less: 587
  std::string IdSMTPUsername;  // blank: setting "SmtpSender"
  std::string IdSMTPPassword;  // blank: setting "SmtpPassword"
};

namespace TLibFunctions {

// Sends the message; true when the server accepted it. Never throws:
// failures are logged and give false. STARTTLS is used whenever the server
// offers it, with the server's certificate verified.
bool SendEmail(TSendEmailParams& AParams);
// Whether "www." + the domain of the address (the text after the first "@",
// or the whole text) has address records at the resolver named by the
// setting "DnsResolver". False on any failure.
bool ValidaDNS(const std::string& AParam);

}  // namespace TLibFunctions
}  // namespace ov
