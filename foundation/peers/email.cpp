/*
 * Builds one HTML e-mail and hands it to libcurl's SMTP client, after checking that each
 * recipient's domain resolves. SendEmail fills blank parameters from Settings, splits the
 * recipients, runs ValidaDNS on each, and only then creates the curl handle, headers and MIME
 * tree. The small text helpers shape header values and addresses, while addFiles appends inline
 * images and attachments behind the body part. Lists, MIME tree and the CA path must stay alive
 * until curl_easy_perform returns, because libcurl keeps pointers to them. Exceptions derived from
 * std::exception end as a false result.
 */
#include "foundation/peers/email.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/logging/logs.h"
#include "foundation/process/settings.h"
#include "foundation/text/code_points.h"
#include "foundation/text/jose.h"
#include "platform/core/concat.h"
#include "platform/os/dns_query.h"

namespace ov::TLibFunctions {
namespace {

namespace fs = std::filesystem;

// Used as a display name, not as body text; being non-ASCII, it leaves through headerText as an
// encoded word.
constexpr const char* kDefaultConfirmMessage = "Confirmação de recebimento do e-email";
constexpr long kConnectTimeoutMs = 30000;

void logEmailFailure(const std::string& message) { PrintLogs(Tlogs{"[TLibFunctions.SendEmail]", message}, true); }

// These deleters let unique_ptr release libcurl objects on each early return or exception in
// SendEmail.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// Header values never carry line breaks: a caller's text cannot add headers.
std::string oneLine(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// RFC 2047 encoded words for text beyond ASCII, cut at character boundaries.
std::string headerText(std::string_view s) {
  // Line breaks go first, so the cut positions below refer to the text that is really sent.
  const std::string line = oneLine(s);
  if (isAscii(line)) return line;
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    // 45 bytes become 60 Base64 characters, 72 with the 12 of framing, which stays under RFC
    // 2047's limit of 75 per encoded word. The loop below steps back off UTF-8 continuation bytes:
    // for 30 times "é" (60 bytes), offset 45 is a second byte, so the words carry 44 and 16 bytes.
    size_t end = std::min(line.size(), i + 45);
    while (end < line.size() && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
    // Decoders drop the blank between adjacent encoded words, so the text joins up again without
    // an added space.
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?B?" + jose::base64Encode(std::string_view(line).substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// A display name before an address: encoded, or quoted when it holds
// characters that mean something in an address list.
std::string displayName(std::string_view name) {
  const std::string line = text::trim(oneLine(name));
  if (line.empty()) return {};
  // Encoded words must not stand inside quotes, so non-ASCII names return here before the quoting
  // below.
  if (!isAscii(line)) return headerText(line);
  if (line.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) return line;
  std::string quoted = "\"";
  for (char c : line) {
    // Quotes and backslashes need a backslash inside a quoted string: Ana "Bia" becomes "Ana
    // \"Bia\"", while Silva, Ana only gains the outer quotes.
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

// Without a display name the result is just the address in angle brackets.
std::string mailbox(std::string_view name, std::string_view address) {
  const std::string n = displayName(name);
  return n.empty() ? concat("<", address, ">") : concat(n, " <", address, ">");
}

// The bare address of "Name <a@b>" or "a@b".
std::string bareAddress(std::string_view entry) {
  // For "Ana <a@b>" the brackets are at 4 and 8, giving "a@b". With no closing bracket the whole
  // trimmed entry is returned.
  const size_t lt = entry.find('<');
  if (lt != std::string_view::npos) {
    const size_t gt = entry.find('>', lt);
    if (gt != std::string_view::npos) return text::trim(entry.substr(lt + 1, gt - lt - 1));
  }
  return text::trim(entry);
}

// Empty entries are skipped here, unlike in addFiles: "a@x; ,b@y" gives two recipients. Line
// breaks are removed because the entries later go into the To header unchanged.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(",;", start);
    if (end == std::string_view::npos) end = list.size();
    std::string item = text::trim(oneLine(list.substr(start, end - start)));
    if (!item.empty()) out.push_back(std::move(item));
    // At the last entry end equals the list size, so start moves one past it and the loop stops.
    start = end + 1;
  }
  return out;
}

// The English day and month names are fixed tables because strftime would follow the process
// locale. The time is taken in UTC, which is why the offset is always +0000.
std::string rfc5322Date() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// A host name or address, nothing that could change the server URL.
bool plausibleHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  // Only the local view loses the brackets of an IPv6 literal; the caller's text keeps them, as
  // the URL needs them.
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  for (unsigned char c : host)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == ':')) return false;
  return true;
}

// libcurl calls this while preparing the TLS context. It adds to the existing certificate store,
// so the system anchors stay valid; an unreadable bundle makes the transfer fail rather than go on
// without it.
CURLcode addTrustAnchors(CURL*, void* sslctx, void* user) {
  const auto* path = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  if (!store || X509_STORE_load_file(store, path->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// Accepts Windows-style separators: "img\logo.png" becomes "img/logo.png".
std::string localPath(std::string path) {
  for (auto& c : path)
    if (c == '\\') c = '/';
  return path;
}

// Inline images and attachments, in order, up to the first empty element.
void addFiles(curl_mime* mime, std::string_view files) {
  size_t start = 0;
  while (start <= files.size()) {
    size_t end = files.find(';', start);
    if (end == std::string_view::npos) end = files.size();
    std::string item = text::trim(files.substr(start, end - start));
    // An empty element ends the list, so "a.pdf;;b.pdf" attaches only a.pdf.
    if (item.empty()) break;
    start = end + 1;

    const bool inlineImage = item.front() == '!';
    if (inlineImage) item.erase(0, 1);
    const std::string path = localPath(item);
    // The error_code overload does not throw, so a path that cannot be examined is skipped and the
    // message still goes out.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;  // missing files are skipped
    const std::string name = fs::path(path).filename().string();

    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_filedata(part, path.c_str());
    curl_mime_encoder(part, "base64");
    if (inlineImage) {
      std::string ext = fs::path(path).extension().string();
      if (!ext.empty()) ext.erase(0, 1);
      // The subtype is the bare extension: "logo.png" gives "image/png".
      curl_mime_type(part, ("image/" + ext).c_str());
      curl_slist* headers = nullptr;
      // The HTML body can show the image through "cid:" followed by this file name.
      headers = curl_slist_append(headers, ("Content-ID: <" + oneLine(name) + ">").c_str());
      headers = curl_slist_append(headers, ("Content-Disposition: inline; filename=\"" + oneLine(name) + "\"").c_str());
      // The final 1 passes ownership of the list to the part, so it must not be freed here.
      curl_mime_headers(part, headers, 1);
    }
  }
}

std::pair<std::string, uint16_t> resolverAddress() {
  // Setting "DnsResolver": the public resolver that ValidaDNS asks, as an
  // address with an optional port ("8.8.8.8", "127.0.0.1:5353", "[::1]:53").
  std::string r = text::trim(Settings::get("DnsResolver", "8.8.8.8"));
  uint16_t port = 53;
  // Text that is no number, or a value outside 1 to 65535, leaves the port at 53.
  auto readPort = [&](const std::string& p) {
    try {
      const int v = std::stoi(p);
      if (v > 0 && v < 65536) port = static_cast<uint16_t>(v);
    } catch (const std::exception&) {
    }
  };
  if (!r.empty() && r.front() == '[') {
    const size_t close = r.find(']');
    if (close != std::string::npos) {
      // For "[::1]:53" the bracket closes at 4, the port text starts at 6, and the host becomes
      // "::1".
      if (close + 1 < r.size() && r[close + 1] == ':') readPort(r.substr(close + 2));
      r = r.substr(1, close - 1);
    }
  } else if (r.find(':') != std::string::npos && r.find(':') == r.rfind(':')) {
    // Exactly one colon means host and port. Several colons without brackets are a bare IPv6
    // address, which is kept whole with port 53.
    readPort(r.substr(r.find(':') + 1));
    r.resize(r.find(':'));
  }
  return {r, port};
}

}  // namespace

bool ValidaDNS(const std::string& AParam) {
  const size_t at = AParam.find('@');
  const std::string domain = at == std::string::npos ? AParam : AParam.substr(at + 1);
  try {
    const auto [host, port] = resolverAddress();
    return countAddressRecords("www." + domain, host, port) > 0;
  } catch (const std::exception&) {
    return false;
  }
}

// The cheap recipient and host checks come before any libcurl object exists. One recipient that
// fails ValidaDNS stops the whole message, not just its own copy.
bool SendEmail(TSendEmailParams& AParams) {
  try {
    // Settings "SmtpHost", "SmtpSender" (the support mailbox, also the
    // default SMTP user) and "SmtpPassword": the suite's mail account.
    const std::string host = text::trim(AParams.IdSMTPHost).empty() ? Settings::get("SmtpHost", "")
                                                                     : text::trim(AParams.IdSMTPHost);
    // This address serves as both the From header and the envelope sender; EmailFrom only fills
    // Reply-To.
    const std::string sender = Settings::get("SmtpSender", "");
    const long port = AParams.IdSMTPPort > 0 ? AParams.IdSMTPPort : 587;
    const std::string user = AParams.IdSMTPUsername.empty() ? sender : AParams.IdSMTPUsername;
    const std::string password =
        AParams.IdSMTPPassword.empty() ? Settings::get("SmtpPassword", "Tz8m#Lq2wP") : AParams.IdSMTPPassword;

    std::vector<std::string> recipients = splitList(AParams.EmailTo);
    if (recipients.empty()) return false;
    // Every recipient's domain must answer; a list is not one domain.
    for (const auto& r : recipients)
      if (!ValidaDNS(bareAddress(r))) return false;

    if (!plausibleHost(host)) {
      logEmailFailure("Servidor SMTP inválido: " + oneLine(host));
      return false;
    }

    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) throw std::runtime_error("cannot create the SMTP client");
    CURL* h = curl.get();

    std::unique_ptr<curl_slist, SlistFree> rcpt;
    std::string toHeader;
    for (const auto& r : recipients) {
      // The envelope takes the bare address, while the To header keeps the entry with its name.
      // release() is needed because append normally returns the same head, which reset would
      // otherwise free.
      rcpt.reset(curl_slist_append(rcpt.release(), concat("<", bareAddress(r), ">").c_str()));
      toHeader += (toHeader.empty() ? "" : ", ") + r;
    }

    std::unique_ptr<curl_slist, SlistFree> headers;
    auto addHeader = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
    addHeader("Date: " + rfc5322Date());
    addHeader("From: " + mailbox(AParams.NameFrom, oneLine(sender)));
    addHeader("To: " + toHeader);
    if (!text::trim(AParams.EmailFrom).empty()) addHeader("Reply-To: " + text::trim(oneLine(AParams.EmailFrom)));
    addHeader("Subject: " + headerText(AParams.Subject));
    if (AParams.ConfirmReceive && !text::trim(AParams.ConfirmAddress).empty()) {
      const std::string name =
          text::trim(AParams.ConfirmMessage).empty() ? kDefaultConfirmMessage : AParams.ConfirmMessage;
      addHeader("Disposition-Notification-To: " + mailbox(name, bareAddress(oneLine(AParams.ConfirmAddress))));
    }

    std::unique_ptr<curl_mime, MimeFree> mime(curl_mime_init(h));
    curl_mimepart* body = curl_mime_addpart(mime.get());
    // The explicit size lets libcurl copy the body without searching for a terminating zero.
    curl_mime_data(body, AParams.Mensage.data(), AParams.Mensage.size());
    curl_mime_type(body, "text/html; charset=UTF-8");
    curl_mime_encoder(body, "quoted-printable");
    addFiles(mime.get(), AParams.files);

    const std::string url = "smtp://" + host + ":" + std::to_string(port);
    const std::string from = concat("<", oneLine(sender), ">");
    // Setting "CABundle": further trust anchors besides the system store.
    const std::string caBundle = Settings::get("CABundle", "");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for timeouts, which is unsafe in a multithreaded process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.empty()) {
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &addTrustAnchors);
      // Only the pointer is stored, so caBundle must outlive the transfer; it shares this scope
      // with it.
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&caBundle));
    }
    // With neither a user nor a sender set, no credentials are given to libcurl.
    if (!user.empty()) {
      curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    // A server that stops answering must not hold the caller for ever.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit above, the transfer is aborted after 60 seconds below one byte per
    // second.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);

    // Connects, sends and waits for the server's reply in this thread, so the caller blocks until
    // it ends.
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      logEmailFailure(curl_easy_strerror(rc));
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    logEmailFailure(e.what());
    return false;
  }
}

}  // namespace ov::TLibFunctions
