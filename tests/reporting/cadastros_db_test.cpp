// The register records of a month on a fresh database: listed through their
// dataset controllers, then marked and cleared by the remittance machinery
// in one transaction, as the marking route runs it.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "api/tax-registry/base_controller.h"
#include "foundation/database/connections.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "reporting/submission/records/cadastros.h"
#include "reporting/submission/remessa.h"
#include "tests/reporting/submission_month_db.h"

namespace ov {
namespace {

// Seeds registers around March 2025. Tests read records through listed, stamp rows through marcar,
// and compare the stamps through marks or expectMarks.
class CadastrosDb : public test::SubmissionMonthDb {
 protected:
  // The extra columns and values are spliced in as raw SQL, so each list must start with a comma,
  // match the other in length and bring its own quotes. The name is 'T' plus the code.
  void contribuinte(int codigo, const std::string& colunas, const std::string& valores) {
    sql("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME" + colunas + ") VALUES (" + n(codigo) + ", 'T" +
        n(codigo) + "'" + valores + ")");
  }
  // A (1) active, B (2) inactive without movement, C (3) abroad, D (4)
  // delivered in remittance 7; an urban property of A without status, a
  // rural one of C; A's link recorded on the month's last day, C's on the
  // next day.
  void seed() override {
    sql("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CEP) VALUES (1, 'P', '79000000')");
    contribuinte(1, ", COB_PESSOA, FIS_CPF", ", 1, '11144477735'");
    contribuinte(2, ", COB_PESSOA, FIS_CPF, COB_ATIVO", ", 1, '52998224725', 0");
    contribuinte(3, ", COB_PESSOA, JUR_CNPJ, EXTERIOR", ", 0, '11222333000181', 'S'");
    // Already stamped with 7, so this taxpayer must stay out of the listings and keep its 7
    // through marking and clearing.
    contribuinte(4, ", COB_PESSOA, FIS_CPF, REMESSA_ID", ", 1, '11144477735', 7");
    sql("INSERT INTO KOV_TIPOS_IMOVEL (TPI_CODIGO, TPI_TIPO) VALUES (1, '02')");
    // The null status and the zero land area are deliberate: the property must still be listed,
    // and its area comes out as 1.00.
    sql("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO, IMO_STATUS, TPI_CODIGO, IMO_VVENAL, IMO_AREA_TERRENO) "
        "VALUES (10, 1, NULL, 1, 1234.5, 0)");
    sql("INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, COB_CODIGO, IMR_AREAM2, IMR_ENDERECO, IMR_VTOTAL) "
        "VALUES (5, 3, 20000, 'Estrada do Vale', 1500)");
    // The two links sit on either side of the month's end: 31 March is still inside, 1 April is
    // not.
    sql("INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, DATA_INCLUSAO) VALUES (10, 1, '2025-03-31')");
    sql("INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, DATA_INCLUSAO) VALUES (10, 3, '2025-04-01')");
  }

