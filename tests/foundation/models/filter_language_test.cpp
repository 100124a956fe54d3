#include "foundation/models/filter_language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/database/field_types.h"
#include "tests/foundation/test_models.h"

using namespace ov;
using namespace ov::TLibFunctionsDatabase;
using ovtest::TPessoaModel;

namespace {

constexpr int kBoth = 0;

struct FilterCase {
  int version;  // 2, 3 or kBoth
  std::vector<std::pair<std::string, std::string>> query;
  std::string expected;
};

std::string run(const std::vector<std::pair<std::string, std::string>>& q, int version) {
  web::QueryParams params;
  for (const auto& [k, v] : q) params.add(k, v);
  const TQueryFilter f(params);
  return getFilter(TPessoaModel::classInfo(), &f, true, version);
}

const std::string kDayText =
    " LPAD(EXTRACT(DAY FROM DATA),2,'0')||'/'||LPAD(EXTRACT(MONTH FROM DATA),2,'0')||'/'||EXTRACT(YEAR FROM DATA) ";

TEST(GetFilter, Language) {
  const FilterCase cases[] = {
      // lists, ranges and exclusions
      {kBoth, {{"codigo", "1;5;9"}}, "( CODIGO IN ('1','5','9'))"},
      {kBoth, {{"codigo", "1-9;*8"}}, "( CODIGO BETWEEN 1 AND 9) AND  NOT CODIGO IN ('8')"},
      {kBoth, {{"codigo", "9-1"}}, "( CODIGO BETWEEN 1 AND 9)"},
      {kBoth, {{"codigo", "1,2"}}, "( CODIGO IN ('1','2'))"},
      {kBoth, {{"codigo", "UNDEFINED"}}, "( CODIGO IN ('-1'))"},
      {kBoth, {{"codigo", "*5"}}, " NOT CODIGO IN ('5')"},
      {kBoth, {{"codigo", "1;*3-4;-1"}}, "( CODIGO IN ('1','-1')) AND  CODIGO NOT BETWEEN 3 AND 4"},
      {kBoth, {{"nome", "'a,b',c"}}, "( NOME IN ('a,b','c'))"},
      {kBoth, {{"nome", "O'Brien;x"}}, "( NOME IN ('O''Brien','x'))"},
      {kBoth, {{"codigo", "*"}}, ""},
      {kBoth, {{"codigo", " AND "}}, ""},
      // several conditions on one column, empty values add nothing
      {kBoth, {{"codigo", "1"}, {"nome", ""}, {"codigo-2", "5"}}, "( CODIGO IN ('1')) and ( CODIGO IN ('5'))"},
      {kBoth, {{"naoExiste", "1"}}, ""},
      // operator words
      {3, {{"nome", "EQUALS('O''Brien')"}}, "NOME COLLATE PT_BR ='O''Brien'"},
      {3, {{"nome", "EQUALS('Ana')"}}, "NOME COLLATE PT_BR ='Ana'"},
      {2, {{"nome", "EQUALS('Ana')"}}, "UPPER(NOME) = 'ANA'"},
      {3, {{"nome", "EQUALS(JOAO DA SILVA)"}}, "NOME COLLATE PT_BR ='JOAO DA SILVA'"},
      {3, {{"codigo", "EQUALS(5)"}}, "CODIGO  ='5'"},
      {3, {{"nome", "NOT_EQUALS('x')"}}, "NOME COLLATE PT_BR <>'x'"},
      {2, {{"nome", "NOT_EQUALS('x')"}}, "UPPER(NOME) <> 'X'"},
      {3, {{"nome", "CONTAINING('silva')"}}, "NOME COLLATE PT_BR CONTAINING('silva')"},
      {2, {{"nome", "CONTAINING('silva')"}}, " UPPER(NOME ) CONTAINING('SILVA')"},
      {3, {{"nome", "CONTAINING(silva)"}}, "NOME COLLATE PT_BR CONTAINING('silva')"},
      {kBoth, {{"data", "CONTAINING('03/2024')"}}, kDayText + "CONTAINING('03/2024')"},
      {kBoth, {{"codigo", "NUMBER_CONTAINING(12)"}}, "CODIGO CONTAINING(12)"},
      {3, {{"nome", "STARTING_WITH('ab')"}}, "NOME COLLATE PT_BR STARTING WITH ('ab')"},
      {2, {{"nome", "STARTING_WITH('ab')"}}, " UPPER(NOME ) STARTING WITH ('AB')"},
      {kBoth, {{"codigo", "NUMBER_STARTING_WITH(12)"}}, "CODIGO STARTING WITH (12)"},
      {3, {{"nome", "NOT_STARTING_WITH('x')"}}, "NOME NOT STARTING WITH ('x')"},
      {kBoth, {{"nome", "IS_EMPTY"}}, " COALESCE(NOME, '')=''"},
      {kBoth, {{"nome", "IS_NOT_EMPTY"}}, "(NOME IS NOT NULL)"},
      {kBoth, {{"codigo", "LESS_EQUALS(10)"}}, "CODIGO <= (10)"},
      {kBoth, {{"codigo", "LESS(10)"}}, "CODIGO < (10)"},
      {kBoth, {{"valor", "GREATER_EQUALS(1.5)"}}, "VALOR >= (1.5)"},
      {kBoth, {{"codigo", "GREATER(-3)"}}, "CODIGO > (-3)"},
      {kBoth, {{"codigo", "NUMBER_EQUALS(7)"}}, "CODIGO = (7)"},
      {kBoth, {{"codigo", "NUMBER_IN(1,2)"}}, "CODIGO IN (1,2)"},
      {kBoth, {{"codigo", "NUMBER_NULL(0)"}}, "((CODIGO IS NULL) OR (COALESCE(CODIGO, 0) = 0))"},
      {kBoth, {{"codigo", "GREATER(1),LESS(5)"}}, "((CODIGO > (1)) AND (CODIGO < (5)))"},
      {kBoth, {{"codigo", "LESS_EQUALS_DATE_NULL(10)"}}, "((CODIGO IS NULL) OR (CODIGO <= 10))"},
      {kBoth, {{"codigo", "GREATER_DATE_NULL(10)"}}, "((CODIGO IS NULL) OR (CODIGO > '10'))"},
      // dates
      {kBoth, {{"data", "DATE(25.03.2024)"}}, "DATA ='03/25/2024'"},
      {kBoth, {{"data", "DATE_TIME(25/03/2024 10:00:00)"}}, "DATA ='03/25/2024'"},
      {kBoth, {{"data", "LESS_DATE(25/03/2024)"}}, "DATA < '03/25/2024'"},
      {kBoth, {{"data", "GREATER_DATE_EQUALS(2024-03-25)"}}, "DATA >= '03/25/2024'"},
      {kBoth, {{"data", "LESS_EQUALS_DATE_NULL(25/03/2024)"}}, "((DATA IS NULL) OR (DATA <= '03/25/2024'))"},
      {kBoth, {{"data", "DATE_NULL"}}, "DATA IS NULL "},
      {kBoth, {{"data", "25/03/2024"}}, "DATA='03/25/2024'"},
      {kBoth, {{"dataTexto", "25/03/2024"}}, "DATA_TEXTO='03/25/2024'"},
      // orders
      {3, {{"orderBy", "nome desc,codigo"}}, "1=1 ORDER BY NOME COLLATE PT_BR  desc,CODIGO "},
      {2, {{"orderBy", "nome desc,codigo"}}, "1=1 ORDER BY NOME desc,CODIGO "},
      {3, {{"orderby", "data,nome+DESC NULLS LAST"}}, "1=1 ORDER BY DATA,NOME COLLATE PT_BR  DESC NULLS LAST "},
      {3, {{"codigo", "1"}, {"orderBy", "x"}}, "( CODIGO IN ('1')) "},
      {3, {{"codigo", "1"}, {"orderBy", "\"nome\" asc,codigo"}}, "( CODIGO IN ('1')) ORDER BY NOME COLLATE PT_BR  asc,CODIGO "},
  };
  for (const auto& c : cases) {
    for (int v : {2, 3}) {
      if (c.version != kBoth && c.version != v) continue;
      std::string desc;
      for (const auto& [k, val] : c.query) desc += k + "=" + val + "&";
      EXPECT_EQ(run(c.query, v), c.expected) << desc << " on Firebird " << v;
    }
  }
}

TEST(GetFilter, RefusesWhatCouldChangeTheStatement) {
  const std::vector<std::pair<std::string, std::string>> cases[] = {
      {{"codigo", "LESS(1) UNION SELECT 1 FROM RDB$DATABASE"}},
      {{"codigo", "1-9 OR 1=1"}},
      {{"codigo", "1-9) OR (1=1"}},
      {{"codigo", "A-C"}},
      {{"nome", "EQUALS('x' || (SELECT 1 FROM RDB$DATABASE))"}},
      {{"nome", "EQUALS('a'b')"}},
      {{"nome", "CONTAINING('x') UNION SELECT 1 FROM RDB$DATABASE"}},
      {{"nome", "STARTING_WITH('x' || current_user)"}},
      {{"codigo", "NUMBER_IN(1,2)) OR (1=1"}},
      {{"codigo", "NUMBER_IN(SELECT 1 FROM RDB$DATABASE)"}},
      {{"codigo", "NUMBER_NULL(0)) OR (1=1"}},
      {{"codigo", "LESS_EQUALS_DATE_NULL(1 OR 1=1)"}},
      {{"codigo", "GREATER(1) or 1=1"}},
      {{"data", "LESS_DATE(banana)"}},
      {{"data", "banana"}},
      {{"nome", "EQUALS('dropbox')"}},       // the keyword guard
      {{"nome", "EQUALS('CANDIDATE')"}},     // selects the DATE word, which is no date
      {{"orderBy", "nome desc; --"}},
      {{"orderBy", "nome+desc (select 1)"}},
      {{"orderBy", "codigo+asc nulls"}},
  };
  for (const auto& q : cases) {
    for (int v : {2, 3}) {
      try {
        const auto r = run(q, v);
        ADD_FAILURE() << q[0].second << " gave " << r;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Parâmetros inválidos") << q[0].second;
      }
    }
  }
}

TEST(GetFilter, CustomFieldsMustBeRealColumns) {
  TFieldTypes::Replace({{"pessoa.outra", "Integer"}, {"PESSOA.NASCIMENTO", "TDate"}});
  EXPECT_EQ(run({{"AllowCustomField", "1"}, {"NOME", "EQUALS('a')"}}, 3), "NOME COLLATE PT_BR ='a'");
  EXPECT_EQ(run({{"allowcustomfield", ""}, {"OUTRA", "5"}}, 3), "( OUTRA IN ('5'))");
  EXPECT_EQ(run({{"AllowCustomField", "1"}, {"NASCIMENTO", "25/03/2024"}}, 3), "NASCIMENTO='03/25/2024'");
  EXPECT_EQ(run({{"AllowCustomField", "1"}, {"1=1 OR X", "5"}}, 3), "");
  EXPECT_EQ(run({{"AllowCustomField", "1"}, {"NAO_EXISTE", "5"}}, 3), "");
  EXPECT_EQ(run({{"AllowCustomField", "1"}, {"orderBy", "nome"}}, 2), "1=1 ORDER BY NOME ");
  TFieldTypes::Replace({});
}

// A text field over a column the catalogue knows as a timestamp is filtered
// as a date; over a text column it stays text.
TEST(GetFilter, TextFieldOverADateColumnFiltersAsADate) {
  TFieldTypes::Replace({{"PESSOA.NOME", "TDateTime"}});
  EXPECT_EQ(run({{"nome", "GREATER_DATE_EQUALS(02/01/2025)"}}, 3), "NOME >= '01/02/2025'");
  EXPECT_EQ(run({{"nome", "EQUALS(02/01/2025)"}, {"orderBy", "nome"}}, 3), "NOME = '01/02/2025' ORDER BY NOME ");
  TFieldTypes::Replace({{"PESSOA.NOME", "String"}});
  EXPECT_EQ(run({{"nome", "GREATER_DATE_EQUALS(02/01/2025)"}}, 3), "NOME >= '02/01/2025'");
  TFieldTypes::Replace({});
}

// Every word that takes a date reads the day first on such a field (the
// engine would read a text operand month first).
TEST(GetFilter, DateWordsOnATextFieldOverADateColumnReadTheDayFirst) {
  TFieldTypes::Replace({{"PESSOA.NOME", "TDateTime"}});
  const std::pair<const char*, const char*> cases[] = {
      {"LESS_EQUALS_DATE_NULL(02/01/2025)", "((NOME IS NULL) OR (NOME <= '01/02/2025'))"},
      {"LESS_EQUALS_DATE(02/01/2025)", "NOME <= '01/02/2025'"},
      {"LESS_DATE(02/01/2025)", "NOME < '01/02/2025'"},
      {"GREATER_DATE_NULL(02/01/2025)", "((NOME IS NULL) OR (NOME > '01/02/2025'))"},
      {"GREATER_DATE_EQUALS(2025-01-02)", "NOME >= '01/02/2025'"},
      {"GREATER_DATE(02/01/2025)", "NOME > '01/02/2025'"},
      {"DATE_TIME(02/01/2025 03:04:05)", "NOME ='01/02/2025'"},
      {"DATE(02.01.2025)", "NOME ='01/02/2025'"},
      {"NOT_EQUALS('02/01/2025')", "NOME <> '01/02/2025'"},
      {"02/01/2025", "NOME='01/02/2025'"},
      {"GREATER_DATE_EQUALS(02/01/2025),LESS_DATE(03/01/2025)", "((NOME >= '01/02/2025') AND (NOME < '01/03/2025'))"},
  };
  for (const auto& [value, expected] : cases)
    for (int v : {2, 3}) EXPECT_EQ(run({{"nome", value}}, v), expected) << value << " v" << v;
  TFieldTypes::Replace({});
}

TEST(GetFilter, NothingToFilter) {
  EXPECT_EQ(getFilter(TPessoaModel::classInfo(), nullptr, true, 3), "");
  EXPECT_EQ(run({}, 3), "");
  // A request copy enumerates its lower-case keys.
  TRequestValue copy{{"orderby", "codigo"}, {"codigo", "2"}};
  const TQueryFilter f(copy);
  EXPECT_EQ(getFilter(TPessoaModel::classInfo(), &f, true, 3), "( CODIGO IN ('2')) ORDER BY CODIGO ");
  EXPECT_EQ(getFilter(TPessoaModel::classInfo(), &f, false, 3), "( CODIGO IN ('2'))");
}

TEST(MakeFilter, ConnectorAndCollate) {
  EXPECT_EQ(MakeFilter("IL.CDLOTE", "5", true, false, true, 3), " AND ( IL.CDLOTE IN ('5'))");
  EXPECT_EQ(MakeFilter("IL.CDLOTE", "", true, false, true, 3), "");
  EXPECT_EQ(MakeFilter("N", "EQUALS('a collate pt_br')", true, false, false, 3), "N  ='a '");
  EXPECT_EQ(SplitFilterExpressions("a,'b,c',(d,e), ,f"), (std::vector<std::string>{"a", "'b,c'", "(d,e)", "f"}));
  EXPECT_TRUE(IsFilterExpression("number_in(1)"));
  EXPECT_FALSE(IsFilterExpression("1;2"));
  web::QueryParams q;
  q.add("codigo", "3");
  EXPECT_EQ(MakeFilterFromField(TQueryFilter(q), "codigo", "P.CODIGO", true, false), "( P.CODIGO IN ('3'))");
  EXPECT_EQ(MakeFilterFromField(TQueryFilter(q), "CODIGO", "P.CODIGO", true, false), "");
}

}  // namespace
