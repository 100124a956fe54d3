// Wire records of a tax data package, the error records of a lot answer,
// the period reader and the package's statement texts (no database).
#include <gtest/gtest.h>

#include "foundation/models/reflection.h"
#include "foundation/requests/request_copy.h"
#include "reporting/submission/esfinge_parcial_dao.h"
#include "reporting/submission/esfinge_periodo.h"
#include "reporting/submission/records/esfinge_records.h"

#include "tests/reporting/period_request.h"
#include "tests/support/test_helpers.h"

using ov::test::periodo;

using ov::test::keysOf;

namespace ov {
namespace {

using submission::TEsfingePeriodo;

TEST(SubmissionRecords, RecordsWriteTheirWireNamesInOrderAndTheSentinelAsNull) {
  TCadastrosContribuintesModelClass c;
  // Three kinds of emptiness are told apart below: the sentinel becomes null, an unset string
  // stays an empty string and an unset number stays 0.
  c.FtipoRepresentante = kNullSentinel;
  // The member's name differs from its wire name, indicativoEspolio, so the key comes from the
  // record's mapping and not from the C++ name.
  c.Findicativo_espolio = "N";
  const Json j = TLibRtti::castObjectToJson(c);
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{
                           "dataAtualizacaoCadastral", "indicativoCadastroAtivo", "nomeCompletoContribuinte",
                           "numeroDocumentoContribuinte", "numeroMatriculaContribuinte",
                           "numeroMatriculaContribuinteNovo", "tipoContribuinte", "indicativoEspolio",
                           "nomeRepresentante", "tipoRepresentante"}));
  EXPECT_TRUE(j["tipoRepresentante"].is_null());
  EXPECT_EQ(j["nomeRepresentante"], "");
  EXPECT_EQ(j["indicativoEspolio"], "N");
  EXPECT_EQ(j["tipoContribuinte"], 0);  // no column: 0

  TBaixasCreditosTributariosModelClass b;
  // The member name is cut short, yet the value must appear under the full key
  // codigoLancamentoCreditoTributario.
  b.FcodigoLancamentoCreditoTributar = "501";
  EXPECT_EQ(keysOf(TLibRtti::castObjectToJson(b)),
            (std::vector<std::string>{"anoLancamentoCreditoTributario", "anoLancamentoCreditoTributarioDividaAtiva",
                                      "codigoLancamentoCreditoTributario",
                                      "codigoLancamentoCreditoTributarioDividaAtiva", "codigoSequencialOperacaoBaixa",
                                      "dataBaixa", "indicativoEstornoBaixa", "motivoBaixa", "tipoBaixa",
                                      "valorOperacaoBaixa", "numeroCpfResponsavelOperacao"}));
  EXPECT_EQ(TLibRtti::castObjectToJson(b)["codigoLancamentoCreditoTributario"], "501");
  // The column that fills it fits Firebird's 31-character identifiers.
  const auto* ref = TBaixasCreditosTributariosModelClass::classInfo().findByColumn("CODIGOLANCAMENTOCREDITOTRIBUTAR");
  // findByColumn gives a null pointer for a column it does not know; the assertion ends the test
  // before the next line would dereference it.
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->field->column.size(), 31u);

  TDiarioGeralArrecadacaoModelClass d;
  EXPECT_EQ(keysOf(TLibRtti::castObjectToJson(d)),
            (std::vector<std::string>{"anoCodigoSequencialOperacaoArrecadacao", "anoLancamentoCreditoTributario",
                                      "codigoEspecificacaoReceita", "codigoLancamentoCreditoTributario",
                                      "codigoSequencialOperacaoArrecadacao", "dataOperacao", "tipoArrecadacao",
                                      "valorCreditoTributario", "numeroAnoTipoCobranca", "numeroParcelas"}));
  TRevisaoValorLancamentosCreditosTributariosModelClass r;
  EXPECT_EQ(TLibRtti::castObjectToJson(r).count("indicativoReducaoLancamentoCreditoTributario"), 1u);
  TCobrancaDividaAtivaModelClass cda;
  // Only the first key is pinned here; the rest of this record's order is not checked.
  EXPECT_EQ(keysOf(TLibRtti::castObjectToJson(cda)).front(),
            "anoLancamentoCreditoTributarioOuNumeroInscricaoDividaAtiva");
}

