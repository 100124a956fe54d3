#pragma once
// The query-string filter language: a request's query dictionary becomes the
// text of an SQL condition (without WHERE) plus an optional ORDER BY clause,
// for a model class mapped to a table. Examples on a text column NOME and an
// integer column CODIGO, Firebird 3:
//   nome=CONTAINING('silva')   NOME COLLATE PT_BR CONTAINING('silva')
//   codigo=1-9;*8              ( CODIGO BETWEEN 1 AND 9) AND  NOT CODIGO IN ('8')
//   orderBy=nome desc,codigo   1=1 ORDER BY NOME COLLATE PT_BR  desc,CODIGO
// The text is pasted into statements, so every operand is checked: numeric
// operands must be numbers, text operands one well-formed quoted literal or
// plain text (always re-quoted), dates must convert, custom columns must be
// real columns and order directions ASC/DESC [NULLS FIRST|LAST]. Anything else
// raises "Parâmetros inválidos".
#include <string>
#include <string_view>
#include <vector>

#include "foundation/models/model_info.h"
#include "foundation/models/query_filter.h"

namespace ov::TLibFunctionsDatabase {

// The message of every refusal.
inline constexpr std::string_view kInvalidParameters = "Parâmetros inválidos";

// The Firebird major version of the configured database.
int FirebirdVersion();

// Conditions joined with " and " and, with AsetOrder, the ORDER BY clause of
// "orderBy"/"orderby" ("1=1" first when there is no condition). Empty text
// when there is nothing.
std::string getFilter(const TModelInfo& Aclass, const TQueryFilter* Aquery, bool AsetOrder);
std::string getFilter(const TModelInfo& Aclass, const TQueryFilter* Aquery, bool AsetOrder, int version);
template <class T>
std::string getFilter(const TQueryFilter* Aquery, bool AsetOrder) {
  return getFilter(T::classInfo(), Aquery, AsetOrder);
}

// Whether getFilter on this query reads the database's column types (a
// condition or an order on a text field, a custom column) while they are
// not loaded yet: a caller asks before it holds a connection, so that the
// wait for them holds none.
bool FilterNeedsFieldTypes(const TModelInfo& Aclass, const TQueryFilter* Aquery);

// One condition on the column expression AField (trusted: a column of the
// model or a qualified column written by the caller) from a filter value.
std::string MakeFilter(std::string_view AField, std::string_view AContent, bool AWithOutCollate,
                       bool AFieldIsdate, bool AAddAnd);
std::string MakeFilter(std::string_view AField, std::string_view AContent, bool AWithOutCollate,
                       bool AFieldIsdate, bool AAddAnd, int version);
// " ORDER BY ..." or empty text; AWithOutCollate is not used (decided per item).
std::string MakeOrder(const TModelInfo& Aclass, std::string_view AContent, bool AWithOutCollate = false);
std::string MakeOrder(const TModelInfo& Aclass, std::string_view AContent, bool AWithOutCollate, int version);
// MakeFilter on AAlias when Aquery holds the key AField (exact case).
std::string MakeFilterFromField(const TQueryFilter& Aquery, std::string_view AField, std::string_view AAlias,
                                bool AWithOutCollate, bool AFieldIsdate);
// Comma parts outside quotes and parentheses, trimmed, empty ones dropped.
std::vector<std::string> SplitFilterExpressions(std::string_view AContent);
bool IsFilterExpression(std::string_view AContent);
// Always empty.
std::string getFieldsName(const TModelInfo& Aclass);

}  // namespace ov::TLibFunctionsDatabase
