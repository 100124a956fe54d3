#pragma once
// The API documentation: controllers describe their routes once at start-up
// (paths, tags, operations with summaries and descriptions, header, path and
// query parameters with defaults, example bodies, responses) and the
// documentation pages (server/swagger_pages.h) serve the OpenAPI 3 document
// built from these descriptions. Descriptions are kept whatever the
// useSwagger option says; only the pages depend on it.
//
//   swagger::Operation get("GET", "kov_prefeitura");
//   get.summary = "Listagem";
//   get.header("WQ-Paginate", "usa paginacao", "true");
//   get.response(200, "successful operation", example);
//   swagger::Document::global().add("api/v2/ombrial/vorla/kov_prefeitura", std::move(get));
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/json.h"

namespace ov {
struct TModelInfo;
}

namespace ov::swagger {

struct Parameter {
  std::string name;
  std::string in;  // "header", "query" or "path"
  std::string description;
  bool required = false;
  std::string type = "string";  // JSON-schema type of the value
  std::optional<std::string> defaultValue;
};

// One named example of a request body.
struct BodyExample {
  std::string name;
  Json value;
};

struct ResponseDoc {
  int status = 200;
  std::string description;
  Json example;        // null: no example
  std::string schema;  // name of a registered schema; empty: any object
};

// One method on one path.
struct Operation {
  Operation() = default;
  Operation(std::string method, std::string tag) : method(std::move(method)), tag(std::move(tag)) {}

  std::string method;  // "GET", "POST", ...
  std::string tag;
  std::string summary;
  std::string description;
  std::vector<Parameter> parameters;
  std::vector<BodyExample> bodies;  // alternative request bodies
  bool bodyRequired = false;
  std::string bodySchema;  // name of a registered schema of the body; empty: any object
  std::vector<ResponseDoc> responses;

  Operation& header(std::string name, std::string description, std::optional<std::string> defaultValue = {});
  Operation& query(std::string name, std::string description, std::optional<std::string> defaultValue = {});
  // Path parameters are always required.
  Operation& path(std::string name, std::string description, std::string type = "string");
  Operation& body(std::string name, Json example);
  Operation& response(int status, std::string description, Json example = nullptr, std::string schema = {});
};

class Document {
 public:
  // The process-wide document the controllers register into.
  static Document& global();

  // Describes `op` on `path` (routes as registered: "a/b/:id" becomes
  // "/a/b/{id}"). A second description of the same method on the same path
  // replaces the first; paths keep the order of their first description.
  void add(std::string_view path, Operation op);
  // A named schema (JSON Schema object) under components/schemas.
  void addSchema(std::string name, Json schema);
  // The schema of a declared model class, registered under its class name.
  // Answers the name.
  std::string addModelSchema(const TModelInfo& model);
  // The page's initial expansion of operations: "list", "full" or "none".
  void setDocExpansion(std::string mode);
  std::string docExpansion() const;
  void setInfo(std::string title, std::string version);

  // The OpenAPI 3 document, and its text (built once per change).
  Json toJson() const;
  std::string text() const;
  bool empty() const;
  // Forgets every description (tests).
  void clear();

  // "a/b/:id" -> "/a/b/{id}".
  static std::string openApiPath(std::string_view route);

 private:
  struct PathEntry {
    std::string path;
    std::vector<Operation> operations;
  };
  Json buildLocked() const;

  mutable std::mutex mutex_;
  std::vector<PathEntry> paths_;
  std::vector<std::pair<std::string, Json>> schemas_;
  std::string docExpansion_ = "list";
  std::string title_ = "API";
  std::string version_ = "1.0";
  mutable std::optional<std::string> text_;
};

// The JSON Schema of a declared model class; nested declared classes become
// references to schemas named after them (which the caller registers).
Json modelSchema(const TModelInfo& model);

}  // namespace ov::swagger
