/*
 * Serves the SINTER routes by moving a property between the local tables and the registry. The
 * handlers share one shape: executarSinter wraps the work, a connection is opened,
 * CarregarCredenciais configures the static TSinterService, the DAO builds or reads the data, the
 * service is called, and the answer is written back and reported. Credentials must be loaded
 * before a service call, because the client takes them from that static configuration and not from
 * arguments. ExtrairCibDaResposta and MontarMensagemRecusa turn the registry's varied answers into
 * a CIB with its situation, or into one readable message.
 */
#include "integrations/cadastre/sinter_controller.h"

#include <limits>
#include <optional>
#include <stdexcept>

#include "api/tax-registry/kov_prefeitura.h"
#include "integrations/cadastre/sinter_service.h"
#include "platform/core/json_limits.h"

namespace ov {

namespace {

namespace d = base_controller_detail;

constexpr const char* kSemImovel = "Informe imoCodigo no corpo da requisicao.";
constexpr const char* kSemImovelUrl = "Informe ?imoCodigo= na URL.";
constexpr const char* kSinterSemCredenciais =
    "Credenciais do Sinter nao configuradas em Arquivo > Entidade > Credenciais Sinter.";
// Stored as the ITBI's last error when the property is sent without its transaction block; it does
// not stop the send.
constexpr const char* kNaoEnviadoItbi =
    "Natureza da transacao sem mapeamento para o dominio tpTransacaoITBI do SINTER - somente o imovel foi enviado.";

// The user's text travels as AData on success and on failure alike. AErro carries extra detail:
// the exception text from executarSinter, or the registry's raw answer from doConsultar.
void responderSinter(web::Response& Res, int AStatus, bool AOk, const std::string& AData,
                     const std::string& AErro = {}) {
  d::sendJson(Res, AStatus, TReturnDefault::getReturn(AOk, AData, AErro));
}

// Runs a handler; any failure is logged under its tag and answered 400 with
// the fixed text as data and the message as error.
template <class F>
void executarSinter(web::Response& Res, const char* AMetodo, const char* AFalha, F&& AWork) {
  // The work runs before this function returns, so the handlers' lambdas may capture request and
  // response by reference. A return inside such a lambda ends the work, not the wrapper.
  // Write-backs finished before an exception stay in the database even though the answer is 400.
  try {
    AWork();
  } catch (const std::exception& e) {
    std::string tag = "[TSinterImovelControllerClass.";
    tag += AMetodo;
    tag += ']';
    TLibFunctions::PrintLogs(Tlogs{tag, std::string(e.what())}, ServerConfig().ShowLogs);
    responderSinter(Res, 400, false, AFalha, e.what());
  }
}

// Accepts a JSON integer or a text that parses as one, so 15 and "15" both give 15. A fractional
// number such as 15.0 is not an integer kind and gives nothing, as do null, booleans, arrays and
// objects.
std::optional<int32_t> inteiroDe(const Json& v) {
  int64_t n = 0;
  if (v.is_number_integer()) {
    n = v.get<int64_t>();
  } else if (v.is_string()) {
    if (!TLibFunctions::TryParseInt64(v.get_ref<const std::string&>(), n)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Checked before the narrowing cast, which would change the value: 2147483648 is one above the
  // int32 maximum and is refused here.
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(n);
}

// A body member as an integer or a text; absent when missing or of another kind.
std::optional<int32_t> inteiroDoPedido(const web::Request& req, const char* AChave) {
  if (!req.jsonBody || !req.jsonBody->is_object()) return std::nullopt;
  auto it = req.jsonBody->find(AChave);
  if (it == req.jsonBody->end()) return std::nullopt;
  return inteiroDe(*it);
}
// The default covers a missing member or one that is not text. A text that is present but empty is
// returned empty, and a number is not converted, so a numeric "usuario" yields the default.
std::string textoDoPedido(const web::Request& req, const char* AChave, const char* APadrao) {
  if (!req.jsonBody || !req.jsonBody->is_object()) return APadrao;
  auto it = req.jsonBody->find(AChave);
  if (it == req.jsonBody->end() || !it->is_string()) return APadrao;
  return it->get<std::string>();
}

// A member as text: a string as it is, a number in decimal, else empty.
std::string textoDe(const Json& o, const char* AChave) {
  auto it = o.find(AChave);
  if (it == o.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

// A "cib" member: an object with "valor" and "situacao", or a plain value.
void lerCib(const Json& v, std::string& ACib, std::string& ASituacao) {
  // The object form assigns both outputs, emptying one whose member is missing. A plain value sets
  // the CIB and leaves ASituacao as it was; null, boolean or array changes neither.
  if (v.is_object()) {
    ACib = textoDe(v, "valor");
    ASituacao = textoDe(v, "situacao");
  } else if (v.is_string()) {
    ACib = v.get<std::string>();
  } else if (v.is_number()) {
    ACib = v.dump();
  }
}

// A 204 answer has no body, so callers must cope with success that brings no CIB, situation or id.
bool sucessoEnvio(int32_t s) { return s == 200 || s == 201 || s == 204; }

using Lista = IDataSetPtr (TSinterImovelDAO::*)();
// Runs one of the DAO's code-list queries, chosen by member pointer, and renames its two columns
// to the JSON keys the client expects. An empty table still answers 200, with an empty array.
void listarSinter(web::Request& req, web::Response& Res, const char* AMetodo, const char* AFalha, Lista AConsulta,
                  const char* AChaveCodigo, const char* AColunaCodigo, const char* AChaveDescricao,
                  const char* AColunaDescricao) {
  executarSinter(Res, AMetodo, AFalha, [&] {
    TSinterImovelDAO dao(TLibFunctionsDatabase::newConnection(RequestRef(req)));
    IDataSetPtr ds = (dao.*AConsulta)();
    Json arr = Json::array();
    TMemTable& rows = ds->DataSet();
    if (!rows.IsEmpty()) {
      for (rows.First(); !rows.Eof(); rows.Next()) {
        const Value& c = rows.FieldByName(AColunaCodigo);
        const Value& t = rows.FieldByName(AColunaDescricao);
        Json o = Json::object();
        // A null code becomes 0 and a null description an empty text, so both keys are present in
        // each row.
        o[AChaveCodigo] = c.isNull() ? 0 : c.asInt();
        o[AChaveDescricao] = t.isNull() ? std::string() : t.asText();
        arr.push_back(std::move(o));
      }
    }
    d::sendJson(Res, 200, TReturnDefault::getReturn(RequestRef(req), true, std::move(arr)));
  });
}

}  // namespace

// The generic list and save go through the controller's instance, with POST and PUT sharing
// doSave; the registry operations are static and are registered directly. Paths are relative to
// the group, so "/imovel/enviar" is served under getBasePath() plus that suffix.
void TSinterImovelControllerClass::Registry() {
  auto group = Horse().group(getBasePath());
  group.get("/imovel", [](web::Request& req, web::Response& res) { instance().doList(req, res); });
  group.post("/imovel", [](web::Request& req, web::Response& res) { instance().doSave(req, res); });
  group.put("/imovel", [](web::Request& req, web::Response& res) { instance().doSave(req, res); });
  group.get("/tipo-arquitetonico", &doGetTipoArquitetonico);
  group.get("/padrao-construtivo", &doGetPadraoConstrutivo);
  group.post("/config/conferir-credencial", &doConferirCredencial);
  group.post("/imovel/enviar", &doEnviar);
  group.post("/imovel/desativar", &doDesativar);
  group.get("/imovel/consultar", &doConsultar);
}

// Uses the same base path as the urban controller, so a new route here must not repeat a method
// and path registered there.
void TSinterImovelRuralControllerClass::Registry() {
  auto group = Horse().group(getBasePath());
  group.get("/imovel/rural", [](web::Request& req, web::Response& res) { instance().doList(req, res); });
  group.post("/imovel/rural", [](web::Request& req, web::Response& res) { instance().doSave(req, res); });
  group.put("/imovel/rural", [](web::Request& req, web::Response& res) { instance().doSave(req, res); });
}

// ---------------------------------------------------------------- helpers

bool TSinterImovelControllerClass::CarregarCredenciais(const IConnectionPtr& AConnection) {
  // The municipality's own row (the lowest code), whatever the request's
  // query or paging says.
  web::Request porCodigo;
  // Together with model(0) below this selects the lowest code; without the ordering, the first row
  // would depend on the database.
  porCodigo.query.add("orderBy", "preCodigo");
  TKovPrefeituraDAOClass dao;
  dao.setObjectcs(nullptr, AConnection, RequestRef(porCodigo));
  const auto lista = dao.doSimpleList(false);
  if (!lista || lista->Count() == 0) return false;
  const TKovPrefeituraModelClass& p = *lista->model(0);
  using TLibFunctions::TrimView;
  // Trimming happens just for the blank test: a value of spaces counts as missing, while accepted
  // values are handed over exactly as stored.
  if (TrimView(p.Fsinter_client_id).empty() || TrimView(p.Fsinter_client_secret).empty() ||
      TrimView(p.Fsinter_ibge).empty())
    return false;
  TSinterService::Configure(p.Fsinter_client_id, p.Fsinter_client_secret, p.Fsinter_ibge);
  return true;
}

// Tries the known answer shapes from the most specific to the flattest and stops at the first CIB
// found. For {"uiIncluida":{"cib":{"valor":"X1","situacao":"Ativa"}}} it returns true with "X1"
// and "Ativa". Both outputs are cleared first, so a default the caller put there is lost and has
// to be set again after a false result.
bool TSinterImovelControllerClass::ExtrairCibDaResposta(const Json& v, std::string& ACib, std::string& ASituacao) {
  ACib.clear();
  ASituacao.clear();
  if (!v.is_object()) return false;
  for (const char* nome : {"uiIncluida", "uiAlterada", "uiDesativada"}) {
    auto it = v.find(nome);
    if (it == v.end()) continue;
    if (it->is_object())
      if (auto c = it->find("cib"); c != it->end()) lerCib(*c, ACib, ASituacao);
    if (!ACib.empty()) return true;
    // The first wrapper present decides: if it holds no CIB, the other wrappers are skipped and
    // the search moves to the top-level members.
    break;
  }
  auto c = v.find("Cib");
  if (c == v.end()) c = v.find("cib");
  if (c != v.end()) {
    lerCib(*c, ACib, ASituacao);
    if (!ACib.empty()) return true;
  }
  // The flat form brings a CIB alone; no situation is read from it.
  const char* membro = v.contains("cibUi") ? "cibUi" : "cibImovel";
  ACib = textoDe(v, membro);
  return !ACib.empty();
}

// Joins the general message and the invalid fields, one to a line.
// {"mensagem":"Recusado","camposInvalidos":[{"campo":"cep","erro":"vazio"}]} becomes "Recusado", a
// line break, then "- cep: vazio". Whatever cannot be read that way is returned as trimmed raw
// text, so the user still sees what the registry said.
std::string TSinterImovelControllerClass::MontarMensagemRecusa(const std::string& AContent) {
  const std::string_view limpo = TLibFunctions::TrimView(AContent);
  if (limpo.empty()) return "SINTER recusou o envio (sem detalhes na resposta).";
  const Json j = parseJsonLimited(AContent);
  if (j.is_discarded() || !j.is_object()) return std::string(limpo);
  std::string resultado = textoDe(j, "mensagem");
  std::string campos;
  if (auto it = j.find("camposInvalidos"); it != j.end() && it->is_array()) {
    for (const Json& e : *it) {
      if (!e.is_object()) continue;
      const std::string campo = textoDe(e, "campo"), erro = textoDe(e, "erro");
      // An entry with one of the two texts is kept; it is dropped when both are empty.
      if (campo.empty() && erro.empty()) continue;
      campos += "- " + campo + ": " + erro + "\r\n";
    }
  }
  while (!campos.empty() && (campos.back() == '\r' || campos.back() == '\n')) campos.pop_back();
  if (!campos.empty()) {
    if (!resultado.empty()) resultado += "\r\n";
    resultado += campos;
  }
  // A JSON object with neither a message nor usable fields falls back to the whole body.
  if (resultado.empty()) return std::string(limpo);
  return resultado;
}

// ---------------------------------------------------------------- handlers

void TSinterImovelControllerClass::doGetTipoArquitetonico(web::Request& req, web::Response& Res) {
  listarSinter(req, Res, "doGetTipoArquitetonico", "Erro ao consultar tipos arquitetonicos.",
               &TSinterImovelDAO::getTipoArquitetonico, "tarCodigo", "TAR_CODIGO", "tarDescricao", "TAR_DESCRICAO");
}

void TSinterImovelControllerClass::doGetPadraoConstrutivo(web::Request& req, web::Response& Res) {
  listarSinter(req, Res, "doGetPadraoConstrutivo", "Erro ao consultar padroes construtivos.",
               &TSinterImovelDAO::getPadraoConstrutivo, "pcoCodigo", "PCO_CODIGO", "pcoDescricao", "PCO_DESCRICAO");
}

// Answers 400 both for credentials missing locally and for a failed check. In the second case the
// text is the one ConferirCredencial put in mensagem.
void TSinterImovelControllerClass::doConferirCredencial(web::Request& req, web::Response& Res) {
  executarSinter(Res, "doConferirCredencial", "Falha ao conferir credenciais do SINTER.", [&] {
    IConnectionPtr conn = TLibFunctionsDatabase::newConnection(RequestRef(req));
    if (!CarregarCredenciais(conn)) return responderSinter(Res, 400, false, kSinterSemCredenciais);
    std::string mensagem;
    if (TSinterService::ConferirCredencial(mensagem))
      responderSinter(Res, 200, true, mensagem);
    else
      responderSinter(Res, 400, false, mensagem);
  });
}

// Builds the document, includes or alters the property at the registry, then records the outcome
// on the property and, when one went along, on its ITBI. The early checks for imoCodigo and
// credentials write nothing; from the payload on, a refusal is stored as "Recusado" whether it was
// found locally or came from the registry.
void TSinterImovelControllerClass::doEnviar(web::Request& req, web::Response& Res) {
  executarSinter(Res, "doEnviar", "Falha ao enviar imovel ao SINTER.", [&] {
    IConnectionPtr conn = TLibFunctionsDatabase::newConnection(RequestRef(req));
    const std::optional<int32_t> codigo = inteiroDoPedido(req, "imoCodigo");
    if (!codigo) return responderSinter(Res, 400, false, kSemImovel);
    const int32_t imovel = *codigo;
    const std::string usuario = textoDoPedido(req, "usuario", "SINTER");
    if (!CarregarCredenciais(conn)) return responderSinter(Res, 400, false, kSinterSemCredenciais);

    TSinterImovelDAO dao(conn);
    // The latest ITBI goes with the property, whatever the body names.
    int32_t itbiCodigo = 0, itbiAno = 0;
    // Zero means "no ITBI" from here on: the later ITBI write-backs all test for a code above 0.
    if (!dao.UltimoItbiDoImovel(imovel, itbiCodigo, itbiAno)) itbiCodigo = 0;

    std::string mensagemErro;
    bool blocoItbi = false;
    const std::optional<Json> corpo = dao.MontarPayload(imovel, mensagemErro, itbiCodigo, itbiAno, blocoItbi);
    if (!corpo) {
      // The empty CIB and reference make the update keep the stored ones, so a refused resend does
      // not lose the property's identity.
      dao.AtualizarRetornoEnvio(imovel, "", "Recusado", "", usuario, mensagemErro);
      if (itbiCodigo > 0) dao.AtualizarRetornoEnvioItbi(itbiCodigo, itbiAno, "", "Recusado", mensagemErro);
      return responderSinter(Res, 400, false, mensagemErro);
    }
    // The payload was built but the ITBI's nature had no code. The ITBI is marked now and its code
    // zeroed, so that the registry's answer about the property is not recorded on it too.
    if (itbiCodigo > 0 && !blocoItbi) {
      dao.AtualizarRetornoEnvioItbi(itbiCodigo, itbiAno, "", "Nao enviado", kNaoEnviadoItbi);
      itbiCodigo = 0;
    }

    std::string cib;
    {
      auto ds = conn->GetDataSet("SELECT SINTER_CIB FROM KOV_IMOVEL WHERE IMO_CODIGO = " + std::to_string(imovel),
                                 true);
      TMemTable& r = ds->DataSet();
      if (!r.IsEmpty()) {
        r.First();
        const Value& v = r.FieldByName("SINTER_CIB");
        if (!v.isNull()) cib = v.asText();
      }
    }
    // A stored CIB means the registry already knows the property, so it is altered; a null or
    // blank one means a first inclusion.
    const TRecResponse resposta = TLibFunctions::TrimView(cib).empty() ? TSinterService::IncluirImovel(*corpo)
                                                                       : TSinterService::AlterarImovel(cib, *corpo);
    if (sucessoEnvio(resposta.StatusCode)) {
      std::string novoCib, status = "Ativa", id;
      const Json j = parseJsonLimited(resposta.Content);
      // With an empty or unreadable body the send still counts as successful: the status stays
      // "Ativa" and the stored CIB is kept.
      if (!j.is_discarded() && j.is_object()) {
        // The id passes through int32, so 3000000000 or a non-numeric text leaves it empty, just
        // like a missing one.
        if (auto it = j.find("id"); it != j.end())
          if (const auto n = inteiroDe(*it)) id = std::to_string(*n);
        // The call clears status before searching, hence the default is assigned again when no CIB
        // is found.
        if (!ExtrairCibDaResposta(j, novoCib, status)) status = "Ativa";
      }
      // An answer without "id" keeps the stored reference.
      dao.AtualizarRetornoEnvio(imovel, novoCib, status, id, usuario, "");
      // The CIB goes in as the ITBI's protocol; when empty, the protocol already stored is kept.
      if (itbiCodigo > 0) dao.AtualizarRetornoEnvioItbi(itbiCodigo, itbiAno, novoCib, status, "");
      return responderSinter(Res, 200, true, "Imovel enviado ao SINTER com sucesso.");
    }
    const std::string mensagem = MontarMensagemRecusa(resposta.Content);
    dao.AtualizarRetornoEnvio(imovel, "", "Recusado", "", usuario, mensagem);
    if (itbiCodigo > 0) dao.AtualizarRetornoEnvioItbi(itbiCodigo, itbiAno, "", "Recusado", mensagem);
    responderSinter(Res, 400, false, mensagem);
  });
}

// Unlike doEnviar, a request refused while building the document is answered without touching the
// row; just the registry's own verdict is written back.
void TSinterImovelControllerClass::doDesativar(web::Request& req, web::Response& Res) {
  executarSinter(Res, "doDesativar", "Falha ao desativar imovel no SINTER.", [&] {
    IConnectionPtr conn = TLibFunctionsDatabase::newConnection(RequestRef(req));
    const std::optional<int32_t> codigo = inteiroDoPedido(req, "imoCodigo");
    if (!codigo) return responderSinter(Res, 400, false, kSemImovel);
    const int32_t imovel = *codigo;
    // A missing type or reason becomes 0, which is outside the ranges MontarPayloadDesativacao
    // accepts, so it ends as a message to the user.
    const int32_t tipo = inteiroDoPedido(req, "tipoDesativacao").value_or(0);
    const int32_t motivo = inteiroDoPedido(req, "motivoDesativacao").value_or(0);
    const std::string complemento = textoDoPedido(req, "complemento", "");
    const std::string usuario = textoDoPedido(req, "usuario", "SINTER");
    if (!CarregarCredenciais(conn)) return responderSinter(Res, 400, false, kSinterSemCredenciais);

    TSinterImovelDAO dao(conn);
    std::string mensagemErro;
    const std::optional<Json> corpo = dao.MontarPayloadDesativacao(imovel, tipo, motivo, complemento, mensagemErro);
    if (!corpo) return responderSinter(Res, 400, false, mensagemErro);
    const TRecResponse resposta = TSinterService::DesativarImovel(*corpo);
    if (sucessoEnvio(resposta.StatusCode)) {
      std::string situacao = "Desativada", cib;
      const Json j = parseJsonLimited(resposta.Content);
      // The situation in the answer replaces the default just when a CIB came with it; the CIB
      // itself is not stored here.
      if (!j.is_discarded() && j.is_object() && !ExtrairCibDaResposta(j, cib, situacao)) situacao = "Desativada";
      dao.AtualizarRetornoDesativacao(imovel, situacao, usuario, tipo, motivo, complemento, "");
      return responderSinter(Res, 200, true, "Imovel desativado no SINTER com sucesso.");
    }
    const std::string mensagem = MontarMensagemRecusa(resposta.Content);
    dao.AtualizarRetornoDesativacao(imovel, "Recusado", usuario, tipo, motivo, complemento, mensagem);
    responderSinter(Res, 400, false, mensagem);
  });
}

void TSinterImovelControllerClass::doConsultar(web::Request& req, web::Response& Res) {
  executarSinter(Res, "doConsultar", "Falha ao consultar imovel no SINTER.", [&] {
    int64_t n = 0;
    const auto q = req.query.tryGet("imoCodigo");
    // The upper bound protects the cast below, and the whole test runs before a connection is
    // opened.
    if (!q || !TLibFunctions::TryParseInt64(*q, n) || n <= 0 || n > std::numeric_limits<int32_t>::max())
      return responderSinter(Res, 400, false, kSemImovelUrl);
    const auto imovel = static_cast<int32_t>(n);
    IConnectionPtr conn = TLibFunctionsDatabase::newConnection(RequestRef(req));
    if (!CarregarCredenciais(conn)) return responderSinter(Res, 400, false, kSinterSemCredenciais);

    TSinterImovelDAO dao(conn);
    std::string cib, inscricao;
    if (!dao.GetCibEInscricao(imovel, cib, inscricao))
      return responderSinter(Res, 400, false, "Imovel nao encontrado.");
    TRecResponse resposta;
    // The CIB is preferred because it is the registry's own key; the inscription serves properties
    // whose CIB was not recorded, for example after a send answered without one.
    if (!TLibFunctions::TrimView(cib).empty())
      resposta = TSinterService::ConsultarPorCib(cib);
    else if (!TLibFunctions::TrimView(inscricao).empty())
      resposta = TSinterService::ConsultarPorInscricao(inscricao);
    else
      return responderSinter(Res, 400, false,
                             "Imovel sem CIB e sem inscricao (CODIGO_EXTERNO) gravados - nao ha o que consultar.");

    if (resposta.StatusCode == 200 || resposta.StatusCode == 201) {
      std::string novoCib, situacao, mensagem;
      const Json j = parseJsonLimited(resposta.Content);
      if (!j.is_discarded() && ExtrairCibDaResposta(j, novoCib, situacao)) {
        // An unchanged CIB skips the update, so a plain consultation does not move the row's
        // modification date.
        if (novoCib != cib) dao.AtualizarRetornoConsulta(imovel, novoCib, situacao);
        mensagem = "CIB: " + novoCib;
        if (!situacao.empty()) mensagem += " | Situacao: " + situacao;
      } else {
        mensagem = "Consulta respondeu, mas nao foi possivel identificar o CIB no formato da resposta.";
      }
      return responderSinter(Res, 200, true, mensagem, resposta.Content);
    }
    // Not found is answered 200 with a false result, so the client can tell "not there yet" from a
    // failed call, which gets 400.
    if (resposta.StatusCode == 404)
      return responderSinter(
          Res, 200, false,
          "SINTER ainda nao tem essa unidade imobiliaria registrada (pode ser processamento assincrono "
          "do envio anterior - tente de novo em alguns minutos).",
          resposta.Content);
    responderSinter(Res, 400, false, "Falha ao consultar o SINTER.", resposta.Content);
  });
}

}  // namespace ov
