/*
 * Turns an entity and a system number into a request addressed to the sibling server that serves
 * them. Three public overloads differ in where the token and the access kind come from, and all
 * end in one builder. That builder looks up the server's row, picks the direct address or the
 * gateway, and raises an error when the chosen base address names no host. Nothing is sent here;
 * the caller gets the filled request.
 */
#include "platform/core/ascii.h"
#include "server/lib_call_horse.h"

#include <stdexcept>
#include <string_view>

#include "foundation/database/runtime_vars.h"
#include "foundation/logging/logs.h"
#include "foundation/peers/outside_peers.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "server/entidade_ombrial.h"

namespace ov::TLibCallHorse {
namespace {

// trimValues is true only for the live web request. The other two forms put the server code into
// the header, and the IP into the address, with whatever blanks the row holds.
TRecSendRequest build(TTipoRequisicao kind, const std::string& endPoint, const std::string& body,
                      const IConnectionPtr& conn, int32_t entidade, int32_t sistema, const std::string& token,
                      TAccessConnection access, bool trimValues) {
  TRecSendRequest r;
  r.TipoRequisicao = kind;
  r.EndPoint = endPoint;
  // This gateway address is provisional: the direct branch below overwrites it.
  r.Body = body;
  // Setting "SiblingGatewayAddress": the suite gateway's HTTPS base address.
  r.BaseURL = Settings::get("SiblingGatewayAddress", "");
  r.Token = token;

  std::string server, ip, port;
  TEntidadeOmbrialDAO dao(conn);
  auto ds = dao.getInfoServidor(entidade, sistema);
  auto& rows = ds->DataSet();
  if (!rows.IsEmpty()) {
    rows.First();
    server = rows.FieldByName("SRV_CODIGO").asText();
    ip = rows.FieldByName("IP").asText();
    port = rows.FieldByName("PORTA").asText();
    if (trimValues) {
      server = trimAscii(server);
      ip = trimAscii(ip);
      port = trimAscii(port);
    }
    // Gateway calls have this header too, because that branch needs a server code that is not
    // blank and only a row supplies one.
    r.setHeaderServer(std::to_string(sistema), server);
  }

  // The code is trimmed for this test even when trimValues is false, so a code made of blanks
  // counts as none and leads to direct access.
  if (access == acIntranet || trimAscii(server).empty()) {
    // From "a;b" only "a" is kept. A list that starts with ";" leaves an empty text, which the
    // next line replaces with the central server's address.
    if (auto semi = ip.find(';'); semi != std::string::npos) ip = ip.substr(0, semi);
    if (trimAscii(ip).empty()) ip = TVars::IPWqServer();
    // System 5 without a port gets "20050".
    if (trimAscii(port).empty()) port = "200" + std::to_string(sistema) + "0";
    r.BaseURL = "http://" + ip + ":" + trimAscii(port);
    // Judged on the trimmed parts: the copy form keeps the row's blanks.
    std::string address = "http://";
    address += trimAscii(ip);
    address += ':';
    address += trimAscii(port);
    if (!OutsidePeer::namesHost(address))
      throw std::runtime_error("Servidor do sistema " + std::to_string(sistema) +
                               " sem endereço (ENTIDADE_OMBRIAL IP/PORTA, path.ini [SISTEMA] IP)");
  } else if (!OutsidePeer::namesHost(r.BaseURL)) {
    throw std::runtime_error("Gateway dos servidores do conjunto não configurado (SiblingGatewayAddress)");
  }

  // Reached only once the address has passed its check. Token and body are not among the logged
  // values.
  TLibFunctions::PrintLogs(Tlogs{"[TLibCallHorse.makeParams]", r.BaseURL, endPoint, sistema, server},
                           ServerConfig().ShowLogs.load());
  return r;
}

}  // namespace

TRecSendRequest makeParams(TTipoRequisicao ATipoRequisicao, const std::string& AEndPoint, const std::string& ABody,
                           IConnectionPtr objConnection, int32_t AEntidade, int32_t AidSistema, web::Request& Req) {
  // Both the token and the access kind come from the context built for this request, so the
  // caller's own authorization is what travels on to the sibling.
  const TWqDadosCompetencia ctx = getDadosCompetencia(RequestRef(Req));
  return build(ATipoRequisicao, AEndPoint, ABody, objConnection, AEntidade, AidSistema, ctx.Ftoken,
               ctx.FAccessConnection, true);
}

TRecSendRequest makeParams(TTipoRequisicao ATipoRequisicao, const std::string& AEndPoint, const std::string& ABody,
                           IConnectionPtr objConnection, int32_t AEntidade, int32_t AidSistema,
                           const TRequestContent& Req) {
  const TWqDadosCompetencia ctx = TMakeDadosCompetencia::WqDadosCompetenciaRequest(Req);
  return build(ATipoRequisicao, AEndPoint, ABody, objConnection, AEntidade, AidSistema, ctx.Ftoken,
               ctx.FAccessConnection, false);
}

// For callers that hold no request: they state the token and access kind themselves, and
// acIntranet forces the direct address even when the row has a server code.
TRecSendRequest makeParams(TTipoRequisicao ATipoRequisicao, const std::string& AEndPoint, const std::string& ABody,
                           IConnectionPtr objConnection, int32_t AEntidade, int32_t AidSistema,
                           const std::string& AToken, TAccessConnection AccessConnection) {
  return build(ATipoRequisicao, AEndPoint, ABody, objConnection, AEntidade, AidSistema, AToken, AccessConnection,
               false);
}

}  // namespace ov::TLibCallHorse