TEST(SubmissionRecords, PackageHoldsTenListsUnderTheirKeys) {
  TESfingeParcialModelClass p;
  EXPECT_EQ(keysOf(TLibRtti::castObjectToJson(p)),
            (std::vector<std::string>{"cadastrosContribuintes", "cadastrosImobiliarios",
                                      "cadastrosPropriedadesImobiliarias", "lancamentosCreditosTributarios",
                                      "baixasCreditosTributarios", "certidaoDividaAtiva", "diarioGeralArrecadacao",
                                      "estornoReceitasDiarioGeralArrecadacao",
                                      "revisaoValorLancamentosCreditosTributarios", "cobrancaDividaAtiva"}));
  // The three ways to add differ in what they return. Passing a record gives its index, here 0 for
  // the first.
  EXPECT_EQ(p.addbaixasCreditosTributarios(std::make_unique<TBaixasCreditosTributariosModelClass>()), 0);
  // Without an argument a new record is appended and returned for filling in, so this one sits at
  // index 1.
  p.addbaixasCreditosTributarios()->FtipoBaixa = 4;
  // This call also appends; it does not just report the last index. The third record gets index 2,
  // and the count below is 3.
  EXPECT_EQ(p.addbaixasCreditosTributariosIndex(), 2);
  EXPECT_EQ(p.qtdbaixasCreditosTributarios(), 3);
  EXPECT_NE(p.addCobrancaDividaAtiva(), nullptr);
  EXPECT_EQ(p.qtdCobrancaDividaAtiva(), 1);
  EXPECT_EQ(p.qtdcadastrosContribuintes(), 0);
  const Json j = TLibRtti::castObjectToJson(p);
  EXPECT_EQ(j["baixasCreditosTributarios"].size(), 3u);
  // Index 1 is the record filled through the returned pointer, which shows that the pointer refers
  // to the element in the list and that order is kept.
  EXPECT_EQ(j["baixasCreditosTributarios"][1]["tipoBaixa"], 4);
}

TEST(SubmissionRecords, ErrorAnswersAreReadByName) {
  // The answer spells numeroMatriculaImovel with a capital M, while the record's own key has a
  // small one. The value is still read, so this field is matched without regard to case.
  auto e = TLibRtti::CreateFromJson<TRetornoErrosModelClass>(
      R"({"erros":[{"idCodigoErro":12,"objetoErro":{"numeroMatriculaImovel":"01.7"}}],"status":"ERRO"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Fstatus, "ERRO");
  ASSERT_EQ(e->FerrosArray.size(), 1u);
  EXPECT_EQ(e->FerrosArray[0]->FidCodigoErro, 12);
  ASSERT_TRUE(e->FerrosArray[0]->FobjetoErro);
  EXPECT_EQ(e->FerrosArray[0]->FobjetoErro->FnumeromatriculaImovel, "01.7");
  // This is the answer's own objetoErro, absent from the JSON, not the one inside the first list
  // entry.
  EXPECT_FALSE(e->FobjetoErro);

  // The list is read only under its exact key.
  auto other = TLibRtti::CreateFromJson<TRetornoErrosModelClass>(R"({"Erros":[{"idCodigoErro":1}],"mensagem":"m"})");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->FerrosArray.empty());
  EXPECT_EQ(other->Fmensagem, "m");
  // An absent pointer is written null, a present one as its object.
  const Json j = TLibRtti::castObjectToJson(*e);
  EXPECT_TRUE(j["objetoErro"].is_null());
  // Written back, the key takes the record's own spelling, with the small m.
  EXPECT_EQ(j["erros"][0]["objetoErro"]["numeromatriculaImovel"], "01.7");
}

