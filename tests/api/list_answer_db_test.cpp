// The list route writes its answer as the rows are read: the same bytes as
// the envelope of the whole list, projected as the post-processor would, in
// memory and over HTTP (where a large answer goes in chunks).
#include <gtest/gtest.h>

#include "api/tax-registry/kov_ola_parcelas.h"
#include "api/tax-registry/kov_out_lanc.h"
#include "api/tax-registry/kov_out_lanc_detalhe.h"
#include "api/tax-registry/kov_prefeitura.h"
#include "foundation/answers/return_envelope.h"
#include "tests/support/list_answers.h"
#include "tests/support/list_rows.h"

namespace ov {
namespace {

using test::Pairs;

// The answer as the whole list, its envelope and the post-processor's
// projection made it.
template <class Controller>
std::string wholeListAnswer(const std::string& path, const Pairs& query, const Pairs& headers) {
  web::Request req = test::listRequest(path, query, headers);
  auto rows = Controller::instance().list(RequestRef(req), nullptr);
  return test::postProcessed(req, TReturnDefault::getReturn(RequestRef(req), true, rows.get())
                                      .dump(-1, ' ', false, Json::error_handler_t::replace));
}

class ListAnswerDb : public test::ListAnswerFixture {
 protected:
  static void SetUpTestSuite() {
    prepareSuite("ov_list_answer_db", [] {
      TKovPrefeituraControllerClass::Registry();
      TKovOlaParcelasControllerClass::Registry();
      TKovOutLancControllerClass::Registry();
    });
  }