  // Returns the records as JSON in list order. A null list becomes an empty vector, so a test that
  // cares about null has to call the controller itself.
  template <class Controller>
  std::vector<Json> listed(bool paged = false) {
    std::vector<Json> out;
    auto list = paged ? Controller::instance().list(RequestRef(req_), conn_)
                      : Controller::instance().listNoPaginate(RequestRef(req_), conn_);
    if (!list) return out;
    for (int i = 0; i < list->Count(); ++i) out.push_back(TLibRtti::castObjectToJson(*list->model(i)));
    return out;
  }
  // Reads the first column of the first row. NULL comes back as 0, so a query that must tell the
  // two apart has to do it in SQL.
  int value(const std::string& query) {
    auto ds = conn_->GetDataSet(query, true);
    const Value& v = ds->DataSet().value(0);
    return v.isNull() ? 0 : v.asInt();
  }
  // Every mark of the registers, by row.
  std::map<std::string, int> marks() {
    // Keys are a prefix plus the row's code, such as "imo 10" or "prop 10-1", and an unstamped row
    // reads as 0. Comparing whole maps therefore also catches a stamp on a row that should have
    // been left alone.
    std::map<std::string, int> m;
    auto read = [&](const std::string& q, const std::string& prefix) {
      auto ds = conn_->GetDataSet(q, true);
      for (auto& rows = ds->DataSet(); !rows.eof(); rows.next())
        m[prefix + rows.value(0).asText()] = rows.value(1).isNull() ? 0 : rows.value(1).asInt();
    };
    read("SELECT COB_CODIGO, REMESSA_ID FROM KOV_CONTRIBUINTES", "cob ");
    read("SELECT IMO_CODIGO, REMESSA_ID FROM KOV_IMOVEL", "imo ");
    read("SELECT IMR_CODIGO, REMESSA_ID FROM KOV_IMOVEL_RURAL", "imr ");
    // A rural property row carries two marks, one for the property record and one for the
    // ownership record, because the same row feeds both listings.
    read("SELECT IMR_CODIGO, REMESSA_PROPRIETARIO_ID FROM KOV_IMOVEL_RURAL", "imr prop ");
    read("SELECT IMO_CODIGO || '-' || COB_CODIGO, REMESSA_ID FROM KOV_IMOVEL_PROPRIETARIO", "prop ");
    return m;
  }
  // The marks of the named rows (0 for none); other rows are not looked at.
  void expectMarks(const std::map<std::string, int>& AWanted) {
    // A row name that does not exist makes at() throw, so a mistyped key fails the test instead of
    // passing as unmarked.
    const auto m = marks();
    for (const auto& [row, mark] : AWanted) EXPECT_EQ(m.at(row), mark) << row;
  }
  // What the marking route does: everything in one transaction.
  void marcar(int id, const submission::TChavesEntregues* entregues = nullptr) {
    // With entregues null the selection is run again to find the rows; otherwise the delivered
    // keys decide. A failed ASSERT here returns only from this method, not from the calling test.
    ASSERT_TRUE(conn_->Starttransaction());
    try {
      submission::atualizarRemessa(req_, id, conn_, entregues);
    } catch (...) {
      // The rollback must come before the rethrow, so that the caller sees the error with no stamp
      // left and no transaction open on the shared connection.
      conn_->RollBackTransaction();
      throw;
    }
    ASSERT_TRUE(conn_->CommitTransaction());
  }

};

TEST_F(CadastrosDb, RecordsOfTheMonth) {
  const auto contribuintes = listed<TCadastrosContribuintesController>();
  // B is left out as inactive without movement and D because it is already stamped.
  ASSERT_EQ(contribuintes.size(), 2u);  // A and C
  EXPECT_EQ(contribuintes[0],
            Json::parse(R"({"dataAtualizacaoCadastral":"2025-03-01","indicativoCadastroAtivo":"S",)"
                        R"("nomeCompletoContribuinte":"T1","numeroDocumentoContribuinte":"11144477735",)"
                        R"("numeroMatriculaContribuinte":1,"numeroMatriculaContribuinteNovo":"","tipoContribuinte":1,)"
                        R"("indicativoEspolio":"N","nomeRepresentante":"","tipoRepresentante":null})"));
  // C has COB_PESSOA 0 and a CNPJ, but EXTERIOR = 'S' decides the type.
  EXPECT_EQ(contribuintes[1]["tipoContribuinte"], 3);
  EXPECT_EQ(contribuintes[1]["numeroDocumentoContribuinte"], "11222333000181");

  const auto imoveis = listed<TCadastrosImobiliarioController>();
  ASSERT_EQ(imoveis.size(), 2u);
  // The registration number is a prefix and the row's code: 01 for urban and 02 for rural, so
  // equal codes in the two tables cannot collide.
  EXPECT_EQ(imoveis[0]["numeroInscricaoImobiliaria"], "01.10");
  // The stored area is 0 and is reported as 1.00.
  EXPECT_EQ(imoveis[0]["areaTerritorialToal"], "1.00");
  EXPECT_EQ(imoveis[0]["valorVenalImovel"], "1234.50");
  EXPECT_EQ(imoveis[0]["tipoImovel"], 2);
  EXPECT_EQ(imoveis[0]["frequenciaColetaLixoDomiciliar"], 1);
  EXPECT_EQ(imoveis[0]["frequenciaColetaSeletivaDomiciliar"], 0);
  const Json& rural = imoveis[1];
  EXPECT_EQ(rural["numeroInscricaoImobiliaria"], "02.5");
  // The seeded rural row has no number, and the record says so in words instead of staying empty.
  EXPECT_EQ(rural["numeroImovel"], "s/n");
  EXPECT_EQ(rural["tipoImovel"], 7);
  EXPECT_EQ(rural["tipoUtilizacaoImovel"], 5);
  EXPECT_EQ(rural["areaEdificadaImovel"], "0.00");
  EXPECT_EQ(rural["fracaoIdeal"], "0.00");
  EXPECT_EQ(rural["areaTerritorialToal"], "20000.00");
  // The rural row has no postal code of its own; this is the one seeded in KOV_PREFEITURA.
  EXPECT_EQ(rural["cepImovel"], 79000000);
  EXPECT_EQ(rural["valorVenalImovel"], "1500.00");
  EXPECT_EQ(rural["frequenciaColetaLixoDomiciliar"], 0);
  // No update date was seeded, so the first day of the requested month is expected.
  EXPECT_EQ(rural["dataAtualizacaoCadastral"], "2025-03-01");

  // The urban bound is the month's last day, whether the month came as 3 or 03.
  for (const char* mes : {"03", "3"}) {
    req_.Fparams["mes"] = mes;
    const auto propriedades = listed<TcadastrosPropriedadesImobiliariasController>();
    // One urban and one rural ownership. C's link to property 10 is dated 1 April and stays out; C
    // appears only through the owner column of the rural row, with the month's last day as date.
    ASSERT_EQ(propriedades.size(), 2u) << mes;
    EXPECT_EQ(propriedades[0], Json::parse(R"({"dataAlteracaoTitularidade":"2025-03-31",)"
                                           R"("numeroInscricaoImobiliaria":"01.10","numeroMatriculaContribuinte":1,)"
                                           R"("tipoCondicaoImovelProprietario":4})"));
    EXPECT_EQ(propriedades[1], Json::parse(R"({"dataAlteracaoTitularidade":"2025-03-31",)"
                                           R"("numeroInscricaoImobiliaria":"02.5","numeroMatriculaContribuinte":3,)"
                                           R"("tipoCondicaoImovelProprietario":1})"));
  }
}

TEST_F(CadastrosDb, PagesFollowTheTaxpayerCodeAndAnEmptySelectionGivesNoList) {
  // Inserted out of order so that the page shows sorting by code. With two per page the pages are
  // 1 and 3, then 7 and 8, then 9.
  for (int codigo : {9, 7, 8}) contribuinte(codigo, "", "");  // five selected: 1, 3, 7, 8, 9
  req_.Fheader["wq-paginate"] = "true";
  req_.Fheader["offset"] = "2";
  req_.Fheader["page"] = "2";
  const auto page = listed<TCadastrosContribuintesController>(true);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0]["numeroMatriculaContribuinte"], 7);
  EXPECT_EQ(page[1]["numeroMatriculaContribuinte"], 8);
  // The listing writes its totals back into the request header: five records at two per page give
  // three pages.
  EXPECT_EQ(req_.Fheader["total"], "3");
  EXPECT_EQ(req_.Fheader["totalReg"], "5");

