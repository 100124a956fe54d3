// The tax credit assessments of March 2025 on a fresh database: the seven
// kinds listed unpaged, each kind marked and cleared on its own table, and
// the remittance machinery running the complete marking and clearing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

#include "platform/core/concat.h"
#include "reporting/submission/entregues.h"
#include "reporting/submission/records/lancamentos_creditos_tributarios.h"
#include "reporting/submission/remessa.h"
#include "tests/reporting/submission_month_db.h"

namespace ov {
namespace {

// Indexed by TTipoImposto, so the order must follow the values of that enumeration: the marking
// test looks up kTabelas[kind].
const char* const kTabelas[] = {"KOV_CT_LANCAMENTOS", "KOV_IPTU",     "KOV_ITBI",  "KOV_ISS",
                                "KOV_ALVARA",         "KOV_OUT_LANC", "KOV_DATIVA"};

// The helpers below write one assessment each, with the instalments that bring it into March 2025,
// and seed() combines them. ESFINGE_SEQUENCIAL identifies the row throughout: it forms the code of
// the listed record and the key in marks(), so the numbers given to the helpers return in the
// expectations.
class LancamentosDb : public test::SubmissionMonthDb {
 protected:
  // A lot item of type 1 (the assessment's) or 5 (one of its own).
  void item(int seq, int origem, int tipo, const std::string& valor = "10.00", const std::string& chaves = "") {
    // All items share lot 1 of 2025, so a fresh item number tells their rows apart.
    ++cditem_;
    std::string cols = "IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, TIPO_RUBRICA, VALORPARCELA, ESFINGE_SEQUENCIAL, "
                       "ESFINGE_SEQUENCIAL_ORIGEM, DTCREDITO";
    // An origin of 0 is written as NULL; any other is the sequence of the assessment that the item
    // belongs to.
    std::string vals = concat("4, 2025, 1, 1, ", n(cditem_), ", ", n(tipo), ", ", valor, ", ", n(seq), ", ",
                              origem ? n(origem) : std::string("NULL"), ", '2025-03-10'");
    if (!chaves.empty()) {
      // "CIPIMPOSTO, ANOIMPOSTO, CDIMPOSTO, CDOUTROS|NUMEROPARCELA, CDRUBRICA" = values
      const auto eq = chaves.find('=');
      // The text before the first '=' goes to the column list and the rest to the values, so both
      // sides need the same number of entries in the same order.
      cols.append(", ").append(chaves.substr(0, eq));
      vals.append(", ").append(chaves.substr(eq + 1));
    }
    sql(concat("INSERT INTO IPC_ITEM (", cols, ") VALUES (", vals, ")"));
  }

