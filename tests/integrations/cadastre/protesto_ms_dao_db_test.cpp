// The notary-protest data access without a route: the query item of a debt
// and the cancellation of its protest mark, on a fresh database.
#include <gtest/gtest.h>

#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "integrations/cadastre/protesto_ms_dao.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

class ProtestoDaoDb : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useFreshEmbeddedDatabase();
    conn = TLibFunctionsDatabase::newConnection();
    for (const char* sql : {
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF, JUR_CNPJ) VALUES (1, 'Ana', 1, "
             "'529.982.247-25', '11.222.333/0001-81')",
             "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, JUR_CNPJ) VALUES (2, 'Loja', 0, "
             "'11.222.333/0001-81')",
             "INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, DAT_VTOTAL, DAT_DTVENCIMENTOIMPOSTO, "
             "DAT_DTINSCRICAO_CERTIDAO, NRCONTROLE_PROT_OUTLANC) VALUES (10, 2024, 1, 12.5, '2024-03-10', "
             "'2024-02-01', 'P1')",
             "INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, DAT_VTOTAL, NRCONTROLE_PROT_OUTLANC) VALUES "
             "(10, 2023, 2, 0, 'P2')",
             "INSERT INTO KOV_DATIVA (DAT_CODIGO, DAT_ANO, COB_CODIGO, DAT_VTOTAL, NRCONTROLE_PROT_OUTLANC) VALUES "
             "(11, 2024, 2, 0, 'BAIXADO:P3')"})
      conn->ExecuteSql(sql);
  }

  std::string mark(int codigo, int ano) {
    auto r = conn->connection().query("SELECT COALESCE(NRCONTROLE_PROT_OUTLANC, '<null>') FROM KOV_DATIVA WHERE "
                                      "DAT_CODIGO = " + std::to_string(codigo) + " AND DAT_ANO = " + std::to_string(ano));
    return r.rowCount() ? r.at(0, 0).asText() : "<no row>";
  }

  IConnectionPtr conn;
};

TEST_F(ProtestoDaoDb, QueryItemNamesTheDebtAndItsDebtor) {
  TProTestoMSDAO dao(conn);
  struct Case {
    int codigo, ano;
    Json item;
  };
  for (const Case& c : std::vector<Case>{
           // A person goes by the CPF's digits; without a process or sequence
           // number the debt goes by its code and year.
           {10, 2024, Json::parse(R"([{"devedor":{"documento":"52998224725"},"divida":{"numero":"10/2024",
              "nossoNumero":"10","vencimento":"10/03/2024","especie":"CDA","emissao":"01/02/2024","praca":""}}])")},
           // A company by the CNPJ's digits; dates it lacks are empty.
           {10, 2023, Json::parse(R"([{"devedor":{"documento":"11222333000181"},"divida":{"numero":"10/2023",
              "nossoNumero":"10","vencimento":"","especie":"CDA","emissao":"","praca":""}}])")}}) {
    const auto item = dao.getConsultaTitulos(c.codigo, c.ano);
    ASSERT_TRUE(item) << c.codigo << "/" << c.ano;
    EXPECT_EQ(*item, c.item) << c.codigo << "/" << c.ano;
  }
  EXPECT_FALSE(dao.getConsultaTitulos(99, 2024));
}

TEST_F(ProtestoDaoDb, CancellingClearsTheMarkOfThatDebtOnly) {
  TProTestoMSDAO dao(conn);
  dao.marcarTituloCancelado(10, 2024);
  EXPECT_EQ(mark(10, 2024), "<null>");
  EXPECT_EQ(mark(10, 2023), "P2");
  EXPECT_EQ(mark(11, 2024), "BAIXADO:P3");

  dao.marcarTituloCancelado(99, 2024);  // no such debt: nothing changes, no failure
  EXPECT_EQ(mark(11, 2024), "BAIXADO:P3");
}

}  // namespace
}  // namespace ov
