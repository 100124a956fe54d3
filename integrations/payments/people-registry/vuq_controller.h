#pragma once
// Routes of the people-registry integration under "api/v1/ombrial/vuq":
// configuration status, supplier lookup and search, the synchronisation of
// PESSOAS into the people registry, and sanctions queries. Every route sits
// behind the token check; the caller's bearer token goes on to the services.
// Errors answer "CODE: message" texts with the statuses clients expect.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/datetime.h"
#include "platform/core/json.h"
#include "platform/web/request.h"
#include "platform/web/response.h"

namespace ov::payments {

struct TVuqResposta;

class TVuqController {
 public:
  static std::string getBasePath() { return "api/v1/ombrial/vuq"; }
  static void Registry();

  static void doStatus(web::Request& Req, web::Response& Res);
  static void doPesquisarFornecedor(web::Request& Req, web::Response& Res);
  static void doConsultarFornecedor(web::Request& Req, web::Response& Res);
  static void doSync(web::Request& Req, web::Response& Res);
  static void doSancaoPorDocumento(web::Request& Req, web::Response& Res);
  // Both sanctions routes with the code and kind in the path.
  static void doSancaoCompleta(web::Request& Req, web::Response& Res);

  // The caller's Authorization value with "Bearer " in front (unless it has
  // it, in any case); empty when the request has none.
  static std::string ExtrairToken(const web::Request& Req);
  // A status below 100 becomes 502. With data: the envelope around it;
  // without: data {} on success, the error text otherwise.
  static void Responder(web::Request& Req, web::Response& Res, int32_t AStatus, std::optional<Json> AData,
                        bool ASucesso, const std::string& AErro);
  // An outside service's answer passed on: its status (502 when none), its
  // JSON as data, its success and its error code.
  static void ResponderServico(web::Request& Req, web::Response& Res, TVuqResposta&& AResposta);
};

// "M/D/YYYY" (two-digit years in the usual window); false for anything else.
bool lerDataMesDiaAno(std::string_view ATexto, DateTime& AData);

}  // namespace ov::payments