  // The remittance is pasted into the statement as text, so "NULL" leaves the row unmarked and "7"
  // marks it as delivered earlier.
  void contribuicao(int ctl, int imo, int seq, const std::string& data, const std::string& remessa = "NULL") {
    sql(concat("INSERT INTO KOV_CT_LANCAMENTOS (CTM_CODIGO, CTL_CODIGO, IMO_CODIGO, CTL_DTLANCAMENTO, "
               "ESFINGE_SEQUENCIAL, USUARIO, CTL_IMPOSTO, CTL_VTOTAL, REMESSA_ID) VALUES (1, ",
               n(ctl), ", ", n(imo), ", '", data, "', ", n(seq), ", 9, 300.00, 300.00, ", remessa, ")"));
    // The credit date of 10 March 2025 is what brings in an assessment dated in another year, such
    // as the one of 2024-06-05.
    sql(concat("INSERT INTO KOV_CTL_PARCELAS (CTM_CODIGO, CTL_CODIGO, CTP_NUMERO, CTP_DTCREDITO, CIP_VENCIMENTOBASE) "
               "VALUES (1, ", n(ctl), ", 1, '2025-03-10', '2025-04-10')"));
  }
  // The instalments fall due on 2024-03-10, 2024-04-10 and 2024-05-10, as the month is p + 2. The
  // second is the credited one, so the record is expected to show 2024-04-10.
  void iptu(int codigo, int imo, int cob, int seq, const std::string& remessa = "NULL") {
    sql(concat("INSERT INTO KOV_IPTU (IPT_CODIGO, IPT_ANO, IMO_CODIGO, COB_CODIGO, IPT_DTLANCAMENTO, "
               "ESFINGE_SEQUENCIAL, USUARIO, IPT_VIMPOSTO, IPT_VTOTAL, REMESSA_ID) VALUES (",
               n(codigo), ", 2024, ", n(imo), ", ", n(cob), ", '2024-02-01', ", n(seq), ", 9, 1000.00, 1000.00, ",
               remessa, ")"));
    // Three instalments of the year before, one credited in March.
    for (int p = 1; p <= 3; ++p)
      sql(concat("INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_DTVENCIMENTO, IPA_DTCREDITO) "
                 "VALUES (", n(codigo), ", 2024, ", n(p), ", '2024-0", n(p + 2), "-10', ",
                 p == 2 ? "'2025-03-15'" : "NULL", ")"));
  }
  // An urban transfer fills IMO_CODIGO and gets type 1; a rural one fills IMR_CODIGO and gets type
  // 0. The other property column is left out of the insert.
  void itbi(int codigo, bool urbano, int imovel, int seq) {
    sql(concat("INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, ", urbano ? "IMO_CODIGO" : "IMR_CODIGO",
               ", ITBI_DATA, ITBI_TIPO, ESFINGE_SEQUENCIAL, USUARIO, ITBI_VALOROP, ITBI_VTOTAL) VALUES (", n(codigo),
               ", 2025, ", n(imovel), ", '2025-03-02', ", urbano ? "1" : "0", ", ", n(seq), ", 9, 5000.00, 100.00)"));
    // This instalment has no credit date: the transfer belongs to the month by its own date, 2
    // March 2025.
    sql(concat("INSERT INTO KOV_ITBI_PARCELAS (ITBI_CODIGO, ITBI_ANO, ITPA_NUMERO) VALUES (", n(codigo), ", 2025, 1)"));
  }
  // Reference month 12 with a date in January 2025 means December 2024. ISS_VALOR is NULL, so the
  // record has to take its amount from ISS_VALORPAGO.
  void iss(int codigo, int cob, int seq) {
    sql(concat("INSERT INTO KOV_ISS (ISS_CODIGO, ISS_ANO, COB_CODIGO, ISS_DATA, ISS_MESREF, ISS_VALOR, ISS_VALORPAGO, "
               "ISS_VTOTAL, ESFINGE_SEQUENCIAL, USUARIO) VALUES (", n(codigo), ", 2025, ", n(cob),
               ", '2025-01-20', 12, NULL, 80.00, 80.00, ", n(seq), ", 9)"));
    sql(concat("INSERT INTO KOV_ISS_PARCELAS (ISS_CODIGO, ISS_ANO, ISPA_NUMERO, ISPA_DTVENCIMENTO, ISPA_DTCREDITO) "
               "VALUES (", n(codigo), ", 2025, 1, '2025-01-31', '2025-03-05')"));
    // A second instalment, not credited, checks that its due date of 28 February does not displace
    // the credited one's 31 January.
    sql(concat("INSERT INTO KOV_ISS_PARCELAS (ISS_CODIGO, ISS_ANO, ISPA_NUMERO, ISPA_DTVENCIMENTO) VALUES (", n(codigo),
               ", 2025, 2, '2025-02-28')"));
  }
  void alvara(int codigo, int cob, int seq) {
    sql(concat("INSERT INTO KOV_ALVARA (ALV_CODIGO, ALV_ANO, COB_CODIGO, ALV_DTLANCAMENTO, ALV_VALOR, "
               "ESFINGE_SEQUENCIAL, USUARIO) VALUES (", n(codigo), ", 2025, ", n(cob), ", '2025-03-03', 150.00, ",
               n(seq), ", 9)"));
    // The first instalment with a positive total gives the due date.
    sql(concat("INSERT INTO KOV_ALVARA_PARCELAS (ALV_CODIGO, ALV_ANO, ALP_NUMERO, ALP_VTOTAL, ALP_DTVENCIMENTO) "
               "VALUES (", n(codigo), ", 2025, 1, 0, '2025-03-10')"));
    // The instalment before this one has a total of 0 and falls due on 10 March, so a query that
    // took the first instalment regardless would give the wrong due date.
    sql(concat("INSERT INTO KOV_ALVARA_PARCELAS (ALV_CODIGO, ALV_ANO, ALP_NUMERO, ALP_VTOTAL, ALP_DTVENCIMENTO) "
               "VALUES (", n(codigo), ", 2025, 2, 150.00, '2025-04-10')"));
  }
  // An other assessment of fiscal year 2024 dated 10 February 2025, credited
  // in March; with a lot item whose rubric has the accounting code, if any.
  void outros(int codigo, const std::string& imo, int seq, const std::string& conta) {
    // The property is passed as text so that "NULL" can stand for an assessment without one, which
    // changes the expected credit type.
    sql(concat("INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLA_DTLANCAMENTO, COB_CODIGO, IMO_CODIGO, "
               "OLA_VALOR, OLA_VTOTAL, ESFINGE_SEQUENCIAL, USUARIO) VALUES (3, 2024, ", n(codigo),
               ", '2025-02-10', 1, ", imo, ", 70.00, 70.00, ", n(seq), ", 9)"));
    sql(concat("INSERT INTO KOV_OLA_PARCELAS (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLP_DTCREDITO) VALUES "
               "(1, 3, 2024, ", n(codigo), ", '2025-03-12')"));
    // The item's sequence is ten times the assessment's, for example 6000 for 600. Being of type
    // 1, it leaves the record under the assessment's own code, 600. Its key columns must repeat
    // the tax 3, the year 2024 and the code inserted above, or the rubric would not be found.
    if (!conta.empty())
      item(seq * 10, seq, 1, "70.00",
           concat("CIPIMPOSTO, ANOIMPOSTO, CDIMPOSTO, CDOUTROS, CDRUBRICA=5, 2024, ", n(codigo), ", 3, ",
                  rubrica(conta)));
  }
  // An active debt of the given tax, generated in January 2024, with an
  // instalment credited in March.
  void divida(int codigo, int cip, const std::string& imo, int seq, const std::string& conta, int itbiTipo = -1) {
    // DAT_CODIMPOSTO is the debt's code plus 50, which is how a debt finds the tax it came from;
    // the transfer written further down uses the same number and the year 2023.
    sql(concat("INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, IMO_CODIGO, CIP_IMPOSTO, DAT_CODIMPOSTO, "
               "DAT_DTGERACAODIVIDA, DAT_DT_GERACAO, DAT_VREAL, ESFINGE_SEQUENCIAL, USUARIO) VALUES (", n(codigo),
               ", 2023, 1, ", imo, ", ", n(cip), ", ", n(codigo + 50), ", '2024-01-15', '2024-01-15', 400.00, ", n(seq),
               ", 9)"));
    sql(concat("INSERT INTO KOV_DATIVA_PARCELAS (DAT_CODIGO, DAT_ANO, DPA_NUMERO, DPA_DTCREDITO) VALUES (", n(codigo),
               ", 2023, 1, '2025-03-20')"));
    // The default of -1 writes no transfer; 0 stands for rural and 1 for urban. The row is
    // inserted without a sequence or an instalment, as it serves just to tell the debt which kind
    // of transfer it came from.
    if (itbiTipo >= 0)
      sql(concat("INSERT INTO KOV_ITBI (ITBI_CODIGO, ITBI_ANO, ITBI_TIPO, ITBI_DATA) VALUES (", n(codigo + 50),
                 ", 2023, ", n(itbiTipo), ", '2023-05-01')"));
    if (!conta.empty())
      item(seq * 10, seq, 1, "400.00",
           concat("CIPIMPOSTO, ANOIMPOSTO, CDIMPOSTO, NUMEROPARCELA, CDRUBRICA=6, 2023, ", n(codigo), ", 1, ",
                  rubrica(conta)));
  }
  // Stores the accounting code under a new reduced code and returns that as text, ready for the
  // item's CDRUBRICA. The counter starts at 500, so the first code is 501 and no two calls share a
  // row.
  std::string rubrica(const std::string& conta) {
    ++rubrica_;
    sql(concat("INSERT INTO KOV_RUBRICA_CONTABIL (CODIGO_REDUZIDO, ANO, ENTIDADE, CODIGO_FORMATADO) VALUES (",
               n(rubrica_), ", 2025, 1, '", conta, "')"));
    return n(rubrica_);
  }

