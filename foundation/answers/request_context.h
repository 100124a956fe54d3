#pragma once
// The per-request context (who calls, for which entity, period and year, from
// which system) and the request copy's builder, with the accessors that read
// and write a live request and a copy alike.
//
// Identity (user id, login and key) is only ever taken from a verified token:
// the verified user JSON the token check leaves in the request's storage, or,
// before the check has run and for request copies, the token verifier the
// server installs (TLibFunctionsDatabase::SetTokenVerifier). A token that
// does not verify gives no identity; the header "idusuario" never overrides
// the id a verified token carries.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/database/runtime_vars.h"
#include "foundation/requests/request_ref.h"

namespace ov {

// Selects the query parameters, the headers or the path parameters.
enum TTypeRequest { trQuery, trHeader, trParams };

struct TWqDadosCompetencia {
  int32_t Fentidade = 0;
  int32_t Fidusuario = 0;
  int32_t Fcompetencia = 0;
  int32_t Fexercicio = 0;
  std::string Fuser;
  std::string Fkey;  // the user's password key: never logged
  int32_t FidSistemaOrigem = 0;
  std::string Ftoken;  // the Authorization value as received, "Bearer " included
  // A header "AccessConnection" naming neither kind reads as acWeb: only an
  // explicit acIntranet asks for direct addressing.
  TAccessConnection FAccessConnection = acWeb;

  bool operator==(const TWqDadosCompetencia&) const = default;
};

// Request-storage key of the cached context.
inline constexpr const char* kDadosCompetenciaKey = "wq-dados-competencia";

// Id of the user of the last request copy whose token named one. Only for
// readers that have no request of their own: anything holding a request or
// a copy asks RequestUserId instead.
inline std::atomic<int32_t> LastRequestUserId{0};

// The context of a live request (built once, then kept in its storage) or of
// a copy (built on every call); the empty record for no request.
TWqDadosCompetencia getDadosCompetencia(RequestRef Req);

// The acting user: the request's own user id; LastRequestUserId only when
// there is no request at all.
int32_t RequestUserId(RequestRef Req);

namespace TMakeDadosCompetencia {
TWqDadosCompetencia wqDadosCompetencia(web::Request& Req);
TWqDadosCompetencia WqDadosCompetenciaRequest(const TRequestContent& Req);
}  // namespace TMakeDadosCompetencia

// A new request copy, filled from AReq when given (empty otherwise). The
// copy holds everything by value, so it outlives the request; its
// FRequestReference is only valid while the request lives.
std::unique_ptr<TRequestContent> newRequestContent(web::Request* AReq, bool AFreeHashCode = true);
// Fills ACopy from the request: keys lower-cased, a JSON body compacted, a
// multipart body as {"contentType":"multiPartForm","content":"name=value"}.
void FillFromRequest(TRequestContent& ACopy, web::Request& ARequest);
// The dictionary as a compact JSON object (empty text for an empty one),
// secrets masked: this is the form that may be shown or stored.
std::string ToJsonString(const TRequestValue* AValue);

namespace TLibFunctions {
// True and the value when the key is present; false and empty text
// otherwise. Live headers ignore letter case; every other key is exact.
bool getRequest(RequestRef AReq, TTypeRequest AType, const std::string& AField, std::string& AValue);
// Adds the key (as given) or replaces its value.
void setRequest(RequestRef AReq, TTypeRequest AType, const std::string& AField, const std::string& AValue);
// Empties the selected dictionary.
void clearRequest(RequestRef AReq, TTypeRequest AType);
}  // namespace TLibFunctions

// The same accessors under the name the tax data submission uses.
namespace TLF {
inline bool getRequest(RequestRef AReq, TTypeRequest AType, const std::string& AField, std::string& AValue) {
  return TLibFunctions::getRequest(AReq, AType, AField, AValue);
}
inline void setRequest(RequestRef AReq, TTypeRequest AType, const std::string& AField, const std::string& AValue) {
  TLibFunctions::setRequest(AReq, AType, AField, AValue);
}
inline void clearRequest(RequestRef AReq, TTypeRequest AType) { TLibFunctions::clearRequest(AReq, AType); }
}  // namespace TLF

}  // namespace ov