  // Stamping every row leaves nothing to select, whichever remittance number is used.
  sql("UPDATE KOV_CONTRIBUINTES SET REMESSA_ID = 9");
  sql("UPDATE KOV_IMOVEL SET REMESSA_ID = 9");
  sql("UPDATE KOV_IMOVEL_RURAL SET REMESSA_ID = 9");
  // Called directly because listed would turn the null into an empty vector and hide the
  // difference.
  EXPECT_EQ(TCadastrosContribuintesController::instance().list(RequestRef(req_), conn_), nullptr);
  EXPECT_EQ(TCadastrosContribuintesController::instance().listNoPaginate(RequestRef(req_), conn_), nullptr);
  EXPECT_EQ(TCadastrosImobiliarioController::instance().listNoPaginate(RequestRef(req_), conn_), nullptr);
}

TEST_F(CadastrosDb, MarkingStampsTheSelectionAndClearingOnlyItsOwnMarks) {
  // Gives C's link an earlier remittance's stamp, so that the clearing of 42 below has a foreign
  // mark it must not touch.
  sql("UPDATE KOV_IMOVEL_PROPRIETARIO SET REMESSA_ID = 7 WHERE COB_CODIGO = 3");
  // The remittance row exists with only its ID; marking fills in its year and month from the
  // request.
  sql("INSERT INTO ESFINGE_REMESSA (ID) VALUES (42)");
  marcar(42);
  EXPECT_EQ(value("SELECT ANO FROM ESFINGE_REMESSA WHERE ID = 42"), 2025);
  EXPECT_EQ(value("SELECT MES FROM ESFINGE_REMESSA WHERE ID = 42"), 3);
  const std::map<std::string, int> expected = {
      {"cob 1", 42}, {"cob 2", 0}, {"cob 3", 42},      {"cob 4", 7},     {"imo 10", 42},
      {"imr 5", 42}, {"imr prop 5", 42}, {"prop 10-1", 42}, {"prop 10-3", 7},
  };
  EXPECT_EQ(marks(), expected);
  // The progress messages are compared as a whole, so their order and number matter too.
  EXPECT_EQ(hints_, test::kMarkingHints);

  // A second run stamps nothing more.
  marcar(43);
  EXPECT_EQ(marks(), expected);

  ASSERT_TRUE(conn_->Starttransaction());
  // Clearing goes by the remittance number: rows holding 42 return to NULL, those holding 7 stay.
  submission::limparRemessa(req_, 42, conn_);
  ASSERT_TRUE(conn_->CommitTransaction());
  const std::map<std::string, int> cleared = {
      {"cob 1", 0}, {"cob 2", 0}, {"cob 3", 0},      {"cob 4", 7},     {"imo 10", 0},
      {"imr 5", 0}, {"imr prop 5", 0}, {"prop 10-1", 0}, {"prop 10-3", 7},
  };
  EXPECT_EQ(marks(), cleared);
}