TEST(SubmissionPeriod, ReadsOnlyValidatedNumbers) {
  struct Case {
    const char* ano;
    const char* mes;
    const char* error;  // nullptr: valid
  };
  // Each refused row has a single bad value, so the expected name is unambiguous. The year runs
  // from 1 to 9999. The month may be one or two digits from 1 to 12: 03 passes, but 003 is refused
  // although it also amounts to 3. Signs, spaces and trailing text are refused as well.
  const Case cases[] = {
      {"2026", "3", nullptr},      {"2026", "03", nullptr},     {"1", "12", nullptr},
      {"9999", "1", nullptr},      {"", "3", "ano"},            {"2025x", "3", "ano"},
      {"-1", "3", "ano"},          {"12.0", "3", "ano"},        {"3 OR 1=1", "3", "ano"},
      {"99999", "3", "ano"},       {"0", "3", "ano"},           {" 2026", "3", "ano"},
      {"2026", "0", "mes"},        {"2026", "13", "mes"},       {"2026", "", "mes"},
      {"2026", "003", "mes"},      {"2026", "1;", "mes"},       {"2026", "+3", "mes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ano) + "/" + c.mes);
    TRequestContent req = periodo(c.ano, c.mes);
    if (!c.error) {
      EXPECT_NO_THROW(TEsfingePeriodo::ler(RequestRef(req)));
      continue;
    }
    try {
      TEsfingePeriodo::ler(RequestRef(req));
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Parâmetro inválido: ") + c.error);
    }
    // No statement of the package is built either.
    TESfingeParcialDAOClass dao;
    // Binding a bad period does not throw; the refusal comes when a statement is built. The null
    // arguments suffice because these methods only return text.
    dao.setObjectcs(nullptr, nullptr, RequestRef(req));
    EXPECT_ANY_THROW(dao.doCarregaTmpRubrica());
    EXPECT_ANY_THROW(dao.doCarregaTmpMovimentacaoImoveis());
    EXPECT_ANY_THROW(dao.doCarregaTmpMovimentacaoContribuintes());
    // The remittance update is covered too, since it writes year and month into its SET list.
    EXPECT_ANY_THROW(dao.doSetRemessaID(5));
  }
  TRequestContent missing;
  // A request with neither value must throw as well; the message is left open.
  EXPECT_ANY_THROW(TEsfingePeriodo::ler(RequestRef(missing)));
  // 2024 is a leap year, so February ends on the 29th. The result is a quoted month/day/year
  // literal, ready to be put into SQL.
  EXPECT_EQ(TEsfingePeriodo::de("2024", "2").ultimoDia(), "'02/29/2024'");
  EXPECT_EQ(TEsfingePeriodo::de("2025", "12").ultimoDia(), "'12/31/2025'");
}

TEST(SubmissionPackageDao, StatementsCarryThePeriodsNumbersAndDates) {
  TRequestContent req = periodo("2026", "03");
  TESfingeParcialDAOClass dao;
  dao.setObjectcs(nullptr, nullptr, RequestRef(req));
  // The month arrives as 03 and is written as 3, so the statement carries the number read and not
  // the request's text.
  EXPECT_EQ(dao.doSetRemessaID(5), "UPDATE ESFINGE_REMESSA SET ANO = 2026 ,MES = 3 WHERE ID = 5");
  // Only the year reaches this statement; the month plays no part in it.
  EXPECT_EQ(dao.doCarregaTmpRubrica(),
            "INSERT INTO TMP_RUBRICA (CODIGO_IMPOSTO, ORDENADOR, CODIGO_SUB_IMPOSTO, CIP_RUBRICA) "
            "SELECT R.CODIGO_IMPOSTO, R.ORDENADOR, R.CODIGO_SUB_IMPOSTO, R.CIP_RUBRICA "
            "FROM SP_RUBRICA_IMPOSTO(-1, 2026) R");
  EXPECT_EQ(dao.doLimpaTmpRubrica(), "DELETE FROM TMP_RUBRICA");
  EXPECT_EQ(dao.doLimpaTmpMovimentacao(), "DELETE FROM TMP_MOVIMENTACAO");
  // Both movement loads must start at the first day of the month, have no :INI placeholder left
  // over, and hold no date in year-first form.
  for (const std::string& sql : {dao.doCarregaTmpMovimentacaoImoveis(), dao.doCarregaTmpMovimentacaoContribuintes()}) {
    EXPECT_NE(sql.find(">= '03/01/2026'"), std::string::npos);
    EXPECT_EQ(sql.find(":INI"), std::string::npos);
    EXPECT_EQ(sql.find("2026-"), std::string::npos);
  }
  TRequestContent jan = periodo("2026", "1");
  dao.setObjectcs(nullptr, nullptr, RequestRef(jan));
  // A month given as 1 is padded to 01 in the date, and binding the new request replaces the March
  // period on the same object.
  EXPECT_NE(dao.doCarregaTmpMovimentacaoImoveis().find(">= '01/01/2026'"), std::string::npos);

  // Reasons stay inside their literal, trimmed, an empty one as ''.
  EXPECT_EQ(dao.doSetCancelaRemessaID(5, " it's -- ; x "),
            "UPDATE ESFINGE_REMESSA SET CANCEL_DATE = CURRENT_TIMESTAMP, CANCEL_USER = 0, CANCEL_MOTIVO = "
            "'it''s -- ; x'  WHERE ID = 5");
  EXPECT_NE(dao.doSetCancelaRemessaID(5, "").find("CANCEL_MOTIVO = ''  WHERE"), std::string::npos);
}

TEST(SubmissionPackageDao, PlaceholdersAreReplacedInAnyCase) {
  // One call replaces each occurrence, whatever the case of its letters; a spelling left behind
  // would reach the database as an unfilled placeholder.
  EXPECT_EQ(submission::substituir("a >= :ini OR b >= :INI OR c >= :Ini", ":INI", "'x'"),
            "a >= 'x' OR b >= 'x' OR c >= 'x'");
}

}  // namespace
}  // namespace ov