  void seed() override {
    sql("INSERT INTO KOV_USUARIO (USU_CODIGO, USU_USUARIO, USU_CPF) VALUES (9, 'FISCAL', '52998224725')");
    sql("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (1, 'A', 1, '11144477735')");
    // Contributor 2 has the invalid document. Properties 11 and 6 belong to him, and the
    // assessments hung on them or on him directly are the ones that validation drops.
    sql("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (2, 'B', 1, '99999999999')");
    sql("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO) VALUES (10, 1)");
    sql("INSERT INTO KOV_IMOVEL (IMO_CODIGO, COB_CODIGO) VALUES (11, 2)");
    sql("INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, COB_CODIGO) VALUES (5, 1)");
    sql("INSERT INTO KOV_IMOVEL_RURAL (IMR_CODIGO, COB_CODIGO) VALUES (6, 2)");

    // Improvement contributions: of 2025 with a type-1 and a type-5 item, of
    // 2024 credited in March, an invalid owner's, one already delivered.
    contribuicao(1, 10, 100, "2025-03-05");
    item(1001, 100, 1);
    // Its value differs from the contribution's 300.00, so the record made from it can be told
    // from the assessment's own.
    item(1002, 100, 5, "12.50");
    contribuicao(2, 10, 101, "2024-06-05");
    contribuicao(3, 11, 110, "2025-03-05");
    contribuicao(4, 10, 120, "2025-03-05", "7");

    // Property tax of 2024 with its own item and two type-5 items of equal value.
    iptu(1, 10, 1, 200);
    item(2000, 200, 1);
    // Two rows with the same value show whether the sum counts both: 50.00 is right, and removing
    // duplicates first would give 25.00. The record takes the lower sequence, 2001.
    item(2001, 200, 5, "25.00");
    item(2002, 200, 5, "25.00");
    iptu(2, 11, 2, 210);
    iptu(3, 10, 1, 220, "7");

    itbi(1, true, 10, 300);
    itbi(2, false, 5, 301);
    itbi(3, true, 11, 310);
    itbi(4, false, 6, 311);

    iss(1, 1, 400);
    iss(2, 2, 410);

    alvara(1, 1, 500);
    // The 9.99 must not show up in the listing: the item changes the record's code to 5001 but the
    // amount remains the licence's 150.00.
    item(5001, 500, 5, "9.99");
    alvara(2, 2, 510);

    outros(1, "10", 600, "1.1.1.2.5.3.0.01");  // 1112530 with a property: 02
    outros(2, "NULL", 601, "1.1.1.2.5.3.0.01");  // without: 05
    // The longer match has to win: this code also begins with 191, which alone would give 10 as in
    // the next row.
    outros(3, "10", 602, "1.9.1.1.0.7.0.01");    // 1911070: 07
    outros(4, "10", 603, "1.9.1.2.0.0.0.00");    // 191: 10
    outros(5, "10", 604, "");                    // no lot item: 08

    divida(1, 1, "10", 700, "");                          // by its tax: 01
    // The debt's tax is 2 in this row and the next; the type of the linked transfer then separates
    // rural, 11, from urban, 02.
    divida(2, 2, "10", 701, "", 0);                       // transfer tax, rural: 11
    divida(3, 2, "10", 702, "1.1.1.2.5.3.0.01", 1);       // 1112530, urban transfer: 02
    divida(4, 0, "NULL", 703, "");                        // improvement: 04
    divida(5, 4, "NULL", 704, "1.1.3.0.0.0.0.00");        // 113: 04
  }