TEST_F(CadastrosDb, AFailurePartWayLeavesNoMark) {
  sql("CREATE EXCEPTION E_RECUSA 'recusado'");
  // Makes each update of an ownership link fail inside the database, so the error arrives in the
  // middle of the marking run.
  sql("CREATE TRIGGER RECUSA_PROP FOR KOV_IMOVEL_PROPRIETARIO BEFORE UPDATE AS BEGIN EXCEPTION E_RECUSA; END");
  sql("INSERT INTO ESFINGE_REMESSA (ID) VALUES (42)");
  const auto before = marks();
  EXPECT_THROW(marcar(42), std::exception);
  EXPECT_EQ(marks(), before);
  // Checks for NULL in SQL because value would read a null year as 0. The period written to the
  // remittance row must be rolled back along with the stamps.
  EXPECT_EQ(value("SELECT COUNT(*) FROM ESFINGE_REMESSA WHERE ID = 42 AND ANO IS NULL"), 1);
  // The last message shows how far the run got: it stopped at the ownership step, not before it.
  EXPECT_EQ(hints_.back(), "Atualizando remessa propriedades.");
}

TEST_F(CadastrosDb, DeliveredKeysMarkOnlyWhatWasSent) {
  submission::TChavesEntregues e;
  {
    // These lists go out of scope before the marking, so the keys gathered in e must not depend on
    // them.
    auto c = TCadastrosContribuintesController::instance().listNoPaginate(RequestRef(req_), conn_);
    auto i = TCadastrosImobiliarioController::instance().listNoPaginate(RequestRef(req_), conn_);
    auto p = TcadastrosPropriedadesImobiliariasController::instance().listNoPaginate(RequestRef(req_), conn_);
    // The lists are dereferenced next, and a controller returns null when nothing is selected.
    ASSERT_TRUE(c && i && p);
    e.adicionar(*c);
    e.adicionar(*i);
    e.adicionar(*p);
  }
  // Taxpayer 4 went out in remittance 7: with 3 its code makes a range,
  // which stamps only rows still unmarked.
  e.contribuintes.push_back(4);
  // Rows that qualify only after the listing.
  contribuinte(20, "", "");
  sql("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO) VALUES (11, 1)");
  sql("INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, DATA_INCLUSAO) VALUES (11, 1, '2025-03-02')");
  marcar(42, &e);
  // Taxpayer 20, property 11 and its link would be stamped if the selection were run again; they
  // stay at 0 because they are not among the delivered keys. Taxpayer 4 is among them and still
  // keeps 7.
  expectMarks({{"cob 1", 42}, {"cob 3", 42}, {"cob 20", 0}, {"imo 10", 42}, {"imo 11", 0}, {"imr 5", 42},
               {"imr prop 5", 42}, {"prop 10-1", 42}, {"prop 11-1", 0}, {"cob 4", 7}});
}

