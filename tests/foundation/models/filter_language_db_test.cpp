// The filter language run on a real database over columns of every kind:
// the text collation reaches text columns only, and date words and
// EQUALS / NOT_EQUALS read the clients' day/month/year on date columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/database/field_types.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/models/filter_language.h"
#include "foundation/models/model_base.h"
#include "foundation/process/server_config.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

// Declared like the suite's models: a date carried as text, a timestamp,
// numbers and a text.
class TFiltroColunas : public TModelBase {
 public:
  int32_t Fid = 0;
  std::string Fdia;
  DateTime Fmomento;
  int32_t Fquantidade = 0;
  double Fvalor = 0;
  std::string Fnome;
  OV_MODEL(TFiltroColunas, TModelBase, TTableName("FILTRO_COLUNAS", false),
           OV_FIELD(Fid, "id", TPropertyFields(true, false, false, fstInteger, "", true, false, true)),
           OV_FIELD(Fdia, "dia", TPropertyFields(false, false, false, fstDate, "", true, false, true)),
           OV_FIELD(Fmomento, "momento", TPropertyFields(false, false, false, fstDateTime, "", true, false, true)),
           OV_FIELD(Fquantidade, "quantidade",
                    TPropertyFields(false, false, false, fstInteger, "", true, false, true)),
           OV_FIELD(Fvalor, "valor", TPropertyFields(false, false, false, fstDouble, "", true, false, true)),
           OV_FIELD(Fnome, "nome", TPropertyFields(false, false, false, fstString, "", true, false, true)))
};

class FilterOnColumns : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    test::useFreshEmbeddedDatabase();
    conn = TLibFunctionsDatabase::newConnection();
    conn->ExecuteSql(
        "CREATE TABLE FILTRO_COLUNAS (ID INTEGER NOT NULL, DIA DATE, MOMENTO TIMESTAMP, QUANTIDADE INTEGER, "
        "VALOR NUMERIC(15,2), NOME VARCHAR(40) CHARACTER SET ISO8859_1)");
    conn->ExecuteSql("INSERT INTO FILTRO_COLUNAS VALUES (1, '2024-01-01', '2024-01-01 00:00:00', 5, 10.50, 'José')");
    conn->ExecuteSql("INSERT INTO FILTRO_COLUNAS VALUES (2, '2024-02-13', '2024-02-13 00:00:00', 7, 3.25, 'ana')");
    conn->ExecuteSql("INSERT INTO FILTRO_COLUNAS VALUES (3, '2024-12-31', '2024-12-31 00:00:00', 9, 0, 'Ana')");
    // With the parameter set, the database's catalogue of column types is
    // loaded (as after start-up); without it only the model declares them.
    if (GetParam()) {
      ASSERT_EQ(TVars::GetTablePropertsFields(true), TVars::TFieldTypesLoad::Done);
      ASSERT_TRUE(TFieldTypes::Find("FILTRO_COLUNAS", "DIA").has_value());
    } else {
      TFieldTypes::Replace({});
    }
  }
  void TearDown() override { TFieldTypes::Replace({}); }

  // The ids the filter selects, in order.
  std::vector<int> ids(const std::string& key, const std::string& value) {
    web::QueryParams params;
    params.add(key, value);
    const TQueryFilter f(params);
    const std::string where = TLibFunctionsDatabase::getFilter(TFiltroColunas::classInfo(), &f, false);
    std::vector<int> r;
    IDataSetPtr ds;
    try {
      ds = conn->GetDataSet("SELECT ID FROM FILTRO_COLUNAS WHERE " + where + " ORDER BY ID", true);
    } catch (const std::exception& e) {
      throw std::runtime_error(where + ": " + e.what());
    }
    for (TMemTable& t = ds->DataSet(); !t.Eof(); t.Next()) r.push_back(static_cast<int>(t.FieldByName("ID").asInt()));
    return r;
  }

  IConnectionPtr conn;
};

TEST_P(FilterOnColumns, EveryWordOnEveryKindOfColumn) {
  const struct {
    const char* key;
    const char* value;
    std::vector<int> expected;
  } cases[] = {
      // dates (a DATE column carried as text, and a TIMESTAMP)
      {"dia", "EQUALS(01/01/2024)", {1}},
      {"dia", "EQUALS('13/02/2024')", {2}},
      {"dia", "NOT_EQUALS(01/01/2024)", {2, 3}},
      {"momento", "EQUALS(13/02/2024)", {2}},
      {"momento", "NOT_EQUALS(13/02/2024)", {1, 3}},
      {"dia", "DATE(31.12.2024)", {3}},
      {"dia", "LESS_DATE(13/02/2024)", {1}},
      {"momento", "GREATER_DATE_EQUALS(13/02/2024)", {2, 3}},
      {"dia", "LESS_EQUALS_DATE_NULL(13/02/2024)", {1, 2}},
      {"momento", "CONTAINING('02/2024')", {2}},
      {"dia", "13/02/2024", {2}},
      // numbers
      {"quantidade", "EQUALS(7)", {2}},
      {"quantidade", "NOT_EQUALS(7)", {1, 3}},
      {"valor", "EQUALS(10.50)", {1}},
      {"valor", "NOT_EQUALS(0)", {1, 2}},
      {"valor", "GREATER(3)", {1, 2}},
      {"quantidade", "STARTING_WITH('9')", {3}},
      // text: the collation ignores case and accents
      {"nome", "EQUALS('ANA')", {2, 3}},
      {"nome", "NOT_EQUALS('jose')", {2, 3}},
      {"nome", "CONTAINING('OS')", {1}},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(ids(c.key, c.value), c.expected) << c.key << "=" << c.value;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.key << "=" << c.value << ": " << e.what();
    }
  }
}

TEST_P(FilterOnColumns, OrderingCollatesOnlyText) {
  web::QueryParams params;
  params.add("orderBy", "dia desc,nome,valor");
  const TQueryFilter f(params);
  const std::string where = TLibFunctionsDatabase::getFilter(TFiltroColunas::classInfo(), &f, true);
  EXPECT_EQ(where, "1=1 ORDER BY dia desc,nome COLLATE PT_BR ,valor ");
  EXPECT_NO_THROW(conn->GetDataSet("SELECT ID FROM FILTRO_COLUNAS WHERE " + where, true));
}

INSTANTIATE_TEST_SUITE_P(ModelOrCatalogue, FilterOnColumns, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Catalogue" : "ModelOnly"; });

}  // namespace
}  // namespace ov
