// The collections journal of a month on a fresh database: ordinary,
// debit-agreement and debt-agreement collections listed unpaged, then
// marked by the remittance machinery and cleared.
#include <gtest/gtest.h>

#include <map>

#include "foundation/database/connections.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "reporting/submission/records/diario_geral_arrecadacao.h"
#include "reporting/submission/remessa.h"
#include "tests/reporting/submission_month_db.h"

namespace ov {
namespace {

// Seeds the three kinds of collection for March 2025, lists them through their controllers and
// checks which source rows are stamped. Many expected values below depend on the exact seed rows.
class DiarioDb : public test::SubmissionMonthDb {
 protected:
  // The defaults describe an item that is selected, so each seed row names only what makes it
  // differ. The value, rubric type, kind and remittance go into the SQL unquoted and can be
  // "NULL"; the credit date, revenue code and document are quoted and cannot.
  struct Item {
    int op;
    int origem;
    std::string valor = "10.00";
    std::string tipoRubrica = "1";
    std::string cip = "1";
    int tplote = 3;
    std::string credito = "2025-03-10";
    std::string rubricaTce = "11125001";
    std::string remessa = "NULL";
    std::string documento = "11144477735";
  };
  // Numbers the items of lot 1 in call order. Tests look up items 1 to 3 by that number, so new
  // seed items belong after the first three.
  void item(const Item& i) {
    ++cditem_;
    sql("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, DTCREDITO, VALORPARCELA, CDRUBRICA, "
        "TIPO_RUBRICA, RUBRICA_TCE, CPF_CNPJ, TOTALPARCELA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, "
        "ESFINGE_SEQUENCIAL_ORIGEM, REMESSA_ID) VALUES (4, 2025, " + n(i.tplote) + ", 1, " + n(cditem_) + ", " +
        i.cip + ", '" + i.credito + "', " + i.valor + ", 500, " + i.tipoRubrica + ", '" + i.rubricaTce + "', '" +
        i.documento + "', 1, 2025, " + n(i.op) + ", " + n(i.origem) + ", " + i.remessa + ")");
  }