TEST_F(CadastrosDb, HeaderDropsInvalidDocumentsEverywhere) {
  contribuinte(30, ", COB_PESSOA, FIS_CPF", ", 1, '12345678900'");  // bad check digits
  // The taxpayer gets a property and a link as well, so that the effect of a bad document can be
  // seen in all three listings.
  sql("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO) VALUES (30, 30)");
  sql("INSERT INTO KOV_IMOVEL_PROPRIETARIO (IMO_CODIGO, COB_CODIGO, DATA_INCLUSAO) VALUES (30, 30, '2025-01-01')");
  // Codes are numbers in one record type and strings in another; both become plain text. The set
  // ignores order and repeats, so only which codes appear is compared.
  auto codes = [&](const std::vector<Json>& records, const char* key) {
    std::set<std::string> s;
    for (const auto& r : records) s.insert(r[key].is_string() ? r[key].get<std::string>() : r[key].dump());
    return s;
  };
  // Without the header the taxpayer with the bad document is listed, which proves that the header
  // alone removes it below.
  EXPECT_TRUE(codes(listed<TCadastrosContribuintesController>(), "numeroMatriculaContribuinte").count("30"));
  // An empty value is enough, since the presence of the header is what counts.
  req_.Fheader["skip-validation"] = "";
  EXPECT_EQ(codes(listed<TCadastrosContribuintesController>(), "numeroMatriculaContribuinte"),
            (std::set<std::string>{"1", "3"}));
  EXPECT_EQ(codes(listed<TCadastrosImobiliarioController>(), "numeroInscricaoImobiliaria"),
            (std::set<std::string>{"01.10", "02.5"}));
  EXPECT_EQ(codes(listed<TcadastrosPropriedadesImobiliariasController>(), "numeroInscricaoImobiliaria"),
            (std::set<std::string>{"01.10", "02.5"}));
  // The marks re-running the selection leave the same rows out.
  sql("INSERT INTO ESFINGE_REMESSA (ID) VALUES (42)");
  // No delivered keys are passed, so the marking selects again and has to honour the same header
  // as the listings.
  marcar(42);
  expectMarks({{"cob 30", 0}, {"prop 30-30", 0}, {"cob 1", 42}, {"prop 10-1", 42}, {"imr prop 5", 42}});
}

}  // namespace
}  // namespace ov
