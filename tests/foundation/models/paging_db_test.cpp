// The unique keys a paged count may lean on, read from a real catalogue:
// primary keys, unique constraints and unique indexes on columns; not plain,
// inactive or expression indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/models/paging.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

using Keys = std::vector<std::vector<std::string>>;

TEST(UniqueKeysDb, TheCatalogueNamesTheKeysOfEachTable) {
  test::useFreshEmbeddedDatabase();
  IConnectionPtr conn = TLibFunctionsDatabase::newConnection();
  for (const char* sql : {
           "CREATE TABLE CHAVE_A (ID INTEGER NOT NULL PRIMARY KEY, A INTEGER, B INTEGER, C INTEGER, D INTEGER, "
           "E INTEGER, CONSTRAINT UQ_CHAVE_A_AB UNIQUE (B, A))",
           "CREATE UNIQUE INDEX UX_CHAVE_A_C ON CHAVE_A (C)",
           "CREATE INDEX IX_CHAVE_A_D ON CHAVE_A (D)",
           "CREATE UNIQUE INDEX UX_CHAVE_A_E ON CHAVE_A (E)",
           "ALTER INDEX UX_CHAVE_A_E INACTIVE",
           "CREATE UNIQUE INDEX UX_CHAVE_A_DE ON CHAVE_A COMPUTED BY (D + E)",
           "CREATE TABLE CHAVE_B (X INTEGER, Y INTEGER)",
       })
    conn->ExecuteSql(sql);
  TConnectionCounter counter(*conn);
  auto keys = counter.uniqueKeys({"CHAVE_A", "CHAVE_B", "NENHUMA", "chave_a", "X' OR 1=1 --"});
  ASSERT_EQ(keys.size(), 1u);
  Keys a = keys["CHAVE_A"];
  std::sort(a.begin(), a.end());
  EXPECT_EQ(a, (Keys{{"B", "A"}, {"C"}, {"ID"}}));
  EXPECT_TRUE(counter.uniqueKeys({}).empty());
}

}  // namespace
}  // namespace ov
