#pragma once
// Every outbound HTTP call is described by one TRecSendRequest and made by
// TLibFunctions::sendRequest. HTTPS always verifies the peer (system store
// plus the "CABundle" setting) over TLS 1.2 or later. After every call the
// record's header, parameter and query lists and its file are emptied, so a
// record cannot carry them into a second call; its texts and flags stay.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/database/database.h"
#include "foundation/requests/request_ref.h"

namespace ov {

enum class TTipoRequisicao { trGet, trPost, trPut, trPatch, trDelete, trDownload };

struct TRecResponse {
  int32_t StatusCode = 0;
  std::string Content;
  std::string Headers;  // "name=value" lines separated by CRLF
};

// Lines of "name=value", as the suite's callers write them.
using TStringList = std::vector<std::string>;

struct TRecSendRequest {
  TTipoRequisicao TipoRequisicao = TTipoRequisicao::trGet;
  std::string BaseURL;
  std::string EndPoint;
  // The whole Authorization value: callers write "Bearer " themselves.
  std::string Token;
  std::string Body;
  std::string ContentType;  // blank means "application/json"
  std::string Accept = "*/*";  // blank means "*/*"
  int32_t TimeOut = 60000;  // ms; 0 means 5000
  bool BasicAutorization = false;
  std::string BasicAutorizationUser;
  std::string BasicAutorizationPassWord;
  bool TerminarComBarra = true;  // keep the final "/" of the joined address
  std::string Host;
  // Uploads: the form's file name. Downloads: the file written in FilePath;
  // only a plain name is accepted, never a path.
  std::string FileName;
  std::string FilePath;
  bool EncodeHeader = true;
  RequestRef Request;  // carried for callers; no sender reads it

  // Back to the state of a new record.
  void New() { *this = TRecSendRequest(); }
  // Adds the header lines "sistema" and "server".
  void setHeaderServer(const std::string& AidSistema, const std::string& AServer);
  // Empties the lists and drops the file (only while clearing is allowed).
  void clear();

  // The lists and the file to upload, created on first use.
  TStringList& getHeader();
  TStringList& getParams();
  TStringList& getQuery();
  std::string& getFile();

  bool hasFile() const { return FFile && !FFile->empty(); }
  const TStringList* headerList() const { return FHeader ? &*FHeader : nullptr; }
  const TStringList* paramsList() const { return FParams ? &*FParams : nullptr; }
  const TStringList* queryList() const { return FQuery ? &*FQuery : nullptr; }
  const std::string* file() const { return FFile ? &*FFile : nullptr; }

 private:
  std::optional<TStringList> FHeader{TStringList{}};
  std::optional<TStringList> FParams{TStringList{}};
  std::optional<TStringList> FQuery{TStringList{}};
  std::optional<std::string> FFile{std::string{}};
  bool FcanClear = true;
};

// A multipart/form-data body.
struct TMultipartForm {
  struct Part {
    std::string field;
    std::string fileName;  // empty for a plain field
    std::string contentType;
    std::string data;
  };
  std::string boundary;  // a fresh random one when built by newMultipartForm
  std::vector<Part> parts;

  std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
  std::string body() const;
};
TMultipartForm newMultipartForm();

namespace TLibFunctions {

// The joined address: BaseURL "/" EndPoint "/", the final "/" dropped when
// TerminarComBarra is false.
std::string joinRequestUrl(const TRecSendRequest& AParams);

// Performs the call. HTTP error statuses come back in the answer; transport
// failures are raised as std::runtime_error with their message. With
// AprintBody the address and body are logged (credentials masked).
TRecResponse sendRequest(TRecSendRequest& AParams, bool AprintBody = false);
// The sender of uploads and downloads; never raises: a failure's message
// ends in Content with status 0.
TRecResponse SendRequestMultiPart(TRecSendRequest& AParams, const TMultipartForm* AMultipart);
// GET of a JSON answer into a row set: the "data" array (or the first member
// of a "data" object; a "data" object whose first member is no array is
// taken as one row), with the column types when the answer carries
// "fieldTypes". A status other than 200 or 201 raises with the answer's
// content; an empty answer leaves the row set as it is.
void get(TRecSendRequest& AParams, TMemTable& ADataSet);
// The senders of the suite's other HTTP client, on the same outbound client
// (so HTTPS is TLS 1.2 or later with the peer verified). As sendRequest,
// but: time-out TimeOut, or 5000 ms below 1; "; charset=utf-8" on a content
// type that names no charset; no body on GET and DELETE; an attached file is
// not sent; trDownload is refused. Host, when set on an HTTPS address, must
// be that address's own host: the peer is verified as the host it is
// reached at, never under another name, so another Host is refused before
// anything is sent. Failures raise std::runtime_error, as sendRequest does.
TRecResponse sendRequestIndy(TRecSendRequest& AParams);
// The same, with the content type "application/x-www-form-urlencoded" and
// AMultPartForm's fields, so encoded, as the body of POST, PUT and PATCH
// (Body when no form is given).
TRecResponse sendRequestIndyMultiPart(TRecSendRequest& AParams, const TMultipartForm* AMultPartForm);
void doAfeterRequest(TRecSendRequest& AParams);
TRecResponse ClearParams(TRecSendRequest& AParams);

}  // namespace TLibFunctions

}  // namespace ov
