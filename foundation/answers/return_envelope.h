#pragma once
// The JSON return envelope every route answers with, the translation of
// database error texts into user messages, and the small transfer classes of
// the status and login answers.
//
// Members, in this order, each only when it applies: "status", "message",
// "error", "errorOriginal", "data", "paginacao", "updateVersion". A result
// that is JSON null means the envelope could not be built (logged).
//
// The NULL sentinel -987654321 becomes null wherever a whole JSON number or a
// whole string value equals it; texts and numbers that merely contain those
// digits are kept.
#include <concepts>
#include <cstdint>
#include <string>

#include "foundation/requests/request_ref.h"
#include "platform/core/json.h"

namespace ov {

struct TversionDetail {
  std::string Fnumber;
  std::string Fplataforma;
  std::string Fname;
  Json ToJson() const;
};

struct TAmbiente {
  int32_t FId = 0;
  std::string Fdescricao;
  Json ToJson() const;
};

// Answer of the server-status route.
struct TStatusInfo {
  std::string Fmsg;
  std::string FosVersion;
  std::string FserverVersion;
  TversionDetail FVersionDetail;
  TAmbiente Fambiente;
  std::string FbaseVersion;
  bool FlogAtivo = false;
  int32_t FidJop = 0;
  Json ToJson() const;
};

// An API's error answer as the API documentation describes it.
struct TAPIError {
  bool FStatus = false;
  std::string Ferror;
  Json ToJson() const;
};

// An API's success answer as the API documentation describes it.
template <class T>
struct TAPISucess {
  bool FStatus = true;
  T Fdata{};
  Json ToJson() const {
    Json j;
    j["status"] = FStatus;
    if constexpr (requires { Fdata.ToJson(); })
      j["data"] = Fdata.ToJson();
    else
      j["data"] = Fdata;
    return j;
  }
};

namespace TReturnDefault {

// Plain form: data and error are texts. A failing status carries the error
// translated into a user message ("message", "error") and as received
// ("errorOriginal"); data that parses as JSON is carried as JSON, else as text.
Json getReturn(bool AStatus, const std::string& data, const std::string& AError = {});

// Array form: data is a JSON value ({} when absent); paging, when the
// request pages, goes beside "data" as numbers. A member "paginacao" with a
// scalar value is removed from the caller's data.
Json getReturn(RequestRef ARequisaoHashCode, bool AStatus, Json* data, const std::string& AError = {});
Json getReturn(RequestRef ARequisaoHashCode, bool AStatus, const Json& data, const std::string& AError = {});
Json getReturn(RequestRef ARequisaoHashCode, bool AStatus, Json&& data, const std::string& AError = {});

// Object form: data is an object already marshalled to JSON ({} when absent);
// paging, when the request pages, goes inside "data" as texts.
Json getReturnObject(RequestRef ARequisaoHashCode, bool AStatus, const Json* marshalled,
                     const std::string& AError = {});
Json getReturnObject(RequestRef ARequisaoHashCode, bool AStatus, Json&& marshalled, const std::string& AError = {});

// Object form for anything that marshals itself (models, transfer classes).
template <class T>
  requires requires(const T& t) {
    { t.ToJson() } -> std::convertible_to<Json>;
  }
Json getReturn(RequestRef ARequisaoHashCode, bool AStatus, const T* data, const std::string& AError = {}) {
  if (!data) return getReturnObject(ARequisaoHashCode, AStatus, nullptr, AError);
  return getReturnObject(ARequisaoHashCode, AStatus, Json(data->ToJson()), AError);
}

// The "paginacao" block of the envelope's array form, for the request's
// totals; null when the request does not page.
Json ArrayFormPaging(RequestRef ARequisaoHashCode);

// The member "updateVersion" as the envelopes carry it, when an update is
// pending (its JSON text, after a comma); empty otherwise.
std::string UpdateVersionMember();

// {"status", "message"} from an outside service's answer text (or AData,
// when it is a JSON object).
Json GetRetorno(bool AStatus, const std::string& AJson, const Json* AData = nullptr);

// A database or client-library error text as the user message.
std::string TranslateDbError(const std::string& AText);

// Turns whole sentinel values (number -987654321 or string "-987654321")
// into null, in place, through the whole tree.
void sentinelToNull(Json& value);

}  // namespace TReturnDefault
}  // namespace ov
