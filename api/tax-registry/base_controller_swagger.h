#pragma once
// The API documentation of the generic controller's three routes (GET, POST
// and DELETE on the controller's base path): the listing with its paging
// headers, column projection, ordering and one filter per documented field;
// the save with its single and multiple example bodies; the delete with one
// parameter per key field; and the example answers.
//
// Each concrete controller registers it once at start-up, whatever the
// useSwagger option says:
//
//   generic_routes_doc::registerSwagger<TKovXArrayListClass, TKovXModelClass>(TKovXControllerClass::getBasePath());
//
// A controller that documents more passes its two hooks: the first adds to
// the GET operation (headers, parameters), the second describes further
// paths after the three routes.
#include <functional>
#include <memory>
#include <string>

#include "foundation/answers/return_envelope.h"
#include "foundation/models/model_base.h"
#include "foundation/models/reflection.h"
#include "foundation/requests/request_ref.h"
#include "server/swagger.h"

namespace ov::generic_routes_doc {

using GetHook = std::function<void(swagger::Operation& AGetMethod)>;
using PathHook = std::function<void()>;

// The description of the listing: the filter language, line by line.
std::string SwaggerDescriptionQueryList();

// One query parameter per field that the kind selects, named by the field's
// JSON name, with an empty description. kfSWagProp takes every documented
// field (every field with table-mapping properties) that is no secret.
void SwaggerPupulateQueryFilter(swagger::Operation& APathMethod, const TModelBase& AModel, TKindFileds AKindFields);

// The three operations on ABasePath (tag: its last segment) and the model's
// schema. `listExample` is the success answer of a list holding one empty
// model, `singleExample` the empty model itself.
void documentGenericRoutes(const std::string& ABasePath, const TModelBase& AModel, const Json& listExample,
                           const Json& singleExample, const GetHook& SwagCustomHeaderGet = {},
                           const PathHook& SwaggerPathMehotd = {},
                           swagger::Document& doc = swagger::Document::global());

template <class TArrayList, class TModel>
void registerSwagger(const std::string& ABasePath, const GetHook& SwagCustomHeaderGet = {},
                     const PathHook& SwaggerPathMehotd = {}, swagger::Document& doc = swagger::Document::global()) {
  TArrayList list;
  list.FModelArray.push_back(std::make_unique<TModel>());
  const Json listExample = TReturnDefault::getReturn(RequestRef(), true, &list);
  const TModel empty;
  const Json singleExample = TLibRtti::castObjectToJson(empty, false);
  documentGenericRoutes(ABasePath, empty, listExample, singleExample, SwagCustomHeaderGet, SwaggerPathMehotd, doc);
}

}  // namespace ov::generic_routes_doc
