#pragma once
// The procedure the four budget-planning submissions share. A submission is
// a value set (TPlanningValues), a model tree and its Totalizar; the steps
// are written once here:
//
//   route handler  body -> root object ("no object" text when the body is
//                  empty or not JSON) -> planningSend -> 200 with the
//                  service's answer item, or 400 with the submission's
//                  failure text and the message as data
//   planningSend   documents read from the repository folder into
//                  "arquivo" (Base64) with "nomeArquivo" cut to its last
//                  part -> Totalizar -> JSON -> on a live request: pruning
//                  of the members the service's version 2 does not take
//                  ("/v2/" in the path) and the version-3 end point ("/v3/")
//                  -> the authenticated send, which records the accepted
//                  submission
//
// Lists hold their entries by pointer; an absent entry is counted, sent as
// null and passed over by sums, documents and pruning.
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/logging/logs.h"
#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "platform/core/json_limits.h"
#include "platform/web/middlewares.h"
#include "reporting/client/esfinge_config.h"
#include "server/horse.h"

namespace ov {

template <class T>
using TPlanningList = std::vector<std::unique_ptr<T>>;

// The list operations of a list field, named after the list:
// add<name>() appends a new entry and answers it, add<name>(entry) appends
// the given one (the holder owns it) and answers its index,
// add<name>Index() appends a new entry and answers its index, qtd<name>()
// counts the entries, absent ones included.
#define OV_PLANNING_LIST_OPS(name, Item, member)                               \
  Item* add##name() {                                                          \
    member.push_back(std::make_unique<Item>());                                \
    return member.back().get();                                                \
  }                                                                            \
  int add##name(std::unique_ptr<Item> AItem) {                                 \
    member.push_back(std::move(AItem));                                        \
    return static_cast<int>(member.size()) - 1;                                \
  }                                                                            \
  int add##name##Index() {                                                     \
    member.push_back(std::make_unique<Item>());                                \
    return static_cast<int>(member.size()) - 1;                                \
  }                                                                            \
  int qtd##name() const { return static_cast<int>(member.size()); }

// What one planning submission is made of.
template <class TRoot>
struct TPlanningValues {
  std::string route;  // under "api/v2/ombrial/esfinge"
  std::string endPoint;
  std::string endPointV3;
  std::string noModelText;   // Send without a model
  std::string noObjectText;  // a body that gives no object
  // Reads the documents of the tree (nullptr: a submission without documents).
  void (*encodeDocuments)(TRoot&) = nullptr;
  // The failure a document failure becomes (nullptr: it passes unchanged).
  std::string (*documentFailure)(const TRoot&) = nullptr;
  // Off: the JSON goes out as written, whatever the request's path.
  bool pathRules = true;
  std::vector<std::string> pruneRoot;
  std::string pruneList;
  std::vector<std::string> pruneEntry;
  std::string sendTag;
  std::string doSendTag;
  std::string failureText;
  // Documentation: the documented path (never served), the request body's
  // name and the schemas in their order.
  std::string documentedPath;
  std::string bodyName;
  std::vector<const TModelInfo*> schemas;
  bool answerSchemas = true;  // TRestricoesCONs, TEsfingeRetorno and its list after them
};