  void seed() override {
    // The rubric that the seeded items refer to by CDRUBRICA 500.
    sql("INSERT INTO KOV_RUBRICA_CONTABIL (CODIGO_REDUZIDO, ANO, ENTIDADE) VALUES (500, 2025, 1)");
    sql("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) VALUES (1, 'A', 1, '11144477735')");
    // Ordinary collections.
    item({.op = 900, .origem = 702, .valor = "50.00"});
    // The smaller origin is inserted second, so a record that reports 701 took the lowest origin
    // and not the first row.
    item({.op = 900, .origem = 701, .valor = "100.00"});
    // Already sent in remittance 7: its 10.00 must not enter the total of operation 900, and its
    // stamp must survive.
    item({.op = 900, .origem = 703, .remessa = "7"});
    // One operation with two revenue codes gives two records of 10.00, not one of 20.00.
    item({.op = 901, .origem = 710, .rubricaTce = "11125001"});
    item({.op = 901, .origem = 711, .rubricaTce = "11125002"});
    // Operations 910 to 913 differ only in rubric type, and lead to collection types 1, 5, 1 and 3
    // in that order.
    item({.op = 910, .origem = 720, .tipoRubrica = "1"});
    item({.op = 911, .origem = 721, .tipoRubrica = "2"});
    item({.op = 912, .origem = 722, .tipoRubrica = "5"});
    item({.op = 913, .origem = 723, .tipoRubrica = "NULL"});
    // Each item from 920 to 925 breaks one condition: kinds 7, 9 and NULL, lot type 2, a zero
    // value and a credit date after the month.
    item({.op = 920, .origem = 730, .cip = "7"});
    item({.op = 921, .origem = 731, .cip = "9"});
    item({.op = 922, .origem = 732, .cip = "NULL"});
    item({.op = 923, .origem = 733, .tplote = 2});
    item({.op = 924, .origem = 734, .valor = "0"});
    item({.op = 925, .origem = 735, .credito = "2025-04-01"});
    // The last day of the month still counts.
    item({.op = 926, .origem = 736, .credito = "2025-03-31"});
    // Two items alike in everything but their item number: both must count, giving 60.00. Dropping
    // duplicates would lose one.
    item({.op = 930, .origem = 740, .valor = "30.00"});
    item({.op = 930, .origem = 740, .valor = "30.00"});
    // Listed by default and dropped once the skip-validation header is set.
    item({.op = 940, .origem = 750, .documento = "99999999999"});
    // Items of a selected operation that the selection leaves out.
    item({.op = 901, .origem = 712, .tplote = 2});
    // Kind 7 and an April date would each keep this item out of the listing, yet it belongs to
    // operation 901 and is stamped with it.
    item({.op = 901, .origem = 713, .cip = "7", .credito = "2025-04-02"});

    // A debit agreement's instalment paid in March, apportioned 100.00 + 5.00.
    sql("INSERT INTO KOV_ACORDO_DEBITO (ACR_CODIGO) VALUES (1)");
    sql("INSERT INTO KOV_ACORDO_DEBITO_PARCELAS (ACR_CODIGO, ACP_NUMERO, ACP_DTCREDITO) VALUES (1, 1, '2025-03-12')");
    sql("INSERT INTO KOV_ITENS_ACORDO (ACR_CODIGO, ITE_CODIGO, CIP_IMPOSTO) VALUES (1, 1, 1)");
    // One row carries three operation numbers, for principal, fee and interest. The fee is 0, so
    // 8002 yields no record, while 8001 and 8003 yield 100.00 and 5.00.
    sql("INSERT INTO KOV_ACORDO_RATEIO_PAGAMENTO (ACR_CODIGO, ACP_NUMERO, ITE_CODIGO, RAT_VALOR_PRINC, RAT_TAXA, "
        "RAT_JURO, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_TAXA, ESFINGE_SEQUENCIAL_JUROS, ESFINGE_SEQUENCIAL_ORIGEM) "
        "VALUES (1, 1, 1, 100.00, 0, 5.00, 8001, 8002, 8003, 601)");
    // The instalment was collected as two items of 52.50, together the 105.00 apportioned above.
    // The records must show the apportioned amounts, not these.
    for (int principal : {1, 0})
      sql("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, "
          "PRINCIPAL, DTCREDITO, VALORPARCELA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM) VALUES "
          "(4, 2025, 3, 2, " + n(100 + principal) + ", 9, 1, 1, " + n(principal) + ", '2025-03-12', 52.50, 2025, " +
          n(8500 + principal) + ", 601)");
    // Shares origin 601 and lies in 2024; the records take their assessment year from it, not from
    // the 2025 collection items.
    sql("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, ESFINGE_ANO_REF, "
        "ESFINGE_SEQUENCIAL_ORIGEM) VALUES (4, 2024, 1, 3, 1, 9, 2024, 601)");

    // An active-debt agreement's instalment paid in March.
    sql("INSERT INTO KOV_DATIVA_GRUPO (GRU_CODIGO) VALUES (1)");
    sql("INSERT INTO KOV_DATIVA_GRUPO_DATIVA (GRU_CODIGO, DAT_CODIGO, DAT_ANO) VALUES (1, 50, 2020)");
    // The debt's own year is 2020 but it was generated in 2021, and the record reports 2021. Its
    // number 950 is the origin that the collection item below points to.
    sql("INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, CIP_IMPOSTO, DAT_DTGERACAODIVIDA, ESFINGE_SEQUENCIAL) "
        "VALUES (50, 2020, 1, 1, '2021-05-01', 950)");
    // The listed record takes its operation number 8101 from this row, not the 8600 of the
    // collection item.
    sql("INSERT INTO KOV_DATIVA_PARC_DETALHES_ACORDO (GRU_CODIGO, ID, DAT_CODIGO, DAT_ANO, DAT_VLBASE_ATUAL, "
        "ESFINGE_SEQUENCIAL) VALUES (1, 1, 50, 2020, 80.00, 8101)");
    // No RUBRICA_TCE is given, so the record has no revenue code; the skip-validation check relies
    // on that.
    sql("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, PRINCIPAL, "
        "DTCREDITO, VALORPARCELA, CDRUBRICA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM) VALUES "
        "(4, 2025, 3, 4, 1, 7, 1, 1, 1, '2025-03-20', 80.00, 500, 2025, 8600, 950)");
  }

