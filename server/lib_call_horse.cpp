#include "server/lib_call_horse.h"

#include <string_view>

#include "foundation/lib_logs.h"
#include "foundation/server_config.h"
#include "foundation/settings.h"
#include "foundation/vars.h"
#include "server/entidade_ombrial.h"

namespace ov::TLibCallHorse {
namespace {

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

TRecSendRequest build(TTipoRequisicao kind, const std::string& endPoint, const std::string& body,
                      const IConnectionPtr& conn, int32_t entidade, int32_t sistema, const std::string& token,
                      TAccessConnection access, bool trimValues) {
  TRecSendRequest r;
  r.TipoRequisicao = kind;
  r.EndPoint = endPoint;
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
      server = trimmed(server);
      ip = trimmed(ip);
      port = trimmed(port);
    }
    r.setHeaderServer(std::to_string(sistema), server);
  }

  if (access == acIntranet || trimmed(server).empty()) {
    if (auto semi = ip.find(';'); semi != std::string::npos) ip = ip.substr(0, semi);
    if (trimmed(ip).empty()) ip = TVars::IPWqServer();
    if (trimmed(port).empty()) port = "200" + std::to_string(sistema) + "0";
    r.BaseURL = "http://" + ip + ":" + trimmed(port);
  }

  TLibFunctions::PrintLogs(Tlogs{"[TLibCallHorse.makeParams]", r.BaseURL, endPoint, sistema, server},
                           ServerConfig().ShowLogs.load());
  return r;
}

}  // namespace

TRecSendRequest makeParams(TTipoRequisicao ATipoRequisicao, const std::string& AEndPoint, const std::string& ABody,
                           IConnectionPtr objConnection, int32_t AEntidade, int32_t AidSistema, web::Request& Req) {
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

TRecSendRequest makeParams(TTipoRequisicao ATipoRequisicao, const std::string& AEndPoint, const std::string& ABody,
                           IConnectionPtr objConnection, int32_t AEntidade, int32_t AidSistema,
                           const std::string& AToken, TAccessConnection AccessConnection) {
  return build(ATipoRequisicao, AEndPoint, ABody, objConnection, AEntidade, AidSistema, AToken, AccessConnection,
               false);
}

}  // namespace ov::TLibCallHorse
