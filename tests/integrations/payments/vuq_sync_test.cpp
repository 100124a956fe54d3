// What a synchronisation pass does without a database or a service:
// a person's JSON body and validation, the counted outcome, the selection
// text of PESSOAS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integrations/payments/people-registry/vorla_vuq_provider.h"
#include "integrations/payments/people-registry/vuq_payload.h"
#include "integrations/payments/people-registry/vuq_sync.h"

namespace ov::payments {
namespace {

// Returns the keys in iteration order, so comparing with a list checks the order of the members as
// well as which are present.
std::vector<std::string> keysOf(const Json& o) {
  std::vector<std::string> k;
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}

// The default legal name lets a test vary the document alone and still satisfy the name rule.
TVuqPessoa pessoa(std::string documento, std::string razao = "Ana", std::string fantasia = "") {
  TVuqPessoa p;
  p.Documento = std::move(documento);
  p.RazaoSocial = std::move(razao);
  p.NomeFantasia = std::move(fantasia);
  return p;
}

// Compares the finished text rather than parsed JSON, which fixes the order of the members and
// keeps accented letters as plain UTF-8.
TEST(VuqPayload, EveryMemberInOrderWithTheSourceUnderOmbrial) {
  // Blanks around values are trimmed, and the document, postal code and phones are reduced to
  // digits: "79.000-100" becomes 79000100 and "+55 67 9 9876-5432" becomes 5567998765432. The
  // state registration keeps its punctuation.
  TVuqPessoa p = pessoa(" 11.222.333/0001-81 ", "  Comércio Vale Ltda ", "Vale");
  p.Logradouro = "Av. Brasil";
  p.Numero = "1200";
  p.Complemento = " Sala 3 ";
  p.Bairro = "Centro";
  p.Municipio = "São Vicente";
  p.UF = " ms";
  p.CEP = "79.000-100";
  p.CodigoMunicipioIbge = 5000203;
  p.Email = "compras@example.org";
  p.Telefone1 = "(67) 3321-4455";
  p.Telefone2 = "+55 67 9 9876-5432";
  p.InscricaoEstadual = "28.345.678-9";
  p.DataNascimento = encodeDateTime(1980, 2, 29);
  p.OrigemCodigo = 17;
  p.OrigemGuid = "{A1}";
  p.OrigemSistema = 4;
  // Being known is separate from being barred: with this set, inabilitado is sent even though its
  // value is false.
  p.TemInabilitado = true;
  p.Inabilitado = false;

  EXPECT_EQ(TVuqPayload::Montar(p),
            R"({"document":"11222333000181","razao_social":"Comércio Vale Ltda","nome_fantasia":"Vale",)"
            R"("logradouro":"Av. Brasil","numero":"1200","complemento":"Sala 3","bairro":"Centro",)"
            R"("municipio":"São Vicente","uf":"MS","cep":"79000100","codigo_municipio_ibge":5000203,)"
            R"("email":"compras@example.org","ddd_telefone_1":"6733214455","ddd_telefone_2":"5567998765432",)"
            R"("data_nascimento":"1980-02-29","ombrial":{"cdfornecedor":17,"guid_id":"{A1}","sistema":4,)"
            R"("inscricao_estadual":"28.345.678-9","inabilitado":false}})");
}

// The three municipality codes sit at the edges of the seven-digit range: 999999 and 10000000 are
// dropped, 1000000 is kept.
TEST(VuqPayload, EmptyAndOutOfRangeMembersAreLeftOut) {
  struct Case {
    std::string name;
    TVuqPessoa p;
    std::vector<std::string> keys;
    Json ombrial;  // null: no "ombrial" member
  };
  // A legal name of blanks only counts as empty and is left out, as is a postal code without a
  // single digit.
  TVuqPessoa semOrigem = pessoa("529.982.247-25", "   ");
  semOrigem.NomeFantasia = "Oficina";
  semOrigem.CodigoMunicipioIbge = 999999;
  semOrigem.Inabilitado = true;  // not known: not sent
  semOrigem.CEP = "sem cep";
  TVuqPessoa ibgeAlto = pessoa("52998224725");
  ibgeAlto.CodigoMunicipioIbge = 10000000;
  TVuqPessoa soInabilitado = pessoa("52998224725");
  soInabilitado.TemInabilitado = true;
  soInabilitado.Inabilitado = true;
  TVuqPessoa ibgeMinimo = pessoa("52998224725");
  ibgeMinimo.CodigoMunicipioIbge = 1000000;
  ibgeMinimo.OrigemSistema = 4;

  const std::vector<Case> cases = {
      {"no source data", semOrigem, {"document", "nome_fantasia"}, nullptr},
      {"IBGE code of 8 digits", ibgeAlto, {"document", "razao_social"}, nullptr},
      {"only the flag", soInabilitado, {"document", "razao_social", "ombrial"}, Json{{"inabilitado", true}}},
      {"smallest IBGE code",
       ibgeMinimo,
       {"document", "razao_social", "codigo_municipio_ibge", "ombrial"},
       Json{{"sistema", 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json o = TVuqPayload::MontarObjeto(c.p);
    EXPECT_EQ(keysOf(o), c.keys) << o.dump();
    EXPECT_EQ(o["document"], "52998224725");
    // A null expectation needs no check here, because the key list above already shows that the
    // member is absent.
    if (!c.ombrial.is_null()) EXPECT_EQ(o["ombrial"], c.ombrial);
  }
}

TEST(VuqPayload, ValidationCodes) {
  struct Case {
    TVuqPessoa p;
    bool ok;
    std::string code;
  };
  // 111.111.111-11 satisfies the check-digit arithmetic but is refused for repeating one digit,
  // and 5299822472 is one digit short. A trade name alone is enough, but one made of blanks is
  // not.
  const std::vector<Case> cases = {
      {pessoa("529.982.247-25"), true, ""},
      {pessoa("11222333000181", "", "Só fantasia"), true, ""},
      {pessoa("11222333000181", " ", "  "), false, "LEGAL_NAME_REQUIRED"},
      {pessoa("123.456.789-00"), false, "INVALID_DOCUMENT"},
      {pessoa("111.111.111-11"), false, "INVALID_DOCUMENT"},
      {pessoa("5299822472"), false, "INVALID_DOCUMENT"},
      {pessoa(""), false, "INVALID_DOCUMENT"},
      // The document is checked first.
      {pessoa("123", "", ""), false, "INVALID_DOCUMENT"},
  };
  for (const Case& c : cases) {
    // Starts with a leftover value to show that Validar also clears the code when the person is
    // valid.
    std::string code = "stale";
    EXPECT_EQ(TVuqPayload::Validar(c.p, code), c.ok) << c.p.Documento;
    EXPECT_EQ(code, c.code) << c.p.Documento;
  }
}

// Ignored and failed people share one list capped at 200 entries, while the counters go on. Here 1
// + 250 = 251 occurrences arrive, so 51 are only counted.
TEST(VuqSyncResultado, OccurrencesStopAtTwoHundredAndTheRestIsCounted) {
  TVuqSyncResultado r;
  r.Iniciar();
  // The caller sets the number read; the Contar methods do not raise it. 252 = 1 sent + 1 ignored
  // + 250 failed.
  r.Lidos = 252;
  r.ContarEnviado();
  r.ContarIgnorado("123.456.789-00", "INVALID_DOCUMENT", "recusado antes de enviar");
  for (int i = 0; i < 250; ++i) r.ContarFalha("doc" + std::to_string(i), "HTTP_500", "erro");

  EXPECT_EQ(r.Falhas, 250);
  EXPECT_TRUE(r.Consistente());
  const Json j = r.ToJson();
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{"lidos", "enviados", "ignorados", "falhas", "consistente",
                                                 "ocorrencias_truncadas", "ocorrencias"}));
  EXPECT_EQ(j["lidos"], 252);
  EXPECT_EQ(j["enviados"], 1);
  EXPECT_EQ(j["ignorados"], 1);
  EXPECT_EQ(j["falhas"], 250);
  EXPECT_EQ(j["consistente"], true);
  EXPECT_EQ(j["ocorrencias_truncadas"], 51);
  ASSERT_EQ(j["ocorrencias"].size(), 200u);
  EXPECT_EQ(j["ocorrencias"][0], "123.456.789-00 | INVALID_DOCUMENT | recusado antes de enviar");
  // The ignored person takes index 0, so failure number i sits at index i + 1 and the last one
  // kept is doc198.
  EXPECT_EQ(j["ocorrencias"][199], "doc198 | HTTP_500 | erro");

  // One more read than accounted for: 253 against 252.
  r.Lidos = 253;  // the provider reported more than it listed
  EXPECT_FALSE(r.ToJson()["consistente"]);
}

// Compares the complete SQL text, spacing included, so a change in the way the query is put
// together shows up here even if it selects the same rows.
TEST(VorlaVuqProvider, SelectionText) {
  const std::string columns =
      "       P.CODIGO      , P.CNPJ_CPF      , P.NOME      , P.NOME_FANTASIA      , P.RUA      , P.NUMERO "
      "     , P.COMPLEMENTO      , P.BAIRRO      , P.CIDADE      , P.ESTADO      , P.CEP      , P.EMAIL "
      "     , P.TELEFONE      , P.IE      , P.STATUS   FROM PESSOAS P ";
  // Strips the punctuation from the stored value inside the query, so that '11.222.333/0001-81'
  // equals a filter of digits only. COALESCE turns a NULL document into an empty text of length 0.
  const std::string doc = "REPLACE(REPLACE(REPLACE(TRIM(COALESCE(P.CNPJ_CPF, '')), '.', ''), '/', ''), '-', '')";
  // Present in each selection: 11 is the length of the shortest valid document, so shorter and
  // missing ones are not read at all.
  const std::string where = " WHERE CHAR_LENGTH(" + doc + ") >= 11 ";

  struct Case {
    std::string name;
    TVuqFiltro filtro;
    std::string sql;
  };
  // Skips 1000 rows and takes the next 500, the third page of that size. FIRST and SKIP belong
  // directly after SELECT in Firebird.
  TVuqFiltro pagina;
  pagina.Limite = 500;
  pagina.Offset = 1000;
  // A negative limit is treated like none, so only SKIP is written.
  TVuqFiltro soSkip;
  soSkip.Offset = 3;
  soSkip.Limite = -1;
  // The filter's document is normalised as well, and both conditions are joined with AND. The date
  // matches either the change or the creation date, because a person who was never changed may
  // have only the latter.
  TVuqFiltro umDocumento;
  umDocumento.Documento = " 11.222.333/0001-81 ";
  umDocumento.DesdeData = encodeDateTime(2024, 12, 31);
  TVuqFiltro injecao;
  injecao.Documento = "1' OR 1=1; DELETE FROM PESSOAS --";

  // ORDER BY P.CODIGO appears in each text: without a fixed order, FIRST and SKIP could repeat or
  // miss people between pages.
  const std::vector<Case> cases = {
      {"everyone", TVuqFiltro{}, "SELECT " + columns + where + " ORDER BY P.CODIGO "},
      {"a page", pagina, "SELECT FIRST 500 SKIP 1000 " + columns + where + " ORDER BY P.CODIGO "},
      {"skip only", soSkip, "SELECT SKIP 3 " + columns + where + " ORDER BY P.CODIGO "},
      {"one document changed since",
       umDocumento,
       "SELECT " + columns + where + "   AND " + doc + " = '11222333000181' " +
           "   AND (P.DATA_CAD_ALTERACAO >= '2024-12-31' OR P.DATA_CADASTRO >= '2024-12-31') " + " ORDER BY P.CODIGO "},
      // Only the document's letters and digits reach the text.
      {"SQL in the document",
       injecao,
       "SELECT " + columns + where + "   AND " + doc + " = '1OR11DELETEFROMPESSOAS' " + " ORDER BY P.CODIGO "},
  };
  for (const Case& c : cases) EXPECT_EQ(TVorlaVuqProvider::Selecao(c.filtro), c.sql) << c.name;
}

}  // namespace
}  // namespace ov::payments