  template <class Controller>
  void expectSameAnswer(const std::string& path, const Pairs& query, const Pairs& headers = {}) {
    ListAnswerFixture::expectSameAnswer(wholeListAnswer<Controller>(path, query, headers), path, query, headers);
  }
};

const std::string kPrefeitura = "/api/v2/ombrial/vorla/kov_prefeitura/";
const std::string kParcelas = "/api/v2/ombrial/vorla/kov_ola_parcelas/";
const std::string kDetalhe = "/api/v2/ombrial/vorla/kov_out_lanc/detalhe";

TEST_F(ListAnswerDb, EveryFormOfTheListIsTheWholeListsAnswer) {
  // Texts the JSON escapes, the NULL sentinel in each form, secrets set and
  // empty, missing dates and numbers, Latin-1 letters; then enough plain
  // rows to pass the size past which an answer goes in chunks.
  run("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_RUA, PRE_NUMERO, PRE_SLOGAN, PRE_BAIRRO, "
      "CREDENCIAL_CLIENT_SECRET, JUCEMS_ACESSO_SENHA, DATAMOD) VALUES (1, 'São José \"aspas\" \\ barra' || "
      "ASCII_CHAR(9) || ASCII_CHAR(10) || ASCII_CHAR(1), '-987654321', -987654321, '  -987654321 ', 'ÿª°ÇÃ', "
      "'segredo', '', '2024-03-15')");
  run("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CODIGOPREDMS, DATAMOD) VALUES (2, 'Vila', NULL, NULL)");
  run("EXECUTE BLOCK AS DECLARE I INTEGER = 3; BEGIN WHILE (I <= 2500) DO BEGIN "
      "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_RUA, PRE_NUMERO, PRE_BAIRRO, PRE_CIDADE, PRE_ESTADO, "
      "PRE_CEP, PRE_CNPJ, PRE_EMAIL, PRE_TELEFONE, PRE_CMUNICIPIO, PRE_SLOGAN, CREDENCIAL_CLIENT_ID, DATAMOD) "
      "VALUES (:I, IIF(MOD(:I, 2) = 1, 'Distrito ', 'Vila ') || :I, 'Rua das Acácias', :I, 'Centro', "
      "'São Vicente do Vale', 'MS', '79000-000', '00.000.000/0001-91', 'contato@example.org', '(67) 3000-0000', "
      "'5000000', 'Trabalho e progresso para todos os moradores do município', 'cliente-' || :I, "
      "DATEADD(:I DAY TO DATE '2020-01-01')); I = I + 1; END END");
  run("INSERT INTO KOV_OLA_PARCELAS (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLP_VALOR, OLP_TAXA, OLP_JURO, "
      "OLP_MULTA, OLP_INDICE, OLP_DTVENCIMENTO, OLP_CODIGODEBARRAS) VALUES (1, 1, 2024, 1, 1234.50, 100.00, 0.10, "
      "-987654321.00, 1e20, '2024-05-10', '8169000000')");
  run("INSERT INTO KOV_OLA_PARCELAS (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLP_INDICE) "
      "VALUES (2, 1, 2024, 1, 0.30000000000000004)");

  const Pairs paged = {{"WQ-Paginate", "true"}, {"offset", "7"}, {"page", "2"}};
  const struct {
    Pairs query;
    Pairs headers;
  } cases[] = {
      {{}, {}},
      {{{"orderBy", "preCodigo"}}, paged},
      {{}, {{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "400"}}},
      {{{"preNome", "EQUALS('ninguem')"}}, {}},
      {{{"preCodigo", "1-2"}}, {}},
      {{{"[r0]", "preCodigo"}, {"[r1]", "preNome"}}, {}},
      {{{"[r0]", "preNome"}, {"[r1]", "preCodigo"}, {"[r2]", "preNome"}, {"[r3]", "naoExiste"},
        {"[r4]", "credencialClientSecret"}, {"[r5]", "preNumero"}},
       {}},
      {{{"[r0]", "preNome.x"}, {"[r1]", "preCodigo"}, {"[r2]", "datamod[0]"}}, {}},
      {{{"[r1]", "preRua"}, {"[R2]", "preCodigo"}, {"orderBy", "preCodigo"}}, paged},
      {{{"[R0]", "preNome"}}, {}},
  };
  for (const auto& c : cases) expectSameAnswer<TKovPrefeituraControllerClass>(kPrefeitura, c.query, c.headers);

  // An update waits: the envelope says so, after "data", or before it once
  // projected.
  ServerConfig().PendingUpdateTime = 45000.5;
  expectSameAnswer<TKovPrefeituraControllerClass>(kPrefeitura, {});
  expectSameAnswer<TKovPrefeituraControllerClass>(kPrefeitura, {{"[r0]", "preCodigo"}});
  expectSameAnswer<TKovPrefeituraControllerClass>(kPrefeitura, {{"preNome", "EQUALS('ninguem')"}});
  ServerConfig().PendingUpdateTime = 0;

  expectSameAnswer<TKovOlaParcelasControllerClass>(kParcelas, {});
  expectSameAnswer<TKovOlaParcelasControllerClass>(kParcelas, {{"[r0]", "olpMulta"}, {"[r1]", "olpIndice"}});
}

// The assessment details go with their taxpayers, each looked up as its
// batch of details is read.
TEST_F(ListAnswerDb, TheDetailListWithItsTaxpayersIsTheWholeListsAnswer) {
  // Enough details to pass the size past which an answer goes in chunks;
  // then a taxpayer whose texts the JSON escapes and whose values hold the
  // NULL sentinel (made by the database: a statement's own is stored as
  // null), details of a taxpayer that does not exist or of none, and a
  // detail whose own texts need escaping.
  run(test::assessmentDetailsSql(1500));
  run("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_RUA, COB_NUM, COB_COMPLEMENTO, COB_BAIRRO, "
      "COB_PESSOA, FIS_CPF, JUR_OBS) VALUES (9001, 'Ana \"aspas\" \\ barra' || ASCII_CHAR(9) || ASCII_CHAR(10) || "
      "ASCII_CHAR(1) || ' ÿÇÃ', '-98765432' || '1', -987654320 - 1, '  -98765432' || '1 ', 'Rua -987654321 sala', 1, "
      "NULL, '')");
  run("INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, COB_CODIGO, OLA_VALOR) VALUES (7, 2024, 1501, 9001, "
      "10.25)");
  run("INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, COB_CODIGO) VALUES (7, 2024, 1502, 424242)");
  run("INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, COB_CODIGO) VALUES (7, 2024, 1503, NULL)");
  run("INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, COB_CODIGO, OLA_DESCRICAO, ARQUIVO, OLA_VALOR, "
      "OLA_NRCONTROLE) VALUES (7, 2024, 1504, 9001, 'lote \"12\" / \\ ' || ASCII_CHAR(13), '-98765432' || '1', "
      "-987654320 - 1, ' -98765432' || '1')");

  const Pairs paged = {{"WQ-Paginate", "true"}, {"offset", "7"}, {"page", "2"}};
  const Pairs special = {{"olaCodigo", "1500-1504"}};
  const struct {
    Pairs query;
    Pairs headers;
  } cases[] = {
      {{}, {}},
      {{{"orderBy", "olaCodigo"}}, paged},
      {{{"orderBy", "olaCodigo"}}, {{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "400"}}},
      {special, {}},
      {{{"cobCodigo", "9001"}}, {}},
      {{{"olaNrcontrole", "EQUALS('ninguem')"}}, {}},
      {{{"[r0]", "olaCodigo"}, {"[r1]", "contribuinte.cobNome"}}, {}},
      {{{"olaCodigo", "1500-1504"}, {"[r0]", "contribuinte.cobNome"}, {"[r1]", "contribuinte"},
        {"[r2]", "file"}, {"[r3]", "contribuinte.naoExiste"}, {"[r4]", "olaValor"}},
       {}},
      {{{"[r0]", "contribuinte.cobNum"}, {"[r1]", "olaCodigo"}, {"orderBy", "olaCodigo"}}, paged},
  };
  for (const auto& c : cases)
    expectSameAnswer<TKovOutLancDetalheControllerClass>(kDetalhe, c.query, c.headers);

  ServerConfig().PendingUpdateTime = 45000.5;
  expectSameAnswer<TKovOutLancDetalheControllerClass>(kDetalhe, special);
  expectSameAnswer<TKovOutLancDetalheControllerClass>(kDetalhe, {{"[r0]", "contribuinte.cobNome"}});
}

}  // namespace
}  // namespace ov
