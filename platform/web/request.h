#pragma once
// A live HTTP request as the handlers and middlewares see it.
#include <any>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/json.h"
#include "platform/web/body_budget.h"
#include "platform/web/header_map.h"

namespace ov::web {

// The largest request body taken, as sent or once inflated. Every route
// takes JSON, and none needs more: a body is held, read through and turned
// into a tree and a model, each costing about its size again.
inline constexpr size_t kMaxRequestBody = 16 * 1024 * 1024;

// Query parameters: keys exactly as sent, order kept; a repeated key keeps
// its first value for lookups.
class QueryParams {
 public:
  using Entry = std::pair<std::string, std::string>;
  bool has(const std::string& key) const;
  std::string get(const std::string& key) const;  // empty when absent
  std::optional<std::string> tryGet(const std::string& key) const;
  void add(std::string key, std::string value) { entries_.emplace_back(std::move(key), std::move(value)); }
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// Per-request key/value store, alive for the life of the request.
class RequestStorage {
 public:
  void set(const std::string& key, std::any value) { values_[key] = std::move(value); }
  bool has(const std::string& key) const { return values_.count(key) != 0; }
  template <class T>
  const T* get(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  template <class T>
  T* get(const std::string& key) {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
  }
  std::string getText(const std::string& key) const {
    auto v = get<std::string>(key);
    return v ? *v : std::string();
  }

 private:
  std::map<std::string, std::any> values_;
};

class Request {
 public:
  std::string method;      // upper case: "GET", "POST", ...
  std::string target;      // as received, with the query
  std::string path;        // decoded path without the query
  std::string rawQuery;    // text after "?", undecoded
  HeaderMap headers;
  QueryParams query;
  std::map<std::string, std::string> params;  // ":name" route segments
  std::string body;
  // The body was left unread: the listener's gate refused it from the
  // headers (a route that needs a token the headers do not carry, or one
  // that takes no body).
  bool bodyWithheld = false;
  // The most the body may hold, as sent and once inflated: what the
  // listener's gate allowed this request.
  size_t bodyLimit = kMaxRequestBody;
  // What the body, its inflated form and its tree hold of the listener's
  // body budget (none for requests made outside the listener).
  std::shared_ptr<BodyCharge> bodyCharge;
  std::string remoteAddress;
  std::string routePattern;  // the registered path that matched, when one did

  // The parsed JSON body, filled by the JSON-body middleware for JSON content.
  std::optional<Json> jsonBody;

  std::string header(std::string_view name) const { return headers.get(name); }
  std::string contentType() const { return headers.get("Content-Type"); }
  RequestStorage& storage() { return storage_; }
  const RequestStorage& storage() const { return storage_; }

 private:
  RequestStorage storage_;
};

}  // namespace ov::web