  // Listed records by "<description> <code>".
  std::map<std::string, Json> listed() {
    std::map<std::string, Json> m;
    // The controller returns no list at all when nothing qualifies, which becomes an empty map
    // here.
    auto list = TLancamentosCreditosTributariosController::instance().listNoPaginate(RequestRef(req_), conn_);
    if (!list) return m;
    for (int i = 0; i < list->Count(); ++i) {
      const Json j = TLibRtti::castObjectToJson(*list->model(i));
      const std::string key = concat(j["detalhamentoTipoCredito"].get<std::string>(), " ",
                                     j["codigoLancamentoCreditoTributario"].get<std::string>());
      // Two records with the same description and code would overwrite each other in the map, so a
      // join that multiplies rows is reported here rather than hidden.
      EXPECT_EQ(m.count(key), 0u) << key;
      m[key] = j;
    }
    return m;
  }
  // Sequence -> mark of every row of the seven tables, by table.
  std::map<std::string, int> marks() {
    // The key is the table name, a space and the sequence. NULL is stored as 0, so the marks used
    // in these tests have to be other than 0; they are 7, 41 and 42.
    std::map<std::string, int> m;
    for (const char* t : kTabelas) {
      auto ds = conn_->GetDataSet(concat("SELECT ESFINGE_SEQUENCIAL, REMESSA_ID FROM ", t,
                                         " WHERE ESFINGE_SEQUENCIAL IS NOT NULL"), true);
      for (auto& rows = ds->DataSet(); !rows.eof(); rows.next())
        m[concat(t, " ", rows.value(0).asText())] = rows.value(1).isNull() ? 0 : rows.value(1).asInt();
    }
    return m;
  }
  // Built on the fixture's own connection, so a statement it produces runs inside the transaction
  // opened by inTransaction.
  std::unique_ptr<TLancamentosCreditosTributariosDAOClass> dao() {
    return TLancamentosCreditosTributariosController::newDAO(nullptr, conn_, RequestRef(req_));
  }
  // Runs f between start and commit. If the start fails, the assertion leaves this helper alone: f
  // is not run, but the calling test goes on.
  void inTransaction(const std::function<void()>& f) {
    ASSERT_TRUE(conn_->Starttransaction());
    try {
      f();
    } catch (...) {
      // The rollback comes before the exception is passed on, so that a test expecting the failure
      // can read the tables afterwards as they were.
      conn_->RollBackTransaction();
      throw;
    }
    ASSERT_TRUE(conn_->CommitTransaction());
  }