namespace planning_detail {

// "nomeArquivo" cut after its last backslash or colon ("/" stays).
std::string fileNamePart(const std::string& ANome);

// Entries whose "arquivo" is empty get the named file's Base64 and the
// name's last part; filled and absent entries stay as they are.
template <class TDoc>
void encodeDocuments(TPlanningList<TDoc>& ADocumentos) {
  for (auto& d : ADocumentos) {
    if (!d || !d->Farquivo.empty()) continue;
    d->Farquivo = TEsfingeConfigControllerClass::FileToBase64(d->FnomeArquivo);
    d->FnomeArquivo = fileNamePart(d->FnomeArquivo);
  }
}

// Removes the listed members from the root and from every entry of the
// listed list that is an object.
void prune(Json& ARoot, const std::vector<std::string>& ARootMembers, const std::string& AList,
           const std::vector<std::string>& AEntryMembers);

// The outbound call for a tree's JSON: pruning and version-3 end point by
// the live request's path (a request copy takes neither).
TRecSendRequest outbound(Json ABody, RequestRef ARequest, bool APathRules, const std::string& AEndPoint,
                         const std::string& AEndPointV3, const std::vector<std::string>& APruneRoot,
                         const std::string& APruneList, const std::vector<std::string>& APruneEntry);

void logFailure(const std::string& ATag, const std::string& AMessage);

// The tree as JSON, NULL sentinel as null; plain classes as well as models.
template <class TRoot>
Json marshal(const TRoot& ARoot) {
  if constexpr (std::is_base_of_v<TModelBase, TRoot>) {
    return TLibRtti::castObjectToJson(ARoot, true);
  } else {
    Json j = TLibRtti::objectToJson(TRoot::classInfo(), &ARoot);
    TReturnDefault::sentinelToNull(j);
    return j;
  }
}

// A tree from the request's body: nothing for a body that is no JSON (a
// discarded value); a value that is not an object raises the conversion's
// message.
template <class TRoot>
std::unique_ptr<TRoot> fromJson(const Json& ABody) {
  if constexpr (std::is_base_of_v<TModelBase, TRoot>) {
    return TLibRtti::CreateFromJson<TRoot>(ABody);
  } else {
    if (ABody.is_discarded()) return nullptr;
    auto root = std::make_unique<TRoot>();
    TLibRtti::unmarshal(TRoot::classInfo(), root.get(), ABody);
    return root;
  }
}
// The same from the body's text.
template <class TRoot>
std::unique_ptr<TRoot> fromBody(const std::string& ABody) {
  return fromJson<TRoot>(parseJsonLimited(ABody));
}

// The documentation entry of a submission.
void registerSwaggerEnvio(const std::string& ADocumentedPath, const std::string& ABodyName,
                          const std::vector<const TModelInfo*>& ASchemas, bool AAnswerSchemas,
                          const TModelInfo& ARoot, const Json& AEmptyRoot);

}  // namespace planning_detail

// The outbound call of a submission: documents, counters, JSON, path rules.
// Changes AModel (documents, counters); the caller keeps it.
template <class TRoot>
TRecSendRequest planningRequest(const TPlanningValues<TRoot>& v, RequestRef ARequest, TRoot* AModel) {
  if (!AModel) throw std::runtime_error(v.noModelText);
  if (v.encodeDocuments) {
    try {
      v.encodeDocuments(*AModel);
    } catch (const std::exception&) {
      if (!v.documentFailure) throw;
      throw std::runtime_error(v.documentFailure(*AModel));
    }
  }
  AModel->Totalizar();
  return planning_detail::outbound(planning_detail::marshal(*AModel), ARequest, v.pathRules, v.endPoint,
                                   v.endPointV3, v.pruneRoot, v.pruneList, v.pruneEntry);
}

// The submission: its call through the authenticated sending, which records
// the accepted submission.
template <class TRoot>
std::unique_ptr<TModelList<TEsfingeRetorno>> planningSend(const TPlanningValues<TRoot>& v, RequestRef ARequest,
                                                          TRoot* AModel) {
  try {
    return TEsfingeConfigControllerClass::send(ARequest, planningRequest(v, ARequest, AModel), true);
  } catch (const std::exception& e) {
    planning_detail::logFailure(v.sendTag, e.what());
    throw;
  }
}

// The route handler.
template <class TRoot>
void planningDoSend(const TPlanningValues<TRoot>& v, web::Request& req, web::Response& res) {
  try {
    const std::unique_ptr<TRoot> root = planning_detail::fromJson<TRoot>(web::jsonBodyOf(req));
    if (!root) throw std::runtime_error(v.noObjectText);
    const auto list = planningSend(v, RequestRef(req), root.get());
    esfinge_detail::answerList(req, res, *list);
  } catch (const std::exception& e) {
    esfinge_detail::answerFailure(res, v.doSendTag, e.what(), v.failureText);
  }
}

// A planning controller: Self gives its value set (`values()`); the route,
// its handler, the submission and the documentation entry come from here.
template <class Self, class TRoot>
class TPlanningController {
 public:
  using Root = TRoot;
  static void Registry() {
    Horse().group(TEsfingeConfigControllerClass::getBasePath()).post(Self::values().route, doSend);
  }
  static void doSend(web::Request& req, web::Response& res) { planningDoSend(Self::values(), req, res); }
  static std::unique_ptr<TModelList<TEsfingeRetorno>> Send(RequestRef ARequest, TRoot* AModel) {
    return planningSend(Self::values(), ARequest, AModel);
  }
  static void registerSwaggerEnvio() {
    const auto& v = Self::values();
    planning_detail::registerSwaggerEnvio(v.documentedPath, v.bodyName, v.schemas, v.answerSchemas,
                                          TRoot::classInfo(), planning_detail::marshal(TRoot()));
  }
};

}  // namespace ov