  // The listed records by operation number (several may share one).
  template <class Controller>
  std::multimap<std::string, Json> listed() {
    // A multimap because operation 901 has two records; a plain map would silently keep one. A
    // null list gives an empty result.
    std::multimap<std::string, Json> m;
    auto list = Controller::instance().listNoPaginate(RequestRef(req_), conn_);
    if (!list) return m;
    for (int i = 0; i < list->Count(); ++i) {
      const Json j = TLibRtti::castObjectToJson(*list->model(i));
      m.emplace(j["codigoSequencialOperacaoArrecadacao"].get<std::string>(), j);
    }
    return m;
  }
  // Maps the first column to the second, with NULL as 0. Rows with the same key overwrite each
  // other, so queries over several items of one operation have to aggregate.
  std::map<std::string, int> marks(const std::string& query) {
    std::map<std::string, int> m;
    auto ds = conn_->GetDataSet(query, true);
    for (auto& rows = ds->DataSet(); !rows.eof(); rows.next())
      m[rows.value(0).asText()] = rows.value(1).isNull() ? 0 : rows.value(1).asInt();
    return m;
  }
  // Without e the selection is run again to find the rows; with it only the delivered operations
  // are stamped.
  void marcar(int id, const submission::TChavesEntregues* e = nullptr) {
    ASSERT_TRUE(conn_->Starttransaction());
    submission::atualizarRemessa(req_, id, conn_, e);
    ASSERT_TRUE(conn_->CommitTransaction());
  }

