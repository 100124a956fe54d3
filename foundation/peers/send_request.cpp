/*
 * Turns a request record into an HTTP call and its answer into a status, a body and headers.
 * sendRequest does the ordinary calls and passes files and downloads to SendRequestMultiPart; get
 * loads an answer into a dataset, and the two Indy senders adjust a copy of the record and go
 * through sendRequest. Failures differ by path: sendRequest raises, while SendRequestMultiPart
 * puts the error text in Content. The senders also empty the lists of the caller's record when
 * they finish, so these must be filled again before another call.
 */
#include "foundation/peers/send_request.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "foundation/database/dataset_json.h"
#include "foundation/logging/logs.h"
#include "foundation/peers/outside_peers.h"
#include "foundation/process/settings.h"
#include "foundation/text/jose.h"
#include "platform/core/ascii.h"
#include "platform/core/json_limits.h"
#include "platform/net/http_client.h"
#include "platform/net/url_parts.h"
#include "platform/web/url_codec.h"

namespace ov {
namespace {

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Splits at the first '=' only: "a=b=c" gives "a" and "b=c". A line without one is a name with an
// empty value.
std::pair<std::string, std::string> splitLine(const std::string& line) {
  auto eq = line.find('=');
  if (eq == std::string::npos) return {line, ""};
  return {line.substr(0, eq), line.substr(eq + 1)};
}

// A header value with a line break would start a header of its own.
std::string headerValue(std::string v) {
  std::erase_if(v, [](char c) { return c == '\r' || c == '\n'; });
  return v;
}

// Bytes that never stand in an address are escaped after the host; what the
// caller wrote otherwise (separators, existing escapes) goes as written.
std::string escapeUnsafe(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : url.find('/', start + 3);
  if (start == std::string::npos) return url;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = url.substr(0, start);
  for (size_t i = start; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}[]", c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string headersText(const net::HttpHeaders& headers) {
  std::string out;
  for (const auto& [k, v] : headers) {
    if (!out.empty()) out += "\r\n";
    out += k + "=" + v;
  }
  return out;
}

// trDownload has no case of its own and comes out as GET.
const char* methodName(TTipoRequisicao t) {
  switch (t) {
    case TTipoRequisicao::trPost: return "POST";
    case TTipoRequisicao::trPut: return "PUT";
    case TTipoRequisicao::trPatch: return "PATCH";
    case TTipoRequisicao::trDelete: return "DELETE";
    default: return "GET";
  }
}

// The receiver splits the decoded text at its first colon, so a user name containing one cannot be
// expressed.
std::string basicValue(const TRecSendRequest& p) {
  return "Basic " + jose::base64Encode(p.BasicAutorizationUser + ":" + p.BasicAutorizationPassWord);
}

// A folder part, "." or ".." would take the download out of the chosen folder, and a NUL would cut
// the path short once it reaches the operating system.
bool plainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Gives two digits for each byte, so 12 bytes make 24. It raises when the generator fails, because
// the buffer would otherwise yield the same zeros each time.
std::string randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("no random bytes");
  return jose::toHex(raw);
}

// Content-Disposition parameters are quoted strings.
std::string quoted(const std::string& s) {
  std::string out;
  for (char c : s) {
    // A line break would end the header line, so it is dropped; a quote or backslash gets a
    // backslash before it, turning a"b into a\"b.
    if (c == '\r' || c == '\n') continue;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The body of a call, for the log: "[TLibFunctions.sendRequest <url>]" and the
// body with its credentials masked, whatever ShowLogs says.
void logRequestBody(const std::string& url, const std::string& body) {
  TLibFunctions::PrintLogs(Tlogs{Value("[TLibFunctions.sendRequest " + url + "]"), Value(body)}, true);
}

// An address that names no host can only fail, and joined to an end point it
// would go out as "http://:/...": refused before anything is sent. The text
// leaves the address out (it may carry a credential or a query).
void requireHost(const TRecSendRequest& p) {
  if (!OutsidePeer::namesHost(p.BaseURL))
    throw std::invalid_argument("Endereço do serviço externo não configurado ou sem servidor (BaseURL)");
}

}  // namespace

void TRecSendRequest::setHeaderServer(const std::string& AidSistema, const std::string& AServer) {
  getHeader().push_back("sistema=" + AidSistema);
  getHeader().push_back("server=" + AServer);
}

void TRecSendRequest::clear() {
  // With FcanClear false the record keeps its lists and can be sent again. Otherwise only the
  // three lists and the file go; the addresses, Body, Token and ContentType stay.
  if (!FcanClear) return;
  FHeader.reset();
  FParams.reset();
  FQuery.reset();
  FFile.reset();
}

// Creates the list on first use, so merely asking for it turns an absent list into an empty one.
// The three getters below work the same way.
TStringList& TRecSendRequest::getHeader() {
  if (!FHeader) FHeader.emplace();
  return *FHeader;
}
TStringList& TRecSendRequest::getParams() {
  if (!FParams) FParams.emplace();
  return *FParams;
}
TStringList& TRecSendRequest::getQuery() {
  if (!FQuery) FQuery.emplace();
  return *FQuery;
}
std::string& TRecSendRequest::getFile() {
  if (!FFile) FFile.emplace();
  return *FFile;
}

// Each part is a boundary line, its headers, an empty line and the raw data. The data is not
// escaped, so the boundary must not occur in it, which is why newMultipartForm draws it at random.
std::string TMultipartForm::body() const {
  std::string out;
  for (const auto& p : parts) {
    out += "--" + boundary + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + quoted(p.field) + "\"";
    if (!p.fileName.empty()) out += "; filename=\"" + quoted(p.fileName) + "\"";
    out += "\r\n";
    if (!p.contentType.empty()) out += "Content-Type: " + headerValue(p.contentType) + "\r\n";
    out += "\r\n";
    out += p.data;
    out += "\r\n";
  }
  // The two dashes after the boundary mark the end of the form.
  out += "--" + boundary + "--\r\n";
  return out;
}

TMultipartForm newMultipartForm() {
  TMultipartForm f;
  f.boundary = "--------" + randomHex(12);
  return f;
}

namespace TLibFunctions {

std::string joinRequestUrl(const TRecSendRequest& p) {
  std::string url = p.BaseURL;
  if (url.empty() || url.back() != '/') url += '/';
  std::string ep = p.EndPoint;
  if (!ep.empty() && ep.front() == '/') ep.erase(0, 1);
  if (ep.empty() || ep.back() != '/') ep += '/';
  if (ep != "/") url += ep;
  if (!p.TerminarComBarra && !url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Swallows exceptions because it is called from destructors, where one escaping would end the
// process.
void doAfeterRequest(TRecSendRequest& AParams) {
  try {
    AParams.clear();
  } catch (...) {
  }
}

TRecResponse ClearParams(TRecSendRequest& AParams) {
  AParams.clear();
  return {};
}

TRecResponse sendRequest(TRecSendRequest& AParams, bool AprintBody) {
  // Empties the record on every way out, including an exception. It runs after the result is
  // built, and clearing a second time after SendRequestMultiPart changes nothing.
  struct ClearAfter {
    TRecSendRequest& p;
    ~ClearAfter() { doAfeterRequest(p); }
  } clearAfter{AParams};

  if (AParams.hasFile()) {
    TMultipartForm form = newMultipartForm();
    std::string name = AParams.FileName;
    // For a name of blanks only, the search answers npos and everything is erased; the next line
    // then computes npos + 1 = 0, which is valid on the empty string.
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name.empty()) name = "{" + randomHex(16) + "}";
    // The form names the file, never a folder of this machine.
    name = name.substr(name.find_last_of("/\\") + 1);
    form.parts.push_back({"file", name, "multipart/form-data", *AParams.file()});
    // Taken from the same form whose body is sent, since the receiver needs that boundary to split
    // the parts. It overwrites the caller's ContentType, which clear does not restore.
    AParams.ContentType = form.contentType();
    return SendRequestMultiPart(AParams, &form);
  }
  if (AParams.TipoRequisicao == TTipoRequisicao::trDownload) return SendRequestMultiPart(AParams, nullptr);

  try {
    requireHost(AParams);
    const std::string url = joinRequestUrl(AParams);
    net::HttpRequest req;
    req.method = methodName(AParams.TipoRequisicao);
    req.acceptEncoding = "gzip";
    req.timeoutMs = AParams.TimeOut == 0 ? 5000 : AParams.TimeOut;
    req.caBundle = Settings::get("CABundle", "");  // PEM file of further trusted CAs
    // Must stay the first header: the form branch below replaces the type through headers[0].
    req.headers.emplace_back("Content-Type", blank(AParams.ContentType) ? "application/json" : headerValue(AParams.ContentType));
    req.headers.emplace_back("Accept", blank(AParams.Accept) ? "*/*" : headerValue(AParams.Accept));
    if (auto* h = AParams.headerList())
      for (const auto& line : *h) {
        auto [k, v] = splitLine(line);
        // These lines are added after the two headers above and do not replace them. A line with
        // an empty name is skipped.
        if (!k.empty()) req.headers.emplace_back(headerValue(k), headerValue(v));
      }
    if (!AParams.Token.empty()) req.headers.emplace_back("Authorization", headerValue(AParams.Token));
    if (AParams.BasicAutorization) {
      // Basic credentials win here: an Authorization header from the list or from Token is removed
      // first, whatever its case, so only one is sent.
      std::erase_if(req.headers, [](const auto& h) { return web::iequals(h.first, "Authorization"); });
      req.headers.emplace_back("Authorization", basicValue(AParams));
    }

    std::string suffix;
    // Query lines are joined as written, so "a=1" and "b=2" give "?a=1&b=2"; the form parameters
    // below are percent-encoded instead.
    if (auto* q = AParams.queryList())
      for (const auto& line : *q) suffix += (suffix.empty() ? "?" : "&") + line;

    // Form parameters go in the body of a POST, PUT or PATCH without a body
    // of its own, and after the address otherwise.
    std::string form;
    if (auto* ps = AParams.paramsList())
      for (const auto& line : *ps) {
        auto [k, v] = splitLine(line);
        if (!form.empty()) form += '&';
        form += web::percentEncode(k) + "=" + web::percentEncode(v);
      }
    const bool hasBodyMethod = req.method != "GET" && req.method != "DELETE";
    // A body set by the caller takes priority, and the form parameters then stay in form and go
    // after the address, even for a POST.
    if (!AParams.Body.empty()) {
      req.body = AParams.Body;
    } else if (!form.empty() && hasBodyMethod) {
      req.body = form;
      req.headers[0].second = "application/x-www-form-urlencoded";
      // Emptied so that the parameters are not sent a second time in the address.
      form.clear();
    }
    // The first parameter is introduced by '?' only when neither the query lines nor the end point
    // has already written one.
    if (!form.empty()) suffix += (suffix.empty() && url.find('?') == std::string::npos ? "?" : "&") + form;

    // The logged address has no suffix yet, so the query lines and parameters added to it stay out
    // of this entry.
    if (AprintBody && !AParams.Body.empty()) logRequestBody(url, AParams.Body);

    req.url = escapeUnsafe(url + suffix);
    net::HttpResponse res = net::send(req);
    TRecResponse out;
    // Any status the server answers with is returned and not raised, so the caller has to look at
    // StatusCode.
    out.StatusCode = res.status;
    out.Content = std::move(res.body);
    out.Headers = headersText(res.headers);
    return out;
  } catch (const std::exception& e) {
    // Gives callers one type to expect: the invalid_argument of requireHost, for example, arrives
    // as a runtime_error with the same text.
    throw std::runtime_error(e.what());
  }
}

// Expects status 200 or 201 and raises with the answer's text otherwise. An empty answer, or an
// object without "data", returns without touching the dataset.
void get(TRecSendRequest& AParams, TMemTable& ADataSet) {
  try {
    TRecResponse answer = sendRequest(AParams, true);
    if (answer.StatusCode != 200 && answer.StatusCode != 201) throw std::runtime_error(answer.Content);
    if (answer.Content.empty()) return;
    Json content = parseJsonLimited(answer.Content);
    if (!content.is_object()) throw std::runtime_error("a resposta não é um objeto JSON");
    std::string lowered = answer.Content;
    for (char& c : lowered)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The word is looked for in the whole answer, ignoring ASCII case, and not at a particular
    // place in the object.
    const bool fieldTypes = lowered.find("fieldtypes") != std::string::npos;
    auto data = content.find("data");
    if (data == content.end()) return;
    if (data->is_object()) {
      // When the first member of "data" is an array, that array holds the rows. Otherwise the
      // object itself is the single row: {"id":1} becomes [{"id":1}].
      Json chosen = data->empty() || !data->begin()->is_array() ? Json::array({*data}) : *data->begin();
      JsonToDataSet(chosen, ADataSet, fieldTypes);
    } else if (data->is_array()) {
      // With field types the whole answer is passed, so JsonToDataSet also gets the members that
      // stand beside "data".
      if (fieldTypes)
        JsonToDataSet(content, ADataSet, true);
      else
        JsonToDataSet(*data, ADataSet, false);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
}

// Reports a std::exception through the result: Content then holds the error text. Callers cannot
// rely on an exception as they can with sendRequest.
TRecResponse SendRequestMultiPart(TRecSendRequest& AParams, const TMultipartForm* AMultipart) {
  TRecResponse out;
  try {
    requireHost(AParams);
    net::HttpRequest req;
    const std::string url = joinRequestUrl(AParams);
    // Negative values also become 5000 here, whereas sendRequest replaces only zero.
    req.timeoutMs = AParams.TimeOut < 1 ? 5000 : AParams.TimeOut;
    req.caBundle = Settings::get("CABundle", "");
    if (auto* h = AParams.headerList())
      for (const auto& line : *h) {
        auto [k, v] = splitLine(line);
        if (!k.empty()) req.headers.emplace_back(headerValue(k), headerValue(v));
      }
    std::string auth;
    if (AParams.BasicAutorization) auth = basicValue(AParams);
    // Token wins over Basic credentials on this path, the reverse of sendRequest.
    if (!AParams.Token.empty()) auth = headerValue(AParams.Token);
    if (!auth.empty()) req.headers.emplace_back("Authorization", auth);
    req.headers.emplace_back("Accept", blank(AParams.Accept) ? "*/*" : headerValue(AParams.Accept));
    req.headers.emplace_back("Accept-Charset", "UTF-8");
    req.headers.emplace_back("Content-Type",
                             blank(AParams.ContentType) ? "application/json" : headerValue(AParams.ContentType));
    req.url = escapeUnsafe(url);

    std::string downloadPath;
    switch (AParams.TipoRequisicao) {
      case TTipoRequisicao::trDownload:
        // Checked before the request is sent, so a bad name costs no call; the error ends up in
        // Content.
        if (!plainFileName(AParams.FileName)) throw std::invalid_argument("Nome de arquivo inválido: " + AParams.FileName);
        downloadPath = AParams.FilePath;
        if (!downloadPath.empty() && downloadPath.back() != '/' && downloadPath.back() != '\\') downloadPath += '/';
        downloadPath += AParams.FileName;
        req.method = "GET";
        break;
      case TTipoRequisicao::trPost:
        req.method = "POST";
        req.body = AMultipart ? AMultipart->body() : AParams.Body;
        break;
      default:
        req.method = methodName(AParams.TipoRequisicao);
        break;
    }

    net::HttpResponse res = net::send(req);
    out.StatusCode = res.status;
    if (!downloadPath.empty()) {
      // The body is already complete in memory and replaces an existing file of that name. If
      // writing fails, Content becomes the error text while StatusCode keeps the server's status.
      std::ofstream file(downloadPath, std::ios::binary | std::ios::trunc);
      if (!file || !file.write(res.body.data(), static_cast<std::streamsize>(res.body.size())))
        throw std::runtime_error("Não foi possível gravar o arquivo " + downloadPath + ": " + std::strerror(errno));
    }
    out.Content = std::move(res.body);
    // Headers holds just the Location value here and stays unset without one; sendRequest returns
    // the full list instead.
    if (std::string loc = res.header("location"); !loc.empty()) out.Headers = loc;
  } catch (const std::exception& e) {
    out.Content = e.what();
  }
  doAfeterRequest(AParams);
  return out;
}

namespace {

// Brings two spellings of a host to one form for comparison: "[::1]" becomes "::1" and
// "Example.com." becomes "example.com".
std::string lowerHost(std::string h) {
  if (h.size() > 1 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (!h.empty() && h.back() == '.') h.pop_back();
  return lowerAscii(h);
}

// The TLS peer proves the name of the host it is reached at; a Host naming
// another one would need that check loosened or moved, so it is refused.
void requireOwnTlsHost(const TRecSendRequest& p) {
  if (blank(p.Host)) return;
  const auto parts = net::parseUrl(TLibFunctions::joinRequestUrl(p));
  // Plain http has no certificate to match. An address that does not parse is also let through,
  // because sendRequest makes its own check of it.
  if (!parts || parts->scheme != "https") return;
  if (lowerHost(trimAscii(p.Host)) != lowerHost(parts->host))
    throw std::runtime_error("O nome TLS (Host) não é o servidor do endereço (BaseURL)");
}

// Both senders of the other client: the record adjusted to what they send,
// then sent by sendRequest; the caller's record is emptied as after any call.
TRecResponse sendAsIndy(TRecSendRequest& AParams, bool AFormSender, const TMultipartForm* AForm) {
  // Needed here as well, because sendRequest empties only the copy it is given and not the
  // caller's record.
  struct ClearAfter {
    TRecSendRequest& p;
    ~ClearAfter() { TLibFunctions::doAfeterRequest(p); }
  } clearAfter{AParams};
  if (AParams.TipoRequisicao == TTipoRequisicao::trDownload)
    throw std::runtime_error("Download não é feito por este envio");
  requireOwnTlsHost(AParams);

  // The changes below are made on a copy, so the caller's ContentType, Body and TimeOut stay as
  // they were.
  TRecSendRequest r = AParams;
  r.getFile().clear();
  if (r.TimeOut < 1) r.TimeOut = 5000;
  const bool bodyMethod =
      r.TipoRequisicao != TTipoRequisicao::trGet && r.TipoRequisicao != TTipoRequisicao::trDelete;
  if (AFormSender) {
    r.ContentType = "application/x-www-form-urlencoded";
    // Only the field and data of each part are sent; its file name and content type are dropped.
    // Without a form, the record's own Body is kept.
    if (AForm) {
      std::string form;
      for (const auto& part : AForm->parts)
        form += (form.empty() ? "" : "&") + web::percentEncode(part.field) + "=" + web::percentEncode(part.data);
      r.Body = form;
    }
  }
  // sendRequest sends a non-empty Body with any method, so it has to be removed here for GET and
  // DELETE.
  if (!bodyMethod) r.Body.clear();
  if (blank(r.ContentType)) r.ContentType = "application/json";
  // "application/json" becomes "application/json; charset=utf-8", while a type that already names
  // a charset is left as it is.
  if (lowerAscii(r.ContentType).find("charset") == std::string::npos) r.ContentType += "; charset=utf-8";
  return TLibFunctions::sendRequest(r, false);
}

}  // namespace

TRecResponse sendRequestIndy(TRecSendRequest& AParams) { return sendAsIndy(AParams, false, nullptr); }

TRecResponse sendRequestIndyMultiPart(TRecSendRequest& AParams, const TMultipartForm* AMultPartForm) {
  return sendAsIndy(AParams, true, AMultPartForm);
}

}  // namespace TLibFunctions
}  // namespace ov