  int cditem_ = 0;
  int rubrica_ = 500;
};

TEST_F(LancamentosDb, TheMonthsAssessmentsAsRecords) {
  // The map is constant and read with at(), so a missing record throws and fails the test instead
  // of quietly adding an empty entry.
  const auto r = listed();
  // Property tax: one record per credit type; the two equal type-5 items
  // both count, the instalments and items do not multiply the tax. Only the
  // instalment credited in the month is in the selection, so its due date.
  ASSERT_EQ(r.count("IPTU 200"), 1u);
  EXPECT_EQ(r.at("IPTU 200")["valorLancamentoCreditoTributario"], "1000.00");
  EXPECT_EQ(r.at("IPTU 200")["dataVencimento"], "2024-04-10");
  EXPECT_EQ(r.at("IPTU 200")["anoLancamentoCreditoTributario"], 2024);
  // Year and month as one number, from the assessment date of 2024-02-01.
  EXPECT_EQ(r.at("IPTU 200")["anoMesCompetencia"], 202402);
  ASSERT_EQ(r.count("IPTU 2001"), 1u);
  EXPECT_EQ(r.at("IPTU 2001")["valorLancamentoCreditoTributario"], "50.00");

  // Service tax of December 2024 assessed in January, credited in March.
  const Json& iss = r.at("ISS 400");
  // The reference month 12 comes after the month of the assessment date, January 2025, so the year
  // goes back by one. The competence and the assessment date that follow are built from the same
  // year and month.
  EXPECT_EQ(iss["anoLancamentoCreditoTributario"], 2024);
  EXPECT_EQ(iss["anoMesCompetencia"], 202412);
  EXPECT_EQ(iss["dataLancamento"], "2024-12-01");
  EXPECT_EQ(iss["tipoOperacao"], "2");
  EXPECT_EQ(iss["valorLancamentoCreditoTributario"], "80.00");  // the amount paid: no assessed value
  EXPECT_EQ(iss["dataVencimento"], "2025-01-31");                 // the credited instalment's
  // A service tax has no property, and its registration is an empty text, whereas the missing
  // original year of a contribution is null.
  EXPECT_EQ(iss["numeroInscricaoImobiliaria"], "");

  const Json& outro = r.at("OUTROS IMPOSTO 600");
  EXPECT_EQ(outro["anoLancamentoCreditoTributario"], 2024);
  // The row is dated 10 February 2025 but belongs to fiscal year 2024, so competence and
  // assessment date move to January of that year. The row's own date then appears as the due date.
  EXPECT_EQ(outro["anoMesCompetencia"], 202401);
  EXPECT_EQ(outro["dataLancamento"], "2024-01-01");
  EXPECT_EQ(outro["dataVencimento"], "2025-02-10");
  EXPECT_EQ(outro["tipoOperacao"], "2");

  // A contribution with a type-1 and a type-5 item: two records.
  EXPECT_EQ(r.at("CONTRIBUIÇÃO DE MELHORIA 100")["valorLancamentoCreditoTributario"], "300.00");
  EXPECT_EQ(r.at("CONTRIBUIÇÃO DE MELHORIA 1002")["valorLancamentoCreditoTributario"], "12.50");
  // In these cases 1 marks an assessment of the current year and 2 one of an earlier year credited
  // in the month; the active debts further down have 3.
  EXPECT_EQ(r.at("CONTRIBUIÇÃO DE MELHORIA 100")["tipoOperacao"], "1");
  EXPECT_EQ(r.at("CONTRIBUIÇÃO DE MELHORIA 101")["tipoOperacao"], "2");
  // The prefix 01 and the urban property code 10; a rural property has the prefix 02, as in "02.5"
  // for the transfer of property 5.
  EXPECT_EQ(r.at("CONTRIBUIÇÃO DE MELHORIA 100")["numeroInscricaoImobiliaria"], "01.10");
  // The document of user 9, who is recorded on the assessment, and not that of the contributor.
  EXPECT_EQ(r.at("CONTRIBUIÇÃO DE MELHORIA 100")["numeroCpfResponsavelOperacao"], "52998224725");
  EXPECT_EQ(r.at("CONTRIBUIÇÃO DE MELHORIA 100")["anoLancamentoCreditoTributarioOriginal"], nullptr);
  EXPECT_EQ(r.count("CONTRIBUIÇÃO DE MELHORIA 120"), 0u);  // delivered before
  EXPECT_EQ(r.count("IPTU 220"), 0u);

  EXPECT_EQ(r.at("ITBI (URBANO) 300")["numeroInscricaoImobiliaria"], "01.10");
  EXPECT_EQ(r.at("ITBI RURAL 301")["numeroInscricaoImobiliaria"], "02.5");
  EXPECT_EQ(r.at("ITBI RURAL 301")["numeroMatriculaContribuinte"], "1");

  // The licence fee keeps its own amount and credit type 5 with a type-5
  // item (whose row replaces the one without item).
  EXPECT_EQ(r.count("ALVARA 500"), 0u);
  EXPECT_EQ(r.at("ALVARA 5001")["valorLancamentoCreditoTributario"], "150.00");
  // The due date of the second instalment, since the first has a total of 0.
  EXPECT_EQ(r.at("ALVARA 510")["dataVencimento"], "2025-04-10");

  for (const char* k : {"dívida ATIVA 700", "dívida ATIVA 701", "dívida ATIVA 702"})
    EXPECT_EQ(r.at(k)["tipoOperacao"], "3") << k;

  // Every record carries the fourteen fields in order, none of the sequence.
  std::vector<std::string> keys;
  // The names are gathered in the order the object gives them, so a field that is moved, added or
  // missing makes the comparison fail.
  for (const auto& [k, v] : r.at("ISS 400").items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "anoLancamentoCreditoTributario", "anoLancamentoCreditoTributarioOriginal", "anoMesCompetencia",
                      "codigoLancamentoCreditoTributario", "codigoLancamentoCreditoTributarioOriginal",
                      "dataLancamento", "numeroInscricaoImobiliaria", "numeroMatriculaContribuinte", "tipoCredito",
                      "tipoOperacao", "valorLancamentoCreditoTributario", "detalhamentoTipoCredito",
                      "numeroCpfResponsavelOperacao", "dataVencimento"}));
}

