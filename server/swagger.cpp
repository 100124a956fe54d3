/*
 * Collects descriptions of routes and schemas and renders them as an OpenAPI 3 document. The
 * chained Operation methods fill a plain value with no locking; Document::add then takes it over
 * under the mutex that guards the shared state. Each change that affects the rendered document
 * drops the cached text, and the next text() call builds it again through buildLocked. Model
 * classes come in through modelSchema, which points to nested classes by name, so those must be
 * registered too; addModelSchema does both.
 */
#include "platform/core/ascii.h"
#include "server/swagger.h"

#include <algorithm>

#include "foundation/models/model_info.h"

namespace ov::swagger {

// Header and query parameters are optional strings by construction. The returned reference allows
// chaining on the same operation.
Operation& Operation::header(std::string name, std::string desc, std::optional<std::string> defaultValue) {
  parameters.push_back({std::move(name), "header", std::move(desc), false, "string", std::move(defaultValue)});
  return *this;
}

Operation& Operation::query(std::string name, std::string desc, std::optional<std::string> defaultValue) {
  parameters.push_back({std::move(name), "query", std::move(desc), false, "string", std::move(defaultValue)});
  return *this;
}

Operation& Operation::path(std::string name, std::string desc, std::string type) {
  parameters.push_back({std::move(name), "path", std::move(desc), true, std::move(type), std::nullopt});
  return *this;
}

Operation& Operation::body(std::string name, Json example) {
  bodies.push_back({std::move(name), std::move(example)});
  return *this;
}

// A null example and an empty schema together mean an answer without content, such as a bare 204.
Operation& Operation::response(int status, std::string desc, Json example, std::string schema) {
  responses.push_back({status, std::move(desc), std::move(example), std::move(schema)});
  return *this;
}

// A function-local static is built on first use, so controllers may register from any point of
// start-up without depending on the initialization order of other units.
Document& Document::global() {
  static Document doc;
  return doc;
}

// Splits on slashes and puts one in front of each non-empty segment, so "a//b/:id/" gives
// "/a/b/{id}". A lone ":" has no name to put in braces and stays literal. A route with no segments
// gives "/".
std::string Document::openApiPath(std::string_view route) {
  std::string out;
  size_t i = 0;
  while (i < route.size()) {
    while (i < route.size() && route[i] == '/') ++i;
    size_t j = i;
    while (j < route.size() && route[j] != '/') ++j;
    if (j > i) {
      std::string_view seg = route.substr(i, j - i);
      out += '/';
      if (seg.size() > 1 && seg[0] == ':')
        out.append("{").append(seg.substr(1)).append("}");
      else
        out += seg;
    }
    i = j;
  }
  return out.empty() ? "/" : out;
}

void Document::add(std::string_view route, Operation op) {
  // Upper case makes "get" and "GET" the same operation in the search below.
  std::transform(op.method.begin(), op.method.end(), op.method.begin(), ::toupper);
  const std::string path = openApiPath(route);
  std::lock_guard lock(mutex_);
  // Dropped under the same lock as the change, so text() can't hand out a rendering older than the
  // data.
  text_.reset();
  // Compared in the converted form, so "a/:id" and "/a/:id/" share one entry. A linear search over
  // a vector keeps the order of registration, which a map sorted by path would lose.
  auto entry = std::find_if(paths_.begin(), paths_.end(), [&](const PathEntry& e) { return e.path == path; });
  if (entry == paths_.end()) {
    paths_.push_back({path, {}});
    entry = std::prev(paths_.end());
  }
  for (auto& existing : entry->operations)
    if (existing.method == op.method) {
      // Replaced in place, so the operation keeps its position on the path.
      existing = std::move(op);
      return;
    }
  entry->operations.push_back(std::move(op));
}

// A name already present keeps its position and takes the new schema, so registering a model
// again, as happens when several models nest it, adds no duplicate.
void Document::addSchema(std::string name, Json schema) {
  std::lock_guard lock(mutex_);
  text_.reset();
  for (auto& [n, s] : schemas_)
    if (n == name) {
      s = std::move(schema);
      return;
    }
  schemas_.emplace_back(std::move(name), std::move(schema));
}

// Takes no lock itself: addSchema locks on each call, and the mutex is not recursive, so holding
// it here would deadlock. Another thread may therefore see the outer schema before its nested
// ones.
std::string Document::addModelSchema(const TModelInfo& model) {
  addSchema(model.className, modelSchema(model));
  for (const auto& ref : model.fields)
    if (ref.field->nestedInfo) addModelSchema(ref.field->nestedInfo());
  return model.className;
}

// The cached text stays, because this mode is no part of the rendered document.
void Document::setDocExpansion(std::string mode) {
  std::lock_guard lock(mutex_);
  docExpansion_ = std::move(mode);
}

std::string Document::docExpansion() const {
  std::lock_guard lock(mutex_);
  return docExpansion_;
}

void Document::setInfo(std::string title, std::string version) {
  std::lock_guard lock(mutex_);
  text_.reset();
  title_ = std::move(title);
  // An empty version falls back to "1.0", the same as the member's initial value.
  version_ = version.empty() ? "1.0" : std::move(version);
}

bool Document::empty() const {
  std::lock_guard lock(mutex_);
  return paths_.empty();
}

// Title and version set by setInfo survive; the expansion mode returns to its default.
void Document::clear() {
  std::lock_guard lock(mutex_);
  paths_.clear();
  schemas_.clear();
  docExpansion_ = "list";
  text_.reset();
}

namespace {

// The name is not checked against the registered schemas; a reference to an unregistered one leads
// nowhere.
Json schemaRef(const std::string& name) { return Json{{"$ref", "#/components/schemas/" + name}}; }

Json parameterJson(const Parameter& p) {
  Json j;
  j["name"] = p.name;
  j["in"] = p.in;
  j["description"] = p.description;
  // OpenAPI demands that path parameters be required, so this holds even for a Parameter filled in
  // by hand with the flag left false.
  j["required"] = p.required || p.in == "path";
  Json schema{{"type", p.type}};
  if (p.defaultValue) schema["default"] = *p.defaultValue;
  j["schema"] = std::move(schema);
  return j;
}

Json operationJson(const Operation& op) {
  Json j;
  if (!op.tag.empty()) j["tags"] = Json::array({op.tag});
  j["summary"] = op.summary;
  if (!op.description.empty()) j["description"] = op.description;
  if (!op.parameters.empty()) {
    Json params = Json::array();
    for (const auto& p : op.parameters) params.push_back(parameterJson(p));
    j["parameters"] = std::move(params);
  }
  if (!op.bodies.empty()) {
    Json media{{"schema", op.bodySchema.empty() ? Json{{"type", "object"}} : schemaRef(op.bodySchema)}};
    // OpenAPI has two exclusive forms: "example" holds one bare value, "examples" a map by name. A
    // single body uses the first and its name is not shown; with two or more the names are the
    // keys, so they have to differ or the later one replaces the earlier.
    if (op.bodies.size() == 1) {
      media["example"] = op.bodies.front().value;
    } else {
      Json examples = Json::object();
      for (const auto& b : op.bodies) examples[b.name] = Json{{"summary", b.name}, {"value", b.value}};
      media["examples"] = std::move(examples);
    }
    j["requestBody"] = Json{{"required", op.bodyRequired}, {"content", Json{{"application/json", media}}}};
  }
  Json responses = Json::object();
  for (const auto& r : op.responses) {
    Json resp{{"description", r.description}};
    // Either one is enough for a content entry: a schema without an example is still shown, and an
    // example without a schema is described as a plain object.
    if (!r.example.is_null() || !r.schema.empty()) {
      Json media{{"schema", r.schema.empty() ? Json{{"type", "object"}} : schemaRef(r.schema)}};
      if (!r.example.is_null()) media["example"] = r.example;
      resp["content"] = Json{{"application/json", std::move(media)}};
    }
    // OpenAPI keys answers by the status as text, "200" for 200. Describing the same status twice
    // keeps only the later one.
    responses[std::to_string(r.status)] = std::move(resp);
  }
  // A description with no answer listed still has to name one.
  if (responses.empty()) responses["default"] = Json{{"description", "response"}};
  j["responses"] = std::move(responses);
  return j;
}

}  // namespace

// The caller must hold mutex_. It is not taken here because toJson and text already own it, and
// text also needs it for the cache.
Json Document::buildLocked() const {
  Json doc;
  doc["openapi"] = "3.0.3";
  doc["info"] = Json{{"title", title_}, {"version", version_}};
  // No "servers": the operations are on the server that serves the document.
  Json tags = Json::array();
  std::vector<std::string> seen;
  Json paths = Json::object();
  for (const auto& entry : paths_) {
    Json item = Json::object();
    for (const auto& op : entry.operations) {
      // OpenAPI names methods in lower case as path item keys, while add stores them in upper
      // case.
      item[lowerAscii(op.method)] = operationJson(op);
      // Each tag is listed once, in order of first use; operations without a tag add nothing.
      if (!op.tag.empty() && std::find(seen.begin(), seen.end(), op.tag) == seen.end()) {
        seen.push_back(op.tag);
        tags.push_back(Json{{"name", op.tag}});
      }
    }
    paths[entry.path] = std::move(item);
  }
  doc["tags"] = std::move(tags);
  doc["paths"] = std::move(paths);
  Json schemas = Json::object();
  for (const auto& [name, schema] : schemas_) schemas[name] = schema;
  doc["components"] = Json{{"schemas", std::move(schemas)}};
  return doc;
}

Json Document::toJson() const {
  std::lock_guard lock(mutex_);
  return buildLocked();
}

std::string Document::text() const {
  std::lock_guard lock(mutex_);
  // Built at most once between changes. Invalid UTF-8 in a description is replaced by the Unicode
  // replacement character; the default handler would throw and leave no document at all. The
  // answer is a copy, so it stays valid after the lock is released and the cache dropped.
  if (!text_) text_ = buildLocked().dump(-1, ' ', false, Json::error_handler_t::replace);
  return *text_;
}

// Works from the declared fields alone and touches no Document, so it needs no lock. For example,
// an Int64 field that is required becomes an "integer" property of format "int64" and its JSON
// name joins "required".
Json modelSchema(const TModelInfo& model) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& ref : model.fields) {
    const TFieldInfo& f = *ref.field;
    Json p;
    switch (f.storage) {
      case TFieldStorage::Int32: p = Json{{"type", "integer"}, {"format", "int32"}}; break;
      case TFieldStorage::Int64: p = Json{{"type", "integer"}, {"format", "int64"}}; break;
      case TFieldStorage::Double: p = Json{{"type", "number"}}; break;
      case TFieldStorage::DateTime: p = Json{{"type", "string"}, {"format", "date-time"}}; break;
      case TFieldStorage::String: p = Json{{"type", "string"}}; break;
      case TFieldStorage::Bool: p = Json{{"type", "boolean"}}; break;
      case TFieldStorage::Json: p = Json::object(); break;  // any JSON value
      // Object and ObjectArray fields must have nestedInfo set, as it is called here without a
      // test. Only the class name is used, so the nested schema is not expanded in place.
      case TFieldStorage::Object: p = schemaRef(f.nestedInfo().className); break;
      case TFieldStorage::ObjectArray:
        p = Json{{"type", "array"}, {"items", schemaRef(f.nestedInfo().className)}};
        break;
    }
    properties[f.jsonName] = std::move(p);
    if (f.hasProps && f.props.FRequired) required.push_back(f.jsonName);
  }
  Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  // Left out when empty, because OpenAPI 3.0 does not allow an empty "required" list.
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

}  // namespace ov::swagger
