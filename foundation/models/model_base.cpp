/*
 * Builds the SELECT, save and DELETE text for a model and collects field errors as a JSON array
 * kept as text. Table and column names come from the model's metadata, while TLibRtti supplies the
 * fields and values of the object at hand. FQueryFilter shapes the SELECT, so it has to be filled
 * before getSelect runs. The statements are returned to the caller, not executed here.
 */
#include "foundation/models/model_base.h"

#include <stdexcept>

#include "foundation/logging/redact.h"
#include "foundation/models/filter_language.h"
#include "foundation/models/reflection.h"
#include "platform/core/concat.h"
#include "platform/core/json_limits.h"

namespace ov {

using TLibFunctions::TrimView;

// The methods of every model that may be called by name: the statements the
// generic data-access object builds.
const TModelInfo& modelBaseInfo() {
  static const TModelInfo info = [] {
    TModelInfo i;
    i.className = "TModelBase";
    i.qualifiedName = std::string(model_detail::qualifiedTypeName<TModelBase>());
    i.ownMethods = {model_detail::methodDecl<&TModelBase::getDDLSave>("getDDLSave"),
                    model_detail::methodDecl<&TModelBase::getDDLDelete>("getDDLDelete")};
    i.finish();
    return i;
  }();
  return info;
}

std::string TModelBase::getSelect(const std::string&) {
  const auto& info = modelInfo();
  std::string r = " SELECT ";
  r += info.selectColumns;
  r += " FROM ";
  r += info.tableName;
  r += "   ";  // the table text ("TABLE" + " " + alias + " ") and a blank
  appendQueryFilter(r, " WHERE ");
  return r;
}

// Adds nothing, not even the glue, when the filter yields no text, so the SELECT does not end in a
// bare WHERE. With an order but no condition, getFilter answers "1=1 ORDER BY ...", which is still
// valid after the glue.
void TModelBase::appendQueryFilter(std::string& ASql, std::string_view AGlue) const {
  if (FQueryFilter.empty()) return;
  const std::string f = TLibFunctionsDatabase::getFilter(modelInfo(), &FQueryFilter, true);
  if (f.empty()) return;
  ASql += AGlue;
  ASql += f;
}

std::string TModelBase::getDDLSave(const std::string& Amathing, const std::string&) {
  const TSQLData d = TLibRtti::getFieldsToSQL(*this, "", kfContainJson, true);
  if (TrimView(d.Fields).empty())
    throw std::runtime_error("Nenhum campo informado para gravação.");
  // One field listed here refuses the whole save instead of being left out of it silently.
  if (!d.withoutLiteral.empty())
    throw std::runtime_error("O campo " + d.withoutLiteral.front() + " não pode ser gravado.");
  const std::string keys = TLibRtti::getFieldsToSQL(*this, "", kfPK, false).Fields;
  std::string m = Amathing;
  // The matching columns come from the caller first, then from d.matching, and last from the
  // primary key.
  if (m.empty()) m = d.matching;
  if (m.empty()) m = keys;

  bool plainInsert = false;
  // A single matching column holding kNullSentinel counts as a key without a value, so a plain
  // INSERT without MATCHING is built. Text that is no integer is taken as 0 here. A list such as
  // "A,B" skips the test and keeps UPDATE OR INSERT.
  if (m.find(',') == std::string::npos) {
    const Value v = GetFieldValue(TrimView(m));
    int64_t n = 0;
    if (!TLibFunctions::TryParseInt64(v.asText(), n)) n = 0;
    plainInsert = n == kNullSentinel;
  }
  std::string r;
  // One allocation: a value of megabytes is copied once more, not twice.
  r.reserve(d.table.size() + d.Fields.size() + d.values.size() + m.size() + keys.size() + 128);
  if (!plainInsert) r += "   UPDATE OR ";
  r += " INSERT INTO ";
  r += d.table;
  r += " ( ";
  r += "     ";
  r += d.Fields;
  r += "   ) ";
  r += "   VALUES ( ";
  r += "     ";
  r += d.values;
  r += ") ";
  if (!plainInsert) {
    r += "   MATCHING ( ";
    r += "     ";
    r += m;
    r += "   ) ";
  }
  r += "   RETURNING ";
  r += "     ";
  r += keys;
  // Secrets the save keeps come back as stored, so the answer tells whether
  // one is set.
  for (const TFieldRef& kept : TLibRtti::KeptFields(*this)) {
    r += ", ";
    r += kept.field->column;
  }
  return r;
}

std::string TModelBase::getDDLDelete(const std::string& AWhere) {
  // The condition is appended as given, without its own WHERE; a blank one is refused before any
  // text is built.
  if (TrimView(AWhere).empty()) throw std::runtime_error("Informe um registro para exclusão.");
  return "DELETE  FROM " + modelInfo().tableName + "   WHERE " + AWhere;
}

Value TModelBase::GetFieldValue(std::string_view aFieldName) const {
  return TLibRtti::GetProperty(*this, aFieldName);
}

void TModelBase::SetFieldValue(std::string_view aFieldName, const Value& aValue) {
  TLibRtti::SetProperty(*this, aFieldName, aValue);
}

std::string TModelBase::ToJsonstring() const { return TLibRtti::castObjectToJsonString(*this, tcjJson); }

Json TModelBase::ToJson() const { return TLibRtti::castObjectToJson(*this, true); }

TTypeKind TModelBase::GetFieldType(std::string_view aFieldName) const {
  return TLibRtti::GetPropertyType(*this, aFieldName);
}

TTypeKind TModelBase::GetFieldTypeFromAtribute(std::string_view aJsonName) const {
  return TLibRtti::GetFieldPropertyFromAttribute(modelInfo(), aJsonName);
}

// ---------------------------------------------------------------- TReturnError

namespace {
// Text that is not a JSON array is reset to "[]" in the caller's string too, hence the non-const
// reference.
Json parseErrors(std::string& text) {
  Json a = parseJsonLimited(text);
  if (a.is_discarded() || !a.is_array()) {
    text = "[]";
    return Json::array();
  }
  return a;
}

}  // namespace

void TReturnError::add(const TModelBase* Amodel, std::string_view AField, std::string_view AMessage) {
  Json entry = Json::object();
  if (Amodel)
    entry["path"] = TLibRtti::GetAttributeFromFieldName(*Amodel, concat("F", AField));
  else
    entry["path"] = std::string(AField);
  // A message that is itself JSON is nested as a value, so {"a":1} becomes an object and not a
  // quoted string.
  Json msg = parseJsonLimited(AMessage);
  if (msg.is_discarded())
    // A failing save quotes its statement: one of megabytes must not travel
    // into the answer and the log whole.
    entry["message"] = cutSql(AMessage, kShownTextLimit);
  else
    entry["message"] = std::move(msg);
  if (Ferror.empty()) Ferror = "[]";
  Json a = parseErrors(Ferror);
  a.push_back(std::move(entry));
  // The replace handler substitutes invalid UTF-8, where the default handler would throw while an
  // error is being reported.
  Ferror = a.dump(-1, ' ', true, Json::error_handler_t::replace);
}

std::string TReturnError::error(TCastJson ACastJson) {
  if (Ferror.empty()) return "[]";
  const Json a = parseErrors(Ferror);
  return a.dump(-1, ' ', ACastJson == tcJson, Json::error_handler_t::replace);
}

int TReturnError::errorCount() {
  if (Ferror.empty()) return 0;
  return static_cast<int>(parseErrors(Ferror).size());
}

}  // namespace ov