// Runs each rule that picks a credit type at least once: a type-5 item, the kind of tax, the kind
// of transfer, the accounting code and the fallback without an item. The leading zero is part of
// the value: an other assessment gives "02" where an urban transfer gives "2".
TEST_F(LancamentosDb, CreditTypes) {
  const auto r = listed();
  // The union gives the column the text type of its two text branches; the
  // numeric branches' literals come out as their decimal texts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CONTRIBUIÇÃO DE MELHORIA 100", "4"}, {"CONTRIBUIÇÃO DE MELHORIA 1002", "5"},
      {"IPTU 200", "1"},                     {"IPTU 2001", "5"},
      {"ITBI (URBANO) 300", "2"},            {"ITBI RURAL 301", "11"},
      {"ISS 400", "3"},                      {"ALVARA 510", "5"},
      {"ALVARA 5001", "5"},                  {"OUTROS IMPOSTO 600", "02"},
      {"OUTROS IMPOSTO 601", "05"},          {"OUTROS IMPOSTO 602", "07"},
      {"OUTROS IMPOSTO 603", "10"},          {"OUTROS IMPOSTO 604", "08"},
      {"dívida ATIVA 700", "01"},            {"dívida ATIVA 701", "11"},
      {"dívida ATIVA 702", "02"},           {"dívida ATIVA 703", "04"},
      {"dívida ATIVA 704", "04"},
  };
  for (const auto& [key, tipo] : cases) {
    // Checked first, so that a missing record is reported by its name rather than as an exception
    // from at().
    ASSERT_EQ(r.count(key), 1u) << key;
    EXPECT_EQ(r.at(key)["tipoCredito"], tipo) << key;
  }
}

TEST_F(LancamentosDb, SkipValidationDropsInvalidDocumentsInEveryBranch) {
  // One record for each place an owner can come from: an urban or a rural property for
  // contributions and transfers, and the contributor named on the row for the others.
  const std::vector<std::string> invalidos = {"CONTRIBUIÇÃO DE MELHORIA 110", "IPTU 210", "ITBI (URBANO) 310",
                                              "ITBI RURAL 311", "ISS 410", "ALVARA 510"};
  auto r = listed();
  // They must be listed while the header is absent; without this check, their absence later would
  // prove nothing.
  for (const auto& k : invalidos) EXPECT_EQ(r.count(k), 1u) << k;
  const size_t total = r.size();
  req_.Fheader["skip-validation"] = "";
  r = listed();
  for (const auto& k : invalidos) EXPECT_EQ(r.count(k), 0u) << k;
  // The total falls by exactly the six invalid records, so no record with a valid document went
  // with them.
  EXPECT_EQ(r.size(), total - invalidos.size());
}

