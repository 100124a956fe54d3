#include "api/tax-registry/base_controller.h"

#include <cxxabi.h>

#include <cstdlib>

#include "foundation/logging/redact.h"
#include "foundation/text/sql_literals.h"

namespace ov::base_controller_detail {

std::string className(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  std::free(demangled);
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

namespace {

// A field holds a secret when it is declared write-only or its JSON name or
// its column says so.
bool isSecretField(const TFieldInfo& f) {
  return f.writeOnly || isSensitiveName(f.jsonName) || isSensitiveName(f.column);
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  if (what.empty()) return;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

std::string maskSecrets(std::string text, const TModelBase* model) {
  if (!model) return text;
  const TModelInfo& info = model->modelInfo();
  for (const TFieldRef& ref : info.fields) {
    const TFieldInfo& f = *ref.field;
    if (f.storage != TFieldStorage::String || !isSecretField(f)) continue;
    const std::string& value = *static_cast<const std::string*>(info.fieldPtr(model->modelSelf(), ref));
    if (TLibFunctions::TrimView(value).empty()) continue;
    // The literal exactly as the save statement carries it, and the plain
    // value wherever a message repeats it (not values so short that they
    // would mask ordinary words).
    replaceAll(text, TLibFunctions::StringToFBValue(value, ""), "'***'");
    if (value.size() >= 4) replaceAll(text, value, "***");
  }
  return text;
}

void commitOrThrow(IConnection& conn) {
  if (!conn.CommitTransaction()) throw std::runtime_error(kFalhaCommit);
}

void rollBack(const IConnectionPtr& conn) {
  if (conn) conn->RollBackTransaction();
}

void sendJson(web::Response& res, int status, const Json& body) { res.sendJson(body, status); }

std::string itemText(int n) { return Json{{"item", n}}.dump(); }

void answerOverBudget(web::Response& res) {
  res.headers.set("Retry-After", "5");
  sendJson(res, 503,
           TReturnDefault::getReturn(
               false, "", "O servidor está enviando dados demais neste momento. Tente novamente em instantes."));
}

}  // namespace ov::base_controller_detail
