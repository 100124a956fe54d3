// Column types loaded from the database catalogue.
#include <gtest/gtest.h>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/database/field_types.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/process/server_config.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

TEST(FieldTypesLoad, TypesOfEveryTableColumnAndNoViews) {
  // The load reads the catalogue of the configured database, so the test starts from a fresh one
  // and adds a table with one column per type under test.
  test::useFreshEmbeddedDatabase();
  auto conn = TLibFunctionsDatabase::newConnection();
  conn->ExecuteSql(
      "CREATE TABLE T_TIPOS (D DATE, H TIME, N NUMERIC(15,2), B BIGINT, S SMALLINT, F FLOAT, "
      "DP DOUBLE PRECISION, C CHAR(2), BO BOOLEAN, BIN BLOB SUB_TYPE BINARY)");
  conn->ExecuteSql("CREATE VIEW V_TIPOS AS SELECT D FROM T_TIPOS");

  // With true the call returns after the load has ended, so the lookups below need no further
  // wait.
  EXPECT_EQ(TVars::GetTablePropertsFields(true), TVars::TFieldTypesLoad::Done);
  struct Case {
    const char* table;
    const char* column;
    const char* type;
  };
  // Declared types map to the names used by the program: NUMERIC(15,2) gives Currency, BIGINT
  // gives Int64, and CHAR(2) is told apart from the String columns.
  const Case cases[] = {
      {"KOV_USUARIO", "USU_CODIGO", "Integer"},
      {"KOV_USUARIO", "USU_USUARIO", "String"},
      {"TBL_PROTOCOLO_REQUISICOES", "DATA_INICIO", "TDateTime"},
      {"TBL_PROTOCOLO_REQUISICOES", "REQUEST_CONTENT", "String"},
      {"T_TIPOS", "D", "TDate"},
      {"T_TIPOS", "H", "TTime"},
      {"T_TIPOS", "N", "Currency"},
      {"T_TIPOS", "B", "Int64"},
      {"T_TIPOS", "S", "SmallInt"},
      {"T_TIPOS", "F", "Single"},
      {"T_TIPOS", "DP", "Double"},
      {"T_TIPOS", "C", "Char"},
      {"T_TIPOS", "BO", "Boolean"},
      {"T_TIPOS", "BIN", "Blob"},
  };
  for (const auto& c : cases) EXPECT_EQ(TFieldTypes::Find(c.table, c.column), c.type) << c.table << "." << c.column;
  // The view's D comes straight from T_TIPOS.D, yet it is not found under the view's name; system
  // tables are left out too.
  EXPECT_FALSE(TFieldTypes::Find("V_TIPOS", "D").has_value());
  EXPECT_FALSE(TFieldTypes::Find("RDB$DATABASE", "RDB$DESCRIPTION").has_value());
  auto snap = TFieldTypes::Snapshot();
  // Firebird pads the names in its catalogue with blanks, so a key built without trimming would
  // not be found here.
  EXPECT_EQ(snap->count("T_TIPOS.D"), 1u);  // "TABLE.COLUMN", no blanks

  // A database that is down ends the wait with a failure and keeps the
  // types loaded before.
  ServerConfig().DatabaseLocation = "/nonexistent/folder/x.fdb";
  EXPECT_EQ(TVars::GetTablePropertsFields(true), TVars::TFieldTypesLoad::Failed);
  EXPECT_EQ(TVars::FieldTypesState(), TVars::TFieldTypesLoad::Failed);
  EXPECT_EQ(TFieldTypes::Find("T_TIPOS", "D"), "TDate");

  // Without waiting, the caller goes on at once and can wait later.
  TVars::GetTablePropertsFields(false);
  // The load started above still points at the missing file, so waiting for it reports that
  // failure.
  EXPECT_EQ(TVars::WaitFieldTypes(std::chrono::seconds(30)), TVars::TFieldTypesLoad::Failed);
  // Clearing drops the types that survived the failed loads.
  TVars::clear();
  EXPECT_FALSE(TFieldTypes::Find("T_TIPOS", "D").has_value());
}

}  // namespace
}  // namespace ov
