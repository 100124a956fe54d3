/*
 * Turns the registry's JSON answer into the record tree and back by handing each record's fields()
 * one of two visitors. Reader looks up each listed name in one JSON object and fills the member;
 * Writer sets the same names in a new object. Both go down through nested records and lists by
 * making a fresh visitor for each nested object. The visitors are private to this unit, so
 * ToJson() and the jucems_json functions are the way in.
 */
#include "integrations/commercial-registry/jucems_records.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "foundation/models/reflection.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/json_limits.h"

namespace ov {
namespace {

// Holds a reference to one JSON value, which must be an object, since only object iterators have
// keys, and must outlive the Reader.
class Reader {
 public:
  explicit Reader(const Json& obj) : obj_(obj) {}

  void operator()(const char* name, std::string& f) {
    const Json* j = find(name);
    if (!j) return;
    // A number is kept as its JSON text, so 5 reads as "5"; null, booleans, arrays and objects
    // leave the member untouched.
    if (j->is_string())
      f = j->get<std::string>();
    else if (j->is_number())
      f = j->dump();
  }
  void operator()(const char* name, int32_t& f) {
    const Json* j = find(name);
    if (!j) return;
    if (j->is_number_integer()) {
      const auto n = j->get<int64_t>();
      // The range is tested before the cast: 3000000000 does not fit int32_t, so the member keeps
      // its value instead of a truncated one.
      if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
        f = static_cast<int32_t>(n);
    } else if (j->is_number_unsigned()) {
      const auto n = j->get<uint64_t>();
      if (n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) f = static_cast<int32_t>(n);
    } else if (j->is_string()) {
      int64_t n = 0;
      if (TLibFunctions::TryParseInt64(j->get<std::string>(), n) && n >= std::numeric_limits<int32_t>::min() &&
          n <= std::numeric_limits<int32_t>::max())
        f = static_cast<int32_t>(n);
    }
  }
  void operator()(const char* name, DateTime& f) {
    const Json* j = find(name);
    DateTime dt;
    // Parsed into a local first, so text that fails to parse cannot leave f half set.
    if (j && j->is_string() && TLibFunctions::TryParseIso8601(j->get<std::string>(), dt)) f = dt;
  }
  void operator()(const char* name, std::vector<std::string>& f) {
    const Json* j = find(name);
    if (!j || !j->is_array()) return;
    // Elements are appended and must be text: ["1", 2, "3"] gives "1" and "3", although a lone
    // string member would accept the 2.
    for (const Json& e : *j)
      if (e.is_string()) f.push_back(e.get<std::string>());
  }
  template <class R>
  void operator()(const char* name, std::unique_ptr<R>& f) {
    const Json* j = find(name);
    if (!j || !j->is_object()) return;
    // Made for an empty object {} as well, so a non-null pointer says only that the key held an
    // object.
    f = std::make_unique<R>();
    Reader inner(*j);
    f->fields(inner);
  }
  template <class R>
  void operator()(const char* name, std::vector<R>& f) {
    const Json* j = find(name);
    if (!j || !j->is_array()) return;
    f.reserve(j->size());
    for (const Json& e : *j) {
      // A skipped element leaves no gap, so a position in the list can differ from the position in
      // the JSON array.
      if (!e.is_object()) continue;
      Reader inner(e);
      f.emplace_back().fields(inner);
    }
  }

 private:
  // The last key that matches in any letter case.
  const Json* find(std::string_view name) const {
    const Json* found = nullptr;
    for (auto it = obj_.begin(); it != obj_.end(); ++it)
      if (TLibRtti::iequalsAscii(it.key(), name)) found = &it.value();
    return found;
  }
  const Json& obj_;
};

class Writer {
 public:
  explicit Writer(Json& out) : out_(out) {}

  void operator()(const char* name, const std::string& f) { out_[name] = f; }
  void operator()(const char* name, const int32_t& f) { out_[name] = f; }
  void operator()(const char* name, const DateTime& f) {
    // A date that was never read is still written, as the text of a default DateTime and not as
    // null.
    std::string iso = formatIso(f);
    iso += 'Z';
    out_[name] = std::move(iso);
  }
  void operator()(const char* name, const std::vector<std::string>& f) { out_[name] = f; }
  template <class R>
  void operator()(const char* name, const std::unique_ptr<R>& f) {
    // A null pointer becomes JSON null, which Reader ignores, so an absent record is still absent
    // after a round trip.
    out_[name] = f ? writeRecord(*f) : Json();
  }
  template <class R>
  void operator()(const char* name, const std::vector<R>& f) {
    Json list = Json::array();
    for (const R& e : f) list.push_back(writeRecord(e));
    out_[name] = std::move(list);
  }

  template <class R>
  static Json writeRecord(const R& r) {
    Json out = Json::object();
    Writer w(out);
    const_cast<R&>(r).fields(w);  // fields() only reads through a Writer
    return out;
  }

 private:
  Json& out_;
};

}  // namespace

Json TRetornoRedesim::ToJson() const { return Writer::writeRecord(*this); }

namespace jucems_json {

void read(TdadosRedesim& r, const Json& obj) {
  Reader rd(obj);
  r.fields(rd);
}

Json write(const TdadosRedesim& r) { return Writer::writeRecord(r); }

std::unique_ptr<TRetornoRedesim> parseRetornoJson(const Json& value) {
  if (!value.is_object()) throw std::runtime_error("Invalid class typecast");
  auto root = std::make_unique<TRetornoRedesim>();
  Reader rd(value);
  root->fields(rd);
  return root;
}

std::unique_ptr<TRetornoRedesim> parseRetorno(std::string_view text) {
  const Json j = parseJsonLimited(text);
  // Tested before the object check, which would otherwise throw for text that is not JSON;
  // validaRetorno() turns the null into its own error.
  if (j.is_discarded()) return nullptr;
  return parseRetornoJson(j);
}

}  // namespace jucems_json
}  // namespace ov
