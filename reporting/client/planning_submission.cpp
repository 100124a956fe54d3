/*
 * Holds the steps of the planning submissions that do not depend on the model's type: shaping the
 * outgoing call and describing the route in the Swagger document. The header's templates hand
 * outbound the finished JSON; it lets prune cut the body and picks the end point by the request's
 * path, then writes the text. registerSwaggerEnvio works apart from sending and fills the one
 * global document.
 */
#include "reporting/client/planning_submission.h"

#include <functional>
#include <set>

#include "server/swagger.h"

namespace ov::planning_detail {

namespace {

constexpr const char* kAnswerListSchema = "TModelList_TEsfingeRetorno";

// The documented path's last segment once "/enviar/{{codigoUG}}" is taken off.
std::string tagOf(std::string APath) {
  const std::string tail = "/enviar/{{codigoUG}}";
  if (APath.size() >= tail.size() && APath.compare(APath.size() - tail.size(), tail.size(), tail) == 0)
    APath.erase(APath.size() - tail.size());
  // A path ending in "/metasfisicasrealizadas/enviar/{{codigoUG}}" gives "metasfisicasrealizadas".
  // Without any slash, npos + 1 wraps to 0 and the whole text is the tag.
  return APath.substr(APath.rfind('/') + 1);
}

Json answerListSchema() {
  return Json{{"type", "object"},
              {"properties",
               {{"paginacao", {{"type", "object"}, {"nullable", true}}},
                {"modelArray",
                 {{"type", "array"}, {"items", {{"$ref", "#/components/schemas/TEsfingeRetorno"}}}}}}}};
}

}  // namespace

std::string fileNamePart(const std::string& ANome) {
  // "C:\docs\lei.pdf" gives "lei.pdf", while "docs/lei.pdf" stays whole; a name that ends in a
  // separator gives an empty text.
  const auto cut = ANome.find_last_of("\\:");
  return cut == std::string::npos ? ANome : ANome.substr(cut + 1);
}

void prune(Json& ARoot, const std::vector<std::string>& ARootMembers, const std::string& AList,
           const std::vector<std::string>& AEntryMembers) {
  // Erasing by key throws on a JSON value that is not an object, hence this check and the one on
  // each entry.
  if (!ARoot.is_object()) return;
  // An absent member is passed over silently, so a misspelt name here raises no error.
  for (const auto& m : ARootMembers) ARoot.erase(m);
  if (AList.empty()) return;
  auto list = ARoot.find(AList);
  if (list == ARoot.end() || !list->is_array()) return;
  for (auto& entry : *list)
    if (entry.is_object())
      for (const auto& m : AEntryMembers) entry.erase(m);
}

TRecSendRequest outbound(Json ABody, RequestRef ARequest, bool APathRules, const std::string& AEndPoint,
                         const std::string& AEndPointV3, const std::vector<std::string>& APruneRoot,
                         const std::string& APruneList, const std::vector<std::string>& APruneEntry) {
  TRecSendRequest p;
  p.TipoRequisicao = TTipoRequisicao::trPost;
  p.EndPoint = AEndPoint;
  if (APathRules && ARequest.live()) {
    const std::string& path = ARequest.live()->path;
    // Works on the by-value ABody, so the caller's model keeps the members that leave the JSON.
    if (path.find("/v2/") != std::string::npos) prune(ABody, APruneRoot, APruneList, APruneEntry);
    if (path.find("/v3/") != std::string::npos) p.EndPoint = AEndPointV3;
  }
  // Compact text with everything beyond ASCII escaped; invalid UTF-8 becomes the replacement
  // character instead of raising an exception.
  p.Body = ABody.dump(-1, ' ', true, Json::error_handler_t::replace);
  return p;
}

void logFailure(const std::string& ATag, const std::string& AMessage) {
  TLibFunctions::PrintLogs(Tlogs{ATag, AMessage}, ServerConfig().ShowLogs);
}

void registerSwaggerEnvio(const std::string& ADocumentedPath, const std::string& ABodyName,
                          const std::vector<const TModelInfo*>& ASchemas, bool AAnswerSchemas,
                          const TModelInfo& ARoot, const Json& AEmptyRoot) {
  auto& doc = swagger::Document::global();
  doc.setDocExpansion("list");
  std::set<std::string> named;
  auto add = [&](const TModelInfo& info) {
    doc.addSchema(info.className, swagger::modelSchema(info));
    named.insert(info.className);
  };
  for (const TModelInfo* info : ASchemas) add(*info);
  if (AAnswerSchemas) {
    add(TRestricoesCONs::classInfo());
    add(TEsfingeRetorno::classInfo());
    doc.addSchema(kAnswerListSchema, answerListSchema());
  }
  // The classes the listed ones refer to, so that every reference resolves.
  std::function<void(const TModelInfo&)> referenced = [&](const TModelInfo& info) {
    for (const auto& ref : info.fields) {
      if (!ref.field->nestedInfo) continue;
      const TModelInfo& nested = ref.field->nestedInfo();
      // Each class is named before its own fields are walked, so classes that refer to each other
      // cannot recurse forever.
      if (named.count(nested.className)) continue;
      add(nested);
      referenced(nested);
    }
  };
  // Listed classes are already named and skipped as nested ones, so each needs its own walk here.
  for (const TModelInfo* info : ASchemas) referenced(*info);

  swagger::Operation post("POST", tagOf(ADocumentedPath));
  post.summary = "Envio";
  post.path("codigoUG", "Código da unidade Gesttora");
  post.body(ABodyName, AEmptyRoot);
  post.bodyRequired = true;
  post.bodySchema = ARoot.className;

  // One answer with one restriction, so that the example shows the nested shape and not empty
  // lists.
  TModelList<TEsfingeRetorno> example;
  example.FModelArray.push_back(std::make_unique<TEsfingeRetorno>());
  example.FModelArray.back()->FRestricoesCONs.emplace_back();
  TReturnError errors = TReturnError::New();
  errors.add(nullptr, "", "Especificação do erro");
  post.response(200, "successful operation", TReturnDefault::getReturn(RequestRef(), true, &example));
  post.response(400, "fail operation", TReturnDefault::getReturn(false, errors.error(), "Falha ao Atualizar o registro"));
  doc.add(ADocumentedPath, std::move(post));
}

}  // namespace ov::planning_detail
