/*
 * Serves the CTMGEO property endpoints: lists of urban and rural properties, their reference
 * tables, and the two saves. The lists run through listaGeo, which answers rows while a data
 * access object reads them; imoveis and referencia supply the reading part. The saves run through
 * executarGeo and do all their writes on one connection and in one transaction, so the property
 * and its detail document are stored together or not at all. Both paths end in falhaGeo when they
 * fail, which logs the message and answers 400. ValidateSave and AfterSave apply the same checks
 * and detail write as hooks.
 */
#include "integrations/cadastre/ctmgeo_controller.h"

#include <functional>
#include <stdexcept>

#include "foundation/models/reflection.h"
#include "platform/core/datetime.h"
#include "platform/web/middlewares.h"

namespace ov {

namespace {

namespace d = base_controller_detail;

// These texts reach the client: the save handlers throw them as messages, and erroFixo puts the
// message in the data part of the answer.
constexpr const char* kSemCorpo = "Corpo da requisicao ausente ou nao e um objeto JSON valido.";
constexpr const char* kCodigoImovel = "Campo \"imovelCodigo\" invalido ou ausente.";
constexpr const char* kCodigoRural = "Campo \"imovelRuralCodigo\" invalido ou ausente.";
constexpr const char* kDetalheObrigatorio = "Campo \"dadosAdicionais\" e obrigatorio.";
constexpr const char* kDetalheObjeto = "Campo \"dadosAdicionais\" deve ser um objeto JSON.";
constexpr const char* kDetalheNaoGravado = "Imovel nao encontrado ou nenhum dado alterado no CTMGEO_DETALHE.";
constexpr const char* kDetalheRuralNaoGravado =
    "Imovel rural nao encontrado ou nenhum dado alterado no CTMGEO_DETALHE.";
// A second base path under which Registry repeats every route.
constexpr const char* kPrefixoGeo = "api/v2/ombrial/vorla/geo";

std::string tag(const char* AMetodo) {
  std::string t = "[TKovCTMGEOControllerClass.";
  t += AMetodo;
  t += ']';
  return t;
}

using Falha = std::function<std::pair<std::string, std::string>(const std::string&)>;

// A handler's failure, logged under the handler's tag and answered 400 with
// the data and error texts the handler gives it.
void falhaGeo(web::Response& Res, const char* AMetodo, const Falha& AFalha, const std::exception& e) {
  TLibFunctions::PrintLogs(Tlogs{tag(AMetodo), std::string(e.what())}, ServerConfig().ShowLogs);
  // The handler's Falha decides which part of the answer carries the exception message; the log
  // line above always has it, whatever the client is shown.
  const auto [data, error] = AFalha(e.what());
  d::sendJson(Res, 400, TReturnDefault::getReturn(false, data, error));
}

// Runs a handler's work; a failure is answered by falhaGeo.
void executarGeo(web::Response& Res, const char* AMetodo, const Falha& AFalha, const std::function<void()>& AWork) {
  // Only exceptions derived from std::exception are answered here; anything else travels on to the
  // caller.
  try {
    AWork();
  } catch (const std::exception& e) {
    falhaGeo(Res, AMetodo, AFalha, e);
  }
}

// A list answered as its rows are read (the envelope's array form):
// ALeitura reads them into the answer. A failure before any of it went is
// answered by falhaGeo.
void listaGeo(web::Request& Req, web::Response& Res, const char* AMetodo, const Falha& AFalha,
              const std::function<void(TArrayAnswer&)>& ALeitura) {
  // The failure callback captures by reference, so it relies on Res, AMetodo and AFalha living for
  // the whole of this call.
  d::answerAsRead<TArrayAnswer>(Req, Res, tag(AMetodo), ALeitura,
                                [&](const std::exception& e) { falhaGeo(Res, AMetodo, AFalha, e); });
}

// Failure texts: a fixed data text with the message as error, or the
// message as data with a fixed error text.
auto dadoFixo(const char* AData) {
  // The lambda keeps only the pointer, so the text must outlive it; the callers here pass literals
  // and constants.
  return [AData](const std::string& m) { return std::pair<std::string, std::string>(AData, m); };
}
// The mirror of dadoFixo, used by the saves: a missing code is answered with kCodigoImovel as data
// and "Erro ao salvar o imovel." as error.
auto erroFixo(const char* AError) {
  return [AError](const std::string& m) { return std::pair<std::string, std::string>(m, AError); };
}

std::string hoje() { return formatDate(nowLocal()); }

// The detail document of the parsed body: a copy of the object, or the
// failure the save answers.
Json detalheDoCorpo(const web::Request& Req) {
  // The body's shape is tested before the lookup, because a missing body or an array has no member
  // to find. An absent body and an absent key give the same message, while a key of the wrong type
  // gets its own.
  if (!Req.jsonBody || !Req.jsonBody->is_object()) throw std::runtime_error(kDetalheObrigatorio);
  auto it = Req.jsonBody->find("dadosAdicionais");
  if (it == Req.jsonBody->end()) throw std::runtime_error(kDetalheObrigatorio);
  if (!it->is_object()) throw std::runtime_error(kDetalheObjeto);
  return *it;
}

// The key is written even without a detail, as null, so clients find the same set of keys in each
// property.
Json detalheOuNulo(const std::optional<Json>& ADetalhe) { return ADetalhe ? *ADetalhe : Json(nullptr); }

// One reference list: one object per row with the given keys.
struct Coluna {
  // Key of the value in the answered JSON object.
  const char* chave;
  // Column of the result table that the value is read from.
  const char* coluna;
  bool inteiro;
};
using Consulta = db::RowsRead (TCTMGEOImovelDAO::*)(const web::Request&, const TCTMGEOImovelDAO::TLeitor&);
// The query arrives as a pointer to a member of TCTMGEOImovelDAO, so each reference route needs
// only its query, its columns and its failure text.
void referencia(web::Request& Req, web::Response& Res, const char* AMetodo, const char* AFalha, Consulta AConsulta,
                std::initializer_list<Coluna> AColunas) {
  listaGeo(Req, Res, AMetodo, dadoFixo(AFalha), [&](TArrayAnswer& answer) {
    // The connection is opened inside the reading callback, so a failure to connect takes the same
    // route to the client as a failure of the query.
    TCTMGEOImovelDAO dao(TLibFunctionsDatabase::newConnection(RequestRef(Req)));
    (dao.*AConsulta)(Req, [&](const db::ResultTable& ALinhas) {
      // The callback receives a table of rows and sends each row on at once, so the objects are
      // not gathered here first.
      for (size_t r = 0; r < ALinhas.rowCount(); ++r) {
        Json o = Json::object();
        for (const Coluna& c : AColunas) {
          // A null never reaches the client as null: a row with BAI_CODIGO and BAI_DESCRICAO both
          // null is answered as baiCodigo 0 and baiDescricao "".
          const Value& v = ALinhas.at(r, c.coluna);
          if (c.inteiro)
            o[c.chave] = v.isNull() ? 0 : v.asInt();
          else
            o[c.chave] = v.isNull() ? std::string() : v.asText();
        }
        answer.row(std::move(o));
      }
    });
  });
}

// A property list of the data access TDAO, each row answered as AToJSON
// makes it.
template <class TDAO, class ToJSON>
void imoveis(web::Request& Req, web::Response& Res, const char* AMetodo, const Falha& AFalha, ToJSON AToJSON) {
  listaGeo(Req, Res, AMetodo, AFalha, [&](TArrayAnswer& answer) {
    TDAO dao;
    // The first argument is null because a listing has no model to bind; the saves pass theirs in
    // the same place.
    dao.setObjectcs(nullptr, TLibFunctionsDatabase::newConnection(RequestRef(Req)), RequestRef(Req));
    // Models arrive in batches, and each one is turned into JSON and handed to the answer before
    // the next batch is asked for.
    dao.doListRows([&](typename TDAO::ListType& ALote) {
      for (const auto& m : ALote.FModelArray) answer.row(AToJSON(*m));
    });
  });
}

}  // namespace

// ---------------------------------------------------------------- answers

Json imovelToJSON(const TCTMGEOImovelModel& m) {
  // The keys are the contract with the clients and differ from the field names, so renaming a
  // model field must leave them alone. The save answers with this same form, which lets a client
  // treat a listed and a saved property alike.
  Json j = Json::object();
  j["imovelCodigo"] = m.Fimo_codigo;
  j["status"] = m.Fimo_status;
  j["inscricao"] = m.Fimo_inscricao;
  j["disCodigo"] = m.Fdis_codigo;
  j["distrito"] = m.Fdistrito;
  j["setCodigo"] = m.Fset_codigo;
  j["setor"] = m.Fsetor;
  j["quadra"] = m.Fimo_quadra;
  j["lote"] = m.Fimo_lote;
  j["unidade"] = m.Fimo_unidade;
  j["codigoLogradouro"] = m.Flog_codigo;
  j["nomeLogradouro"] = m.Fnome_logradouro;
  j["descricaoLogradouro"] = m.Fdescricao_logradouro;
  j["codigoTipoLogradouro"] = m.Fimo_tipo_logradouro;
  j["tipoLogradouro"] = m.Ftipo_logradouro;
  j["numero"] = m.Fimo_numero;
  j["complemento"] = m.Fimo_complemento;
  j["codigoBairro"] = m.Fbai_codigo;
  j["nomeBairro"] = m.Fnome_bairro;
  j["descricaoBairro"] = m.Fdescricao_bairro;
  j["codigoLoteamento"] = m.Fid_loteamento;
  j["nomeLoteamento"] = m.Fnome_loteamento;
  j["descricaoLoteamento"] = m.Fdescricao_loteamento;
  j["codigoEdificio"] = m.Fcond_codigo;
  j["nomeEdificio"] = m.Fnome_edificio;
  j["aliquota"] = m.Fimo_aliquota;
  j["codigoProprietario"] = m.Fcob_codigo;
  j["nomeRazaoSocial"] = m.Fnome_razao_social;
  j["tipoContribuinte"] = m.Ftipo_contribuinte;
  j["documentoContribuinte"] = m.Fdocumento;
  j["codigoLogradouroProprietario"] = m.Fcodigo_logradouro_proprietario;
  j["numeroLogradouroProprietario"] = m.Fnumero_logradouro_proprietario;
  j["codigoBairroProprietario"] = m.Fcodigo_bairro_proprietario;
  j["testadaPrincipal"] = m.Ftestada_principal;
  j["profundidade"] = m.Fprofundidade;
  j["areaTerreno"] = m.Farea_terreno;
  j["areaTotalConstruida"] = m.Fimo_area_construcao;
  j["utilizacao"] = m.Futilizacao;
  j["descricaoUtilizacao"] = m.Fdescricao_utilizacao;
  j["dataCadastro"] = m.Fimo_data_cadastro;
  j["dataAtualizacao"] = m.Fdatamod;
  j["dataSyncAPI"] = m.Fdata_sync;
  j["codigoExterno"] = m.Fcodigo_externo;
  j["sinterCib"] = m.Fsinter_cib;
  j["sinterStatus"] = m.Fsinter_status;
  j["sinterEnviadoEm"] = m.Fsinter_enviado_em;
  // No units is answered as null, not as an empty array. An empty slot inside a filled list also
  // becomes null, so the positions of the other units do not move.
  if (m.Funidades.empty()) {
    j["unidades"] = nullptr;
  } else {
    Json arr = Json::array();
    for (const auto& u : m.Funidades) arr.push_back(u ? unidadeToJSON(*u) : Json(nullptr));
    j["unidades"] = std::move(arr);
  }
  j["dadosAdicionais"] = detalheOuNulo(m.FdadosAdicionais);
  return j;
}

// The rural counterpart: area comes in hectares and in square metres, and there are no units and
// no sinter fields.
Json imovelRuralToJSON(const TCTMGEOImovelRuralModel& m) {
  Json j = Json::object();
  j["imovelRuralCodigo"] = m.Fimr_codigo;
  j["inscricao"] = m.Fimr_inscricao;
  j["codigoProprietario"] = m.Fcob_codigo;
  j["nomeRazaoSocial"] = m.Fnome_razao_social;
  j["tipoContribuinte"] = m.Ftipo_contribuinte;
  j["documentoContribuinte"] = m.Fdocumento;
  j["quadra"] = m.Fimr_quadra;
  j["lote"] = m.Fimr_lote;
  j["endereco"] = m.Fimr_endereco;
  j["areaHectares"] = m.Fimr_areahec;
  j["areaM2"] = m.Fimr_aream2;
  j["valorBenfeitoria"] = m.Fimr_vbenfeitoria;
  j["valorImovel"] = m.Fimr_vimovel;
  j["valorTotal"] = m.Fimr_vtotal;
  j["matriculaRegistro"] = m.Fimr_matricula_reg;
  j["nomePropriedade"] = m.Fimr_fazenda;
  j["dataCadastro"] = m.Fimr_data_cadastro;
  j["dataAtualizacao"] = m.Fdatamod;
  j["dataSyncAPI"] = m.Fdata_sync;
  j["dadosAdicionais"] = detalheOuNulo(m.FdadosAdicionais);
  return j;
}

// ---------------------------------------------------------------- routes

void TKovCTMGEOControllerClass::Registry() {
  // Every route is registered twice, under the controller's own base path and under kPrefixoGeo,
  // with the same handlers. A route added inside the loop is therefore available under both.
  for (const std::string& prefixo : {getBasePath(), std::string(kPrefixoGeo)}) {
    auto group = Horse().group(prefixo);
    group.get("/imovel/rural", &doGetImovelRural);
    group.post("/imovel/rural", &doSaveImovelRural);
    group.get("/imovel", &doGetImovel);
    group.post("/imovel", &doSaveImovel);
    group.get("/bairro", &doGetBairro);
    group.get("/logradouro", &doGetLogradouro);
    group.get("/distrito", &doGetDistrito);
    group.get("/setor", &doGetSetor);
    group.get("/tipo-logradouro", &doGetTipoLogradouro);
    group.get("/utilizacao", &doGetUtilizacao);
    group.get("/loteamento", &doGetLoteamento);
  }
}

void TKovCTMGEOControllerClass::doGetImovel(web::Request& Req, web::Response& Res) {
  // The client sees the fixed text as data and the exception message as error, the reverse of what
  // the saves do.
  imoveis<TCTMGEOImovelDAO>(Req, Res, "doGetImovel", dadoFixo(d::kFalhaBanco), imovelToJSON);
}

void TKovCTMGEOControllerClass::doGetImovelRural(web::Request& Req, web::Response& Res) {
  imoveis<TCTMGEOImovelRuralDAO>(Req, Res, "doGetImovelRural", dadoFixo("Erro ao consultar imovel rural CTMGEO."),
                                 imovelRuralToJSON);
}

void TKovCTMGEOControllerClass::doSaveImovel(web::Request& Req, web::Response& Res) {
  // Both variables stand outside the try so that the catch can still reach them. emTransacao is
  // true only between a successful start and a successful commit, and so tells whether there is
  // anything to undo.
  IConnectionPtr conn;
  bool emTransacao = false;
  executarGeo(Res, "doSaveImovel", erroFixo("Erro ao salvar o imovel."), [&] {
    try {
      conn = makeConnection(RequestRef(Req));
      std::unique_ptr<TCTMGEOImovelModel> model = TLibRtti::CreateFromJson<TCTMGEOImovelModel>(web::jsonBodyOf(Req));
      // No model is treated as a missing or unusable body. This and the following checks come
      // before the transaction starts, so a refused request writes nothing.
      if (!model) throw std::runtime_error(kSemCorpo);
      if (model->Fimo_codigo < 1) throw std::runtime_error(kCodigoImovel);
      // Both dates are set here, over whatever the body carried, and from a single call, so they
      // cannot differ when the save runs across midnight.
      model->Fdata_sync = hoje();
      model->Fdatamod = model->Fdata_sync;
      // Either sets the detail or throws, which is why the optional can be dereferenced further
      // down without a test.
      model->FdadosAdicionais = detalheDoCorpo(Req);

      conn->Starttransaction();
      // Set after the start, not before: if starting fails, the catch must not roll back a
      // transaction that does not exist.
      emTransacao = true;
      auto dao = newDAO(model.get(), conn, RequestRef(Req));
      dao->doSave();
      TCTMGEOUnidadesDao unidades;
      // The units get the same connection, so their rows belong to the transaction of the property
      // and vanish with it on a failure.
      unidades.setObjectcs(nullptr, conn, RequestRef(Req));
      unidades.Save(*model);
      // False means that no detail row was changed. Throwing here also undoes the property and the
      // units already written, so a property is not stored without its detail.
      if (!dao->saveCTMGEODetalhe(model->Fimo_codigo, &*model->FdadosAdicionais))
        throw std::runtime_error(kDetalheNaoGravado);
      d::commitOrThrow(*conn);
      // Cleared before the answer is built: if that fails, the work is already committed and must
      // not be rolled back. A commit that throws leaves the flag set, and the catch then rolls
      // back.
      emTransacao = false;
      d::sendJson(Res, 200, TReturnDefault::getReturn(RequestRef(Req), true, imovelToJSON(*model)));
    } catch (...) {
      if (emTransacao) d::rollBack(conn);
      // Rethrown so that executarGeo can log the failure and answer it; this block only cleans up.
      throw;
    }
  });
}

// Follows the order of doSaveImovel: check, stamp the dates, write, store the detail, commit,
// answer. It differs in its data access class and in having no units to save.
void TKovCTMGEOControllerClass::doSaveImovelRural(web::Request& Req, web::Response& Res) {
  IConnectionPtr conn;
  bool emTransacao = false;
  executarGeo(Res, "doSaveImovelRural", erroFixo("Erro ao salvar o imovel rural."), [&] {
    try {
      conn = makeConnection(RequestRef(Req));
      std::unique_ptr<TCTMGEOImovelRuralModel> model = TLibRtti::CreateFromJson<TCTMGEOImovelRuralModel>(web::jsonBodyOf(Req));
      if (!model) throw std::runtime_error(kSemCorpo);
      if (model->Fimr_codigo < 1) throw std::runtime_error(kCodigoRural);
      model->Fdata_sync = hoje();
      model->Fdatamod = model->Fdata_sync;
      model->FdadosAdicionais = detalheDoCorpo(Req);

      conn->Starttransaction();
      emTransacao = true;
      TCTMGEOImovelRuralDAO dao;
      dao.setObjectcs(model.get(), conn, RequestRef(Req));
      dao.doSave();
      // The rural detail is stored by a method of the urban data access class; handing it conn
      // keeps that write in the same transaction.
      TCTMGEOImovelDAO detalhe(conn);
      if (!detalhe.saveCTMGEODetalheRural(model->Fimr_codigo, &*model->FdadosAdicionais))
        throw std::runtime_error(kDetalheRuralNaoGravado);
      d::commitOrThrow(*conn);
      emTransacao = false;
      d::sendJson(Res, 200, TReturnDefault::getReturn(RequestRef(Req), true, imovelRuralToJSON(*model)));
    } catch (...) {
      if (emTransacao) d::rollBack(conn);
      throw;
    }
  });
}

void TKovCTMGEOControllerClass::doGetBairro(web::Request& Req, web::Response& Res) {
  // The row keys are given per list; true marks the columns read as whole numbers.
  referencia(Req, Res, "doGetBairro", "Erro ao consultar bairros.", &TCTMGEOImovelDAO::getBairro,
             {{"baiCodigo", "BAI_CODIGO", true}, {"baiDescricao", "BAI_DESCRICAO", false}});
}

void TKovCTMGEOControllerClass::doGetLogradouro(web::Request& Req, web::Response& Res) {
  referencia(Req, Res, "doGetLogradouro", "Erro ao consultar logradouros.", &TCTMGEOImovelDAO::getLogradouro,
             {{"logCodigo", "LOG_CODIGO", true}, {"logDescricao", "LOG_DESCRICAO", false}});
}

void TKovCTMGEOControllerClass::doGetDistrito(web::Request& Req, web::Response& Res) {
  referencia(Req, Res, "doGetDistrito", "Erro ao consultar distritos.", &TCTMGEOImovelDAO::getDistrito,
             {{"disCodigo", "DIS_CODIGO", true}, {"disDescricao", "DIS_DESCRICAO", false}});
}

void TKovCTMGEOControllerClass::doGetSetor(web::Request& Req, web::Response& Res) {
  // A sector is answered together with the code of its district, so a client can link this list
  // with the one from doGetDistrito.
  referencia(Req, Res, "doGetSetor", "Erro ao consultar setores.", &TCTMGEOImovelDAO::getSetor,
             {{"setCodigo", "SET_CODIGO", true},
              {"disCodigo", "DIS_CODIGO", true},
              {"setDescricao", "SET_DESCRICAO", false}});
}

void TKovCTMGEOControllerClass::doGetTipoLogradouro(web::Request& Req, web::Response& Res) {
  referencia(Req, Res, "doGetTipoLogradouro", "Erro ao consultar tipos de logradouro.",
             &TCTMGEOImovelDAO::getTipoLogradouro, {{"id", "ID", true}, {"descricao", "DESCRICAO", false}});
}

void TKovCTMGEOControllerClass::doGetUtilizacao(web::Request& Req, web::Response& Res) {
  referencia(Req, Res, "doGetUtilizacao", "Erro ao consultar utilizacoes.", &TCTMGEOImovelDAO::getUtilizacao,
             {{"tuiCodigo", "TUI_CODIGO", true},
              {"tuiTipo", "TUI_TIPO", false},
              {"tuiDescricao", "TUI_DESCRICAO", false}});
}

void TKovCTMGEOControllerClass::doGetLoteamento(web::Request& Req, web::Response& Res) {
  // Each row also carries a district code under baiCodigo, the key that doGetBairro uses for its
  // own rows.
  referencia(Req, Res, "doGetLoteamento", "Erro ao consultar loteamentos.", &TCTMGEOImovelDAO::getLoteamento,
             {{"id", "ID", true}, {"baiCodigo", "BAI_CODIGO", true}, {"nome", "NOME", false}});
}

// ---------------------------------------------------------------- hooks

TReturnError TKovCTMGEOControllerClass::ValidateSave(web::Request& req, TCTMGEOImovelModel& AModel,
                                                     const IConnectionPtr&) {
  TReturnError r = TReturnError::New();
  // Without a valid code the method returns at once, so the client gets this one error and the
  // model's dates and detail stay as they were.
  if (AModel.Fimo_codigo < 1) {
    r.add(nullptr, "imovelCodigo", kCodigoImovel);
    return r;
  }
  AModel.Fdata_sync = hoje();
  AModel.Fdatamod = AModel.Fdata_sync;
  // A detail already in the model is kept; the body is read only when there is none.
  if (!AModel.FdadosAdicionais) {
    try {
      AModel.FdadosAdicionais = detalheDoCorpo(req);
    } catch (const std::exception& e) {
      // The exception becomes an entry of the error list, so a bad detail is reported as a
      // validation error and does not leave the hook as an exception.
      r.add(nullptr, "dadosAdicionais", e.what());
    }
  }
  return r;
}

void TKovCTMGEOControllerClass::AfterSave(web::Request&, TCTMGEOImovelModel& AModel,
                                          const IConnectionPtr& AConnection) {
  // Works on the connection it is given, so the detail is written through the same one as the save
  // that called the hook.
  TCTMGEOImovelDAO dao(AConnection);
  // A null pointer stands for a model without a detail. A false result is turned into an
  // exception, which is the only way this hook can tell its caller that the save failed.
  if (!dao.saveCTMGEODetalhe(AModel.Fimo_codigo, AModel.FdadosAdicionais ? &*AModel.FdadosAdicionais : nullptr))
    throw std::runtime_error(kDetalheNaoGravado);
}

}  // namespace ov