TEST_F(LancamentosDb, AMonthWithoutAssessmentsListsNothing) {
  req_.Fparams["mes"] = "06";
  // No list is returned, rather than a list with no records.
  EXPECT_FALSE(TLancamentosCreditosTributariosController::instance().listNoPaginate(RequestRef(req_), conn_));
}

TEST_F(LancamentosDb, EachKindMarksOnlyItsOwnTableOnce) {
  for (TTipoImposto kind : kTiposImposto) {
    // Read again for each kind, so that the marks set for the kinds before it count as earlier
    // marks that must not change.
    auto before = marks();
    inTransaction([&] { conn_->ExecuteSql(dao()->doSetRemessaID(42, kind)); });
    const auto after = marks();
    int stamped = 0;
    for (const auto& [row, mark] : after) {
      // The space ends the table name, so that one table cannot match another whose name merely
      // begins the same way.
      const bool own = row.starts_with(concat(kTabelas[kind], " "));
      if (!own || before.at(row) != 0) {
        EXPECT_EQ(mark, before.at(row)) << row;  // other tables and earlier marks untouched
      } else if (mark == 42) {
        ++stamped;
      }
    }
    // Own rows may stay unmarked without failing, as not all need to qualify, but at least one
    // must have been stamped or the loop above would pass on a statement that does nothing.
    EXPECT_GT(stamped, 0) << kTabelas[kind];
    // A second run with the same number must find nothing more to mark in any of the tables.
    inTransaction([&] { conn_->ExecuteSql(dao()->doSetRemessaID(42, kind)); });
    EXPECT_EQ(marks(), after) << kTabelas[kind];
  }
  const auto m = marks();
  EXPECT_EQ(m.at("KOV_CT_LANCAMENTOS 120"), 7);
  EXPECT_EQ(m.at("KOV_IPTU 220"), 7);
  EXPECT_EQ(m.at("KOV_ITBI 301"), 42);  // the rural transfer too
  // With all the kinds marked nothing is left to deliver, so the same month now gives no list.
  EXPECT_FALSE(TLancamentosCreditosTributariosController::instance().listNoPaginate(RequestRef(req_), conn_));
}

TEST_F(LancamentosDb, TheRemittanceMarksAndClearsEveryKindWithItsHints) {
  sql("INSERT INTO ESFINGE_REMESSA (ID) VALUES (42)");
  // Gives an otherwise qualifying row the mark of another remittance, so that both the marking and
  // the clearing of 42 have to pass it by.
  sql("UPDATE KOV_ISS SET REMESSA_ID = 41 WHERE ESFINGE_SEQUENCIAL = 410");
  const auto before = marks();
  inTransaction([&] { submission::atualizarRemessa(req_, 42, conn_); });
  // Compares the order of the hints as well as their texts, and so the order in which the tables
  // are marked.
  EXPECT_EQ(hints_, test::kMarkingHints);
  const auto marked = marks();
  for (const char* row : {"KOV_CT_LANCAMENTOS 100", "KOV_IPTU 200", "KOV_ITBI 300", "KOV_ITBI 301", "KOV_ISS 400",
                          "KOV_ALVARA 500", "KOV_OUT_LANC 600", "KOV_DATIVA 700"})
    EXPECT_EQ(marked.at(row), 42) << row;

  // Emptied so that the next comparison sees the hints of the clearing alone.
  hints_.clear();
  inTransaction([&] { submission::limparRemessa(req_, 42, conn_); });
  EXPECT_EQ(hints_, (std::vector<std::string>{
                        "Cancelado remessa contribuinte.",
                        "Cancelado remessa imóveis.",
                        "Cancelado remessa propriedades.",
                        "Cancelado remessa lançamento de créditos.",
                        "Cancelado remessa lançamento de créditos contribuição de melhoria.",
                        "Cancelado remessa lançamento de créditos IPTU.",
                        "Cancelado remessa lançamento de créditos ITBI.",
                        "Cancelado remessa lançamento de créditos ISS.",
                        "Cancelado remessa lançamento de créditos Alvará.",
                        "Cancelado remessa lançamento de créditos Outros.",
                        "Cancelado remessa lançamento de créditos Divida ativa.",
                        "Cancelado remessa de diário de arrecadação.",
                        "Cancelado remessa de diário de arrecadação Acordo de dividas.",
                        "Cancelado remessa de diário de arrecadação Acordo de debito.",
                        "Cancelado remessa de Baixa.",
                        "Cancelado remessa de Baixa - Descontos.",
                        "Cancelado remessa de Baixa - Descontos Acordo de divida.",
                        "Cancelado remessa de Baixa - Descontos Acordo de debito.",
                    }));
  EXPECT_EQ(marks(), before);  // NULL again only where 42 stood; 7 and 41 stay
}