  int cditem_ = 0;
};

TEST_F(DiarioDb, OrdinaryCollectionsOfTheMonth) {
  const auto records = listed<TDiarioGeralArrecadacaoController>();
  // Operation 900 is 100.00 + 50.00 without the item already sent, and 930 is 30.00 twice.
  // Operations 920 to 925 are absent.
  std::multimap<std::string, std::string> expected = {
      {"900", "150.00"}, {"901", "10.00"}, {"901", "10.00"}, {"910", "10.00"}, {"911", "10.00"},
      {"912", "10.00"},  {"913", "10.00"}, {"926", "10.00"}, {"930", "60.00"}, {"940", "10.00"},
  };
  std::multimap<std::string, std::string> got;
  for (const auto& [op, r] : records) got.emplace(op, r["valorCreditoTributario"].get<std::string>());
  EXPECT_EQ(got, expected);
  const Json& r900 = records.find("900")->second;
  EXPECT_EQ(r900["codigoLancamentoCreditoTributario"], "701");
  EXPECT_EQ(r900["anoCodigoSequencialOperacaoArrecadacao"], 2025);
  EXPECT_EQ(r900["dataOperacao"], "2025-03-10");
  EXPECT_EQ(r900["numeroAnoTipoCobranca"], "");
  const std::map<std::string, int> tipos = {{"910", 1}, {"911", 5}, {"912", 1}, {"913", 3}};
  for (const auto& [op, tipo] : tipos) EXPECT_EQ(records.find(op)->second["tipoArrecadacao"], tipo) << op;

  // From here the same selection runs with the header present; its empty value makes no
  // difference.
  req_.Fheader["skip-validation"] = "";
  EXPECT_EQ(listed<TDiarioGeralArrecadacaoController>().count("940"), 0u);
  // The header must remove only the rejected payer, so an operation with a valid document is
  // checked as well.
  EXPECT_EQ(listed<TDiarioGeralArrecadacaoController>().count("900"), 1u);
}

TEST_F(DiarioDb, AgreementCollections) {
  const auto debito = listed<TDiarioGeralArrecadacaoAcordoDebitoController>();
  // Principal and interest; the zero fee gives no record.
  ASSERT_EQ(debito.size(), 2u);
  EXPECT_EQ(debito.find("8001")->second["valorCreditoTributario"], "100.00");
  EXPECT_EQ(debito.find("8001")->second["anoLancamentoCreditoTributario"], 2024);
  EXPECT_EQ(debito.find("8003")->second["valorCreditoTributario"], "5.00");
  EXPECT_EQ(debito.find("8001")->second["tipoArrecadacao"], 3);  // no rubric row

  const auto divida = listed<TDiarioGeralArrecadacaoAcordoDividaController>();
  ASSERT_EQ(divida.size(), 1u);
  EXPECT_EQ(divida.find("8101")->second["valorCreditoTributario"], "80.00");
  EXPECT_EQ(divida.find("8101")->second["anoLancamentoCreditoTributario"], 2021);
  EXPECT_EQ(divida.find("8101")->second["codigoLancamentoCreditoTributario"], "950");
  req_.Fheader["skip-validation"] = "";
  EXPECT_TRUE(listed<TDiarioGeralArrecadacaoAcordoDividaController>().empty());  // no revenue code here
  // The debit agreement has no rubric row either, but the header does not drop its records for
  // that.
  EXPECT_EQ(listed<TDiarioGeralArrecadacaoAcordoDebitoController>().size(), 2u);
}

// A debit agreement's revenue rubric: for tax kinds 5 and 6 the row of the
// item's sub-kind (the collection item's origin kind, else the agreement
// item's), never the kind's row without one; for other kinds only that row.
TEST_F(DiarioDb, DebitAgreementRubricBySubKind) {
  // The columns are kind, order, sub-kind and rubric. The row with order 2 is a decoy that must
  // not be picked or add a second record for kind 6, sub-kind 40.
  for (const char* row : {"5, 1, 30, '1112.5030'", "5, 1, NULL, '1112.5000'", "6, 1, 40, '1113.6040'",
                          "6, 2, 40, '9999.9999'", "1, 1, NULL, '1112.0100'", "1, 1, 30, '1112.0130'"})
    sql(std::string("INSERT INTO TMP_RUBRICA (CODIGO_IMPOSTO, ORDENADOR, CODIGO_SUB_IMPOSTO, CIP_RUBRICA) VALUES (") +
        row + ")");
  // One agreement per case. The two sub-kind fields are raw SQL so that they can be "NULL"; an
  // empty receita together with type 3 stands for no rubric found.
  struct Case {
    int acordo;
    int kind;
    const char* origem;    // IPC_ITEM.CDIMPOSTOORIGEM
    const char* tipoItem;  // KOV_ITENS_ACORDO.ITE_IMPOSTOTIPOCODIGO
    const char* receita;
    int tipo;
  };
  // Case 13 is the telling one: origin kind 31 has no row, and neither the agreement item's 30 nor
  // the kind's own row without a sub-kind may step in. Rubrics lose their dot, so '1112.5030'
  // becomes 11125030.
  const Case cases[] = {
      {11, 5, "30", "NULL", "11125030", 1},  // the item's origin kind
      {12, 5, "NULL", "30", "11125030", 1},  // else the agreement item's
      {13, 5, "31", "30", "", 3},            // the origin kind wins, and has no row
      {14, 6, "NULL", "40", "11136040", 1},
      {15, 6, "41", "41", "", 3},
      {16, 1, "30", "NULL", "11120100", 1},  // other kinds: the row without a sub-kind
  };
  for (const Case& c : cases) {
    // The agreement number also serves as item number and as offset for the sequences. Case 11
    // gets operation 8211, origin 631 and collection item 8311, so the cases cannot mix.
    const std::string a = n(c.acordo);
    sql("INSERT INTO KOV_ACORDO_DEBITO (ACR_CODIGO) VALUES (" + a + ")");
    sql("INSERT INTO KOV_ACORDO_DEBITO_PARCELAS (ACR_CODIGO, ACP_NUMERO, ACP_DTCREDITO) VALUES (" + a +
        ", 1, '2025-03-12')");
    sql("INSERT INTO KOV_ITENS_ACORDO (ACR_CODIGO, ITE_CODIGO, CIP_IMPOSTO, ITE_IMPOSTOTIPOCODIGO) VALUES (" + a +
        ", 1, " + n(c.kind) + ", " + c.tipoItem + ")");
    sql("INSERT INTO KOV_ACORDO_RATEIO_PAGAMENTO (ACR_CODIGO, ACP_NUMERO, ITE_CODIGO, RAT_VALOR_PRINC, "
        "ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM) VALUES (" + a + ", 1, 1, 10.00, " + n(8200 + c.acordo) +
        ", " + n(620 + c.acordo) + ")");
    sql("INSERT INTO IPC_ITEM (IDSISTEMA, ANO, TPLOTE, CDLOTE, CDITEM, CIPIMPOSTO, CDIMPOSTO, NUMEROPARCELA, "
        "PRINCIPAL, DTCREDITO, VALORPARCELA, ESFINGE_ANO_REF, ESFINGE_SEQUENCIAL, ESFINGE_SEQUENCIAL_ORIGEM, "
        "CDIMPOSTOORIGEM) VALUES (4, 2025, 3, 5, " + a + ", 9, " + a + ", 1, 1, '2025-03-12', 10.00, 2025, " +
        n(8300 + c.acordo) + ", " + n(620 + c.acordo) + ", " + c.origem + ")");
  }
  const auto debito = listed<TDiarioGeralArrecadacaoAcordoDebitoController>();
  for (const Case& c : cases) {
    // Exactly one record: a second matching rubric row would double the collection. The assertion
    // also guards the find below, which would otherwise dereference end().
    ASSERT_EQ(debito.count(n(8200 + c.acordo)), 1u) << c.acordo;
    const Json& r = debito.find(n(8200 + c.acordo))->second;
    EXPECT_EQ(r["codigoEspecificacaoReceita"], c.receita) << c.acordo;
    EXPECT_EQ(r["tipoArrecadacao"], c.tipo) << c.acordo;
    EXPECT_EQ(r["valorCreditoTributario"], "10.00") << c.acordo;
  }
}

TEST_F(DiarioDb, MarkingAndClearing) {
  sql("INSERT INTO ESFINGE_REMESSA (ID) VALUES (42)");
  marcar(42);
  // All ordinary records that were selected are now stamped, so the same listing finds nothing.
  EXPECT_TRUE(listed<TDiarioGeralArrecadacaoController>().empty());
  auto items = marks("SELECT CDITEM, REMESSA_ID FROM IPC_ITEM WHERE CDLOTE = 1 AND ESFINGE_SEQUENCIAL = 900");
  // Items 1 and 2 made up the record; item 3 shares the operation but keeps its earlier 7.
  EXPECT_EQ(items, (std::map<std::string, int>{{"1", 42}, {"2", 42}, {"3", 7}}));
  // The items of a selected operation are stamped whatever their lot type,
  // kind or date.
  EXPECT_EQ(marks("SELECT COUNT(*), MIN(COALESCE(REMESSA_ID, 0)) FROM IPC_ITEM WHERE ESFINGE_SEQUENCIAL = 901"),
            (std::map<std::string, int>{{"4", 42}}));
  // Runs of selected operations (900-901, 910-913) are stamped whole; the
  // operations left out between them (920-925) are not.
  EXPECT_EQ(marks("SELECT ESFINGE_SEQUENCIAL, MAX(COALESCE(REMESSA_ID, 0)) FROM IPC_ITEM "
                  "WHERE ESFINGE_SEQUENCIAL BETWEEN 901 AND 940 GROUP BY 1"),
            (std::map<std::string, int>{{"901", 42}, {"910", 42}, {"911", 42}, {"912", 42}, {"913", 42},
                                        {"920", 0}, {"921", 0}, {"922", 0}, {"923", 0}, {"924", 0}, {"925", 0},
                                        {"926", 42}, {"930", 42}, {"940", 42}}));
  // The apportionment row has a single mark, so one stamp covers both its principal and its
  // interest record.
  EXPECT_EQ(marks("SELECT ESFINGE_SEQUENCIAL, REMESSA_ID FROM KOV_ACORDO_RATEIO_PAGAMENTO"),
            (std::map<std::string, int>{{"8001", 42}}));
  EXPECT_EQ(marks("SELECT ESFINGE_SEQUENCIAL, REMESSA_ID FROM KOV_DATIVA_PARC_DETALHES_ACORDO"),
            (std::map<std::string, int>{{"8101", 42}}));
  // Each of the three kinds announces itself once, even if its marking takes several statements.
  for (const char* h : {"Atualizando remessa de diário de arrecadação.",
                        "Atualizando remessa de diário de arrecadação Acordo de dividas.",
                        "Atualizando remessa de diário de arrecadação Acordo de debito."})
    EXPECT_EQ(std::count(hints_.begin(), hints_.end(), h), 1) << h;

  ASSERT_TRUE(conn_->Starttransaction());
  // Removes only the stamps equal to 42, which is why item 3 still holds 7 below.
  submission::limparRemessa(req_, 42, conn_);
  ASSERT_TRUE(conn_->CommitTransaction());
  items = marks("SELECT CDITEM, REMESSA_ID FROM IPC_ITEM WHERE CDLOTE = 1 AND ESFINGE_SEQUENCIAL = 900");
  EXPECT_EQ(items, (std::map<std::string, int>{{"1", 0}, {"2", 0}, {"3", 7}}));
  EXPECT_EQ(marks("SELECT ESFINGE_SEQUENCIAL, REMESSA_ID FROM KOV_ACORDO_RATEIO_PAGAMENTO"),
            (std::map<std::string, int>{{"8001", 0}}));
}

TEST_F(DiarioDb, SkipValidationMarksOnlyPayersWithAValidDocument) {
  sql("INSERT INTO ESFINGE_REMESSA (ID) VALUES (42)");
  req_.Fheader["skip-validation"] = "";
  marcar(42);
  // MAX over COALESCE gives 0 only if no item of the operation is stamped. Operation 900 is the
  // control: its payer's document is valid.
  EXPECT_EQ(marks("SELECT ESFINGE_SEQUENCIAL, MAX(COALESCE(REMESSA_ID, 0)) FROM IPC_ITEM WHERE ESFINGE_SEQUENCIAL IN "
                  "(900, 940) GROUP BY 1"),
            (std::map<std::string, int>{{"900", 42}, {"940", 0}}));
}

TEST_F(DiarioDb, DeliveredOperationsMarkOnlyWhatWasSent) {
  submission::TChavesEntregues e;
  {
    auto list = TDiarioGeralArrecadacaoController::instance().listNoPaginate(RequestRef(req_), conn_);
    // The list is dereferenced next and would be null if nothing had been selected.
    ASSERT_TRUE(list);
    e.diario = submission::operacoesEntregues(*list);
  }
  // Qualifies for the month but is added after the listing, so a marking that selected again would
  // stamp it.
  item({.op = 960, .origem = 760});
  marcar(42, &e);
  // 900 and 910 were in the list and are stamped; 960 was never delivered and has to remain free
  // for a later remittance.
  EXPECT_EQ(marks("SELECT ESFINGE_SEQUENCIAL, MAX(COALESCE(REMESSA_ID, 0)) FROM IPC_ITEM WHERE ESFINGE_SEQUENCIAL IN "
                  "(900, 910, 960) GROUP BY 1"),
            (std::map<std::string, int>{{"900", 42}, {"910", 42}, {"960", 0}}));
}

}  // namespace
}  // namespace ov
