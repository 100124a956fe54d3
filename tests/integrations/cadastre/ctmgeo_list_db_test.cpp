// The geo client's lists are written as their rows are read: the same bytes
// as the envelope's array form of the whole list, in memory and over HTTP
// (where a large answer goes in chunks), with the columns a request asks
// for left alone as the post-processor leaves them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/answers/return_envelope.h"
#include "integrations/cadastre/ctmgeo_controller.h"
#include "tests/support/list_answers.h"
#include "tests/support/list_rows.h"

namespace ov {
namespace {

using test::Pairs;

const std::string kGeo = "/api/v2/ombrial/vorla/geo";

std::string envelopeOf(web::Request& req, Json rows) {
  return test::postProcessed(req, dumpText(TReturnDefault::getReturn(RequestRef(req), true, std::move(rows))));
}

// A property list as its whole list was answered: the data access's
// completed list, each property's tree, the envelope, the post-processor.
template <class TDAO, class ToJSON>
std::string wholeProperties(const std::string& path, const Pairs& query, const Pairs& headers, ToJSON AToJSON) {
  web::Request req = test::listRequest(path, query, headers);
  TDAO dao;
  dao.setObjectcs(nullptr, TLibFunctionsDatabase::newConnection(RequestRef(req)), RequestRef(req));
  Json rows = Json::array();
  if (auto list = dao.doList())
    for (const auto& m : list->FModelArray) rows.push_back(AToJSON(*m));
  return envelopeOf(req, std::move(rows));
}

struct Column {
  const char* key;
  const char* column;
  bool number;
};
using Reference = db::RowsRead (TCTMGEOImovelDAO::*)(const web::Request&, const TCTMGEOImovelDAO::TLeitor&);

// A reference list as its whole list was answered: one object per row, a
// whole number (0 for none) or a text ("" for none) under each key.
std::string wholeReference(const std::string& path, const Pairs& query, const Pairs& headers, Reference AReference,
                           const std::vector<Column>& AColumns) {
  web::Request req = test::listRequest(path, query, headers);
  TCTMGEOImovelDAO dao(TLibFunctionsDatabase::newConnection(RequestRef(req)));
  Json rows = Json::array();
  (dao.*AReference)(req, [&](const db::ResultTable& batch) {
    for (size_t r = 0; r < batch.rowCount(); ++r) {
      Json row = Json::object();
      for (const Column& c : AColumns) {
        const Value& v = batch.at(r, c.column);
        row[c.key] = c.number ? Json(v.isNull() ? 0 : v.asInt()) : Json(v.isNull() ? std::string() : v.asText());
      }
      rows.push_back(std::move(row));
    }
  });
  return envelopeOf(req, std::move(rows));
}

class CtmgeoListDb : public test::ListAnswerFixture {
 protected:
  static void SetUpTestSuite() { prepareSuite("ov_ctmgeo_list_db", [] { TKovCTMGEOControllerClass::Registry(); }); }
};

struct Case {
  Pairs query;
  Pairs headers;
};
const Pairs kPaged = {{"WQ-Paginate", "true"}, {"offset", "7"}, {"page", "2"}};
const Pairs kPastTheEnd = {{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "400"}};

TEST_F(CtmgeoListDb, ThePropertyListsAreTheWholeListsAnswer) {
  // Enough properties to pass the size past which an answer goes in
  // chunks, with and without units, documents valid, empty and no JSON;
  // then properties whose texts the JSON escapes, whose values and
  // document hold the NULL sentinel (made by the database: a statement's
  // own is stored as null), whose document is no object or blank, and whose
  // owner is no taxpayer.
  run(test::geoPropertiesSql(700));
  run("INSERT INTO KOV_IMOVEL (IMO_CODIGO, IMO_INSCRICAO, IMO_NUMERO, IMO_COMPLEMENTO, COB_CODIGO, BAI_CODIGO, "
      "CTMGEO_DETALHE) VALUES (900001, '-98765432' || '1', '  -98765432' || '1 ', 'Casa \"2\" \\ fundos' || "
      "ASCII_CHAR(9) || "
      "ASCII_CHAR(1) || ' ÿÇÃ', 404, 1, '{\"zona\":\"-987654321\",\"n\":-987654321,\"t\":\"a\\\"b\",'"
      " || '\"l\":[1,\"-987654321\",{\"x\":-987654321}]}')");
  run("INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_AREA) VALUES (900001, 1, 0.005)");
  run("INSERT INTO KOV_PREDIO (IMO_CODIGO, PRD_UNIDADE, PRD_AREA) VALUES (900001, 2, NULL)");
  run("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO, CTMGEO_DETALHE) VALUES (900002, 3, '[1,2]')");
  run("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO, CTMGEO_DETALHE) VALUES (900003, NULL, '   ')");
  run("INSERT INTO KOV_IMOVEL (IMO_CODIGO, CTMGEO_DETALHE) VALUES (900004, NULL)");
  // Rural ones: the same documents; one whose owner is no taxpayer is not listed.
  run("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 900) DO BEGIN "
      "INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, IMR_INSCRICAO, COB_CODIGO, IMR_QUADRA, IMR_LOTE, IMR_ENDERECO, "
      "IMR_AREAHEC, IMR_AREAM2, IMR_VBENFEITORIA, IMR_VIMOVEL, IMR_VTOTAL, IMR_MATRICULA_REG, IMR_FAZENDA, "
      "IMR_DATA_CADASTRO, DATAMOD, DATA_SYNC, CTMGEO_DETALHE) VALUES (:I, 'R' || :I, MOD(:I, 200) + 1, 'Q1', :I, "
      "'Estrada do Campo, km ' || :I, 2.5, 25000, 1000.1, 50000, 51000.1, 'M' || :I, 'Fazenda São João ' || :I, "
      "DATE '2020-03-01', DATE '2024-01-10', NULL, IIF(MOD(:I, 3) = 0, 'sem json', IIF(MOD(:I, 3) = 1, '', "
      "'{\"zona\":\"rural\",\"area\":' || :I || '}'))); I = I + 1; END END");
  run("INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, IMR_INSCRICAO, COB_CODIGO, IMR_AREAHEC, IMR_FAZENDA, CTMGEO_DETALHE) "
      "VALUES (900001, '-98765432' || '1', 7, -987654320 - 1, 'Sítio \"Velho\" \\ ' || ASCII_CHAR(10), "
      "'{\"x\":-987654321}')");
  run("INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, COB_CODIGO) VALUES (900002, 404)");

  const std::string urban = kGeo + "/imovel";
  const std::string rural = kGeo + "/imovel/rural";
  const Case cases[] = {
      {{}, {}},
      {{{"orderBy", "imovelCodigo"}}, kPaged},
      {{{"orderBy", "imovelCodigo"}}, kPastTheEnd},
      {{{"imovelCodigo", "900001-900004"}}, {}},
      {{{"imovelCodigo", "77777"}}, {}},
      {{{"[r0]", "imovelCodigo"}, {"[r1]", "unidades"}}, {}},
      {{{"[r0]", "imovelCodigo"}, {"orderBy", "imovelCodigo"}}, kPaged},
  };
  for (const auto& c : cases)
    expectSameAnswer(wholeProperties<TCTMGEOImovelDAO>(urban, c.query, c.headers, imovelToJSON), urban, c.query,
                     c.headers);
  const Case ruralCases[] = {
      {{}, {}},
      {{{"orderBy", "imovelRuralCodigo"}}, kPaged},
      {{{"imovelRuralCodigo", "899-900002"}}, {}},
      {{{"imovelRuralCodigo", "900002"}}, {}},
      {{{"[r0]", "imovelRuralCodigo"}}, kPastTheEnd},
  };
  for (const auto& c : ruralCases)
    expectSameAnswer(wholeProperties<TCTMGEOImovelRuralDAO>(rural, c.query, c.headers, imovelRuralToJSON), rural,
                     c.query, c.headers);

  // An update waits: the envelope says so, after the paging block.
  ServerConfig().PendingUpdateTime = 45000.5;
  for (const Pairs& headers : {Pairs{}, kPaged})
    expectSameAnswer(wholeProperties<TCTMGEOImovelDAO>(urban, {{"imovelCodigo", "1-20"}}, headers, imovelToJSON),
                     urban, {{"imovelCodigo", "1-20"}}, headers);
  expectSameAnswer(wholeProperties<TCTMGEOImovelRuralDAO>(rural, {{"imovelRuralCodigo", "1"}}, {}, imovelRuralToJSON),
                   rural, {{"imovelRuralCodigo", "1"}});
}

TEST_F(CtmgeoListDb, TheReferenceListsAreTheWholeListsAnswer) {
  // Enough neighbourhoods to pass the size past which an answer goes in
  // chunks; texts the JSON escapes, missing values and the NULL sentinel
  // (made by the database: a statement's own is stored as null).
  run("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 25000) DO BEGIN "
      "INSERT INTO KOV_BAIRRO (BAI_CODIGO, BAI_DESCRICAO) VALUES (:I, 'Jardim ' || :I); I = I + 1; END END");
  run("INSERT INTO KOV_BAIRRO (BAI_CODIGO, BAI_DESCRICAO) VALUES (30001, 'Vila D''Ávila \"aspas\" \\ ' || "
      "ASCII_CHAR(9) || ASCII_CHAR(1))");
  run("INSERT INTO KOV_BAIRRO (BAI_CODIGO, BAI_DESCRICAO) VALUES (30002, NULL)");
  run("INSERT INTO KOV_BAIRRO (BAI_CODIGO, BAI_DESCRICAO) VALUES (30003, '-98765432' || '1')");
  run("INSERT INTO KOV_LOGRADOURO (LOG_CODIGO, LOG_DESCRICAO, BAI_CODIGO) VALUES (1, 'Rua dos Ipês', 30001)");
  run("INSERT INTO KOV_LOGRADOURO (LOG_CODIGO, LOG_DESCRICAO, BAI_CODIGO) VALUES (2, NULL, 30001)");
  run("INSERT INTO KOV_LOGRADOURO (LOG_CODIGO, LOG_DESCRICAO, BAI_CODIGO) VALUES (3, 'Rua Sete', 2)");
  run("INSERT INTO KOV_DISTRITO (DIS_CODIGO, DIS_DESCRICAO) VALUES (1, 'Sede')");
  run("INSERT INTO KOV_DISTRITO (DIS_CODIGO, DIS_DESCRICAO) VALUES (-987654320 - 1, 'Sentinela')");
  run("INSERT INTO KOV_SETOR (DIS_CODIGO, SET_CODIGO, SET_DESCRICAO) VALUES (1, 4, 'Central')");
  run("INSERT INTO KOV_SETOR (DIS_CODIGO, SET_CODIGO, SET_DESCRICAO) VALUES (1, 2, ' -98765432' || '1')");
  run("INSERT INTO SRV_TIPO_LOGRADOURO (ID, DESCRICAO) VALUES (1, 'Rua')");
  run("INSERT INTO SRV_TIPO_LOGRADOURO (ID, DESCRICAO) VALUES (2, 'Travessa \"T\"')");
  run("INSERT INTO KOV_TIPOS_UTILIZACAO_IMOVEL (TUI_CODIGO, TUI_TIPO, TUI_DESCRICAO, TUI_ATIVO) "
      "VALUES (1, 'R', 'Residencial', 'S')");
  run("INSERT INTO KOV_TIPOS_UTILIZACAO_IMOVEL (TUI_CODIGO, TUI_TIPO, TUI_DESCRICAO, TUI_ATIVO) "
      "VALUES (2, 'A', 'Antiga', 'N')");
  run("INSERT INTO KOV_TIPOS_UTILIZACAO_IMOVEL (TUI_CODIGO, TUI_TIPO, TUI_DESCRICAO, TUI_ATIVO) "
      "VALUES (3, NULL, NULL, 'S')");
  run("INSERT INTO KOV_LOTEAMENTO (ID, BAI_CODIGO, NOME) VALUES (1, 30001, 'Residencial das Flores')");
  run("INSERT INTO KOV_LOTEAMENTO (ID, BAI_CODIGO, NOME) VALUES (2, NULL, 'Loteamento Ação')");
  run("INSERT INTO KOV_LOTEAMENTO (ID, BAI_CODIGO, NOME) VALUES (3, -987654320 - 1, NULL)");

  const std::vector<Column> bairro = {{"baiCodigo", "BAI_CODIGO", true}, {"baiDescricao", "BAI_DESCRICAO", false}};
  const struct {
    const char* route;
    Reference reference;
    std::vector<Column> columns;
    Pairs query;
    Pairs headers;
  } cases[] = {
      {"/bairro", &TCTMGEOImovelDAO::getBairro, bairro, {}, {}},
      {"/bairro", &TCTMGEOImovelDAO::getBairro, bairro, {{"filtro", "vila d'ávila"}}, {}},
      {"/bairro", &TCTMGEOImovelDAO::getBairro, bairro, {{"filtro", "ninguém"}}, {}},
      {"/bairro", &TCTMGEOImovelDAO::getBairro, bairro, {{"filtro", "jardim 2"}}, kPaged},
      {"/bairro", &TCTMGEOImovelDAO::getBairro, bairro, {{"filtro", "jardim 1"}, {"[r0]", "baiCodigo"}}, {}},
      {"/logradouro",
       &TCTMGEOImovelDAO::getLogradouro,
       {{"logCodigo", "LOG_CODIGO", true}, {"logDescricao", "LOG_DESCRICAO", false}},
       {{"baiCodigo", "30001"}},
       {}},
      {"/distrito",
       &TCTMGEOImovelDAO::getDistrito,
       {{"disCodigo", "DIS_CODIGO", true}, {"disDescricao", "DIS_DESCRICAO", false}},
       {},
       {}},
      {"/setor",
       &TCTMGEOImovelDAO::getSetor,
       {{"setCodigo", "SET_CODIGO", true}, {"disCodigo", "DIS_CODIGO", true}, {"setDescricao", "SET_DESCRICAO", false}},
       {{"disCodigo", "1"}},
       {}},
      {"/tipo-logradouro",
       &TCTMGEOImovelDAO::getTipoLogradouro,
       {{"id", "ID", true}, {"descricao", "DESCRICAO", false}},
       {},
       {}},
      {"/utilizacao",
       &TCTMGEOImovelDAO::getUtilizacao,
       {{"tuiCodigo", "TUI_CODIGO", true}, {"tuiTipo", "TUI_TIPO", false}, {"tuiDescricao", "TUI_DESCRICAO", false}},
       {},
       {}},
      {"/loteamento",
       &TCTMGEOImovelDAO::getLoteamento,
       {{"id", "ID", true}, {"baiCodigo", "BAI_CODIGO", true}, {"nome", "NOME", false}},
       {},
       kPaged},
  };
  for (const auto& c : cases) {
    const std::string path = kGeo + c.route;
    expectSameAnswer(wholeReference(path, c.query, c.headers, c.reference, c.columns), path, c.query, c.headers);
  }
}

}  // namespace
}  // namespace ov