TEST_F(LancamentosDb, AFailureAtTheTransferTaxLeavesNoMark) {
  sql("INSERT INTO ESFINGE_REMESSA (ID) VALUES (42)");
  sql("CREATE EXCEPTION E_TESTE 'falha'");
  // The trigger raises the exception as soon as a transfer row is updated, which makes the marking
  // fail halfway, after other tables have already been changed.
  sql("CREATE TRIGGER KOV_ITBI_FALHA FOR KOV_ITBI BEFORE UPDATE AS BEGIN EXCEPTION E_TESTE; END");
  const auto before = marks();
  // The helper rolls back and passes the exception on, so the checks below see the state after the
  // rollback.
  EXPECT_ANY_THROW(inTransaction([&] { submission::atualizarRemessa(req_, 42, conn_); }));
  // The hints live in memory and are not rolled back: the first seven were given, and no step
  // after the failure announced itself.
  EXPECT_EQ(hints_, std::vector<std::string>(test::kMarkingHints.begin(), test::kMarkingHints.begin() + 7));
  EXPECT_EQ(marks(), before);
  // The remittance row itself is still there, as it was inserted beforehand, but its year and
  // month must be empty again.
  auto ds = conn_->GetDataSet("SELECT COUNT(*) FROM ESFINGE_REMESSA WHERE ANO IS NULL AND MES IS NULL", true);
  EXPECT_EQ(ds->DataSet().value(0).asInt(), 1);
  // Contributors are not among the seven tables that marks() reads, so their rollback is checked
  // separately.
  ds = conn_->GetDataSet("SELECT COUNT(*) FROM KOV_CONTRIBUINTES WHERE REMESSA_ID IS NOT NULL", true);
  EXPECT_EQ(ds->DataSet().value(0).asInt(), 0);
}

TEST_F(LancamentosDb, DeliveredSequencesMarkOnlyWhatWasSent) {
  submission::TChavesEntregues e;
  {
    auto list = TLancamentosCreditosTributariosController::instance().listNoPaginate(RequestRef(req_), conn_);
    ASSERT_TRUE(list);
    // Collects, by kind, the sequences of the rows behind the listed records, which the marking
    // further down is limited to.
    e.adicionar(*list);
  }
  // Each record's own row: the type-5 record of an assessment names it too.
  auto chaves = e.lancamentos[tiIPTU];
  // Sorted because the order of the listing is not what is being tested.
  std::sort(chaves.begin(), chaves.end());
  // The 200 appears twice, for the records IPTU 200 and IPTU 2001, which come from the same
  // assessment. The 220 is absent because it was delivered earlier.
  EXPECT_EQ(chaves, (std::vector<int32_t>{200, 200, 210}));
  iptu(9, 10, 1, 290);  // comes to qualify after the listing
  sql("INSERT INTO ESFINGE_REMESSA (ID) VALUES (42)");
  // Passing the collected sequences restricts the marking to them; the earlier tests leave this
  // argument out and mark whatever qualifies at that moment.
  inTransaction([&] { submission::atualizarRemessa(req_, 42, conn_, &e); });
  const auto m = marks();
  // The late assessment meets the conditions of the month but was not sent, so it stays unmarked
  // and remains available to a later remittance.
  EXPECT_EQ(m.at("KOV_IPTU 290"), 0);
  // The licence was listed as 5001, the sequence of its item, yet the mark belongs on its own row,
  // 500.
  for (const char* row : {"KOV_CT_LANCAMENTOS 100", "KOV_IPTU 200", "KOV_ITBI 301", "KOV_ISS 400", "KOV_ALVARA 500",
                          "KOV_OUT_LANC 604", "KOV_DATIVA 703"})
    EXPECT_EQ(m.at(row), 42) << row;
  EXPECT_EQ(m.at("KOV_IPTU 220"), 7);
}

}  // namespace
}  // namespace ov
