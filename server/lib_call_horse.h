#pragma once
// Outbound calls to sibling servers of the suite. The table
// "ENTIDADE_OMBRIAL" says, per entity and system, whether a sibling is
// reached through the suite's gateway (by its server code) or directly by
// address and port; makeParams turns that into a ready TRecSendRequest.
//
// Setting "SiblingGatewayAddress": the gateway's HTTPS base address, used
// when a sibling has a server code and the caller is not on the intranet.
// Default empty (installations name it).
#include <cstdint>
#include <string>

#include "foundation/answers/request_context.h"
#include "foundation/database/database.h"
#include "foundation/peers/send_request.h"

namespace ov::TLibCallHorse {

// Kind, end point and body as given; Token = the caller's Authorization
// value. With a row for (AEntidade, AidSistema) the headers "sistema" and
// "server" are added. Direct access ("http://IP:PORT", the first address of
// a ";" list, the central server's address when the row has none, port
// "200" + system + "0" when it has none) applies to intranet callers and to
// rows without a server code (or no row); the gateway otherwise. Errors of
// the lookup propagate.
TRecSendRequest makeParams(TTipoRequisicao ATipoRequisicao, const std::string& AEndPoint, const std::string& ABody,
                           IConnectionPtr objConnection, int32_t AEntidade, int32_t AidSistema, web::Request& Req);
TRecSendRequest makeParams(TTipoRequisicao ATipoRequisicao, const std::string& AEndPoint, const std::string& ABody,
                           IConnectionPtr objConnection, int32_t AEntidade, int32_t AidSistema,
                           const TRequestContent& Req);
TRecSendRequest makeParams(TTipoRequisicao ATipoRequisicao, const std::string& AEndPoint, const std::string& ABody,
                           IConnectionPtr objConnection, int32_t AEntidade, int32_t AidSistema,
                           const std::string& AToken, TAccessConnection AccessConnection);

}  // namespace ov::TLibCallHorse
