#include "platform/core/json_limits.h"

#include <string>
#include <vector>

namespace ov {
namespace {

using Sax = nlohmann::json_sax<Json>;

// A rough figure of a tree's memory (libstdc++, glibc): a member's slot with
// its key, an element's slot (with the vector's spare room), a container's
// own block, a string's block and its characters past the inline ones.
struct TreeCost {
  static constexpr size_t kMember = 72, kElement = 24, kContainer = 48, kString = 48;
  static size_t text(size_t len) { return len > 15 ? len + 17 : 0; }

  std::vector<bool> inArray;  // per open level: an array (else an object)
  size_t bytes = 0;

  void value() {
    if (!inArray.empty() && inArray.back()) bytes += kElement;
  }
  void key(const std::string& k) { bytes += kMember + text(k.size()); }
  void string(const std::string& s) {
    value();
    bytes += kString + text(s.size());
  }
  bool open(bool array) {
    value();
    bytes += kContainer;
    if (inArray.size() >= kJsonMaxDepth) return false;
    inArray.push_back(array);
    return true;
  }
  void close() {
    if (!inArray.empty()) inArray.pop_back();
  }
};

// Reads without building: the depth limit stops the read, the cost is added up.
class ScanSax {
 public:
  TreeCost cost;
  bool tooDeep = false;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(Sax::number_integer_t) { return scalar(); }
  bool number_unsigned(Sax::number_unsigned_t) { return scalar(); }
  bool number_float(Sax::number_float_t, const Sax::string_t&) { return scalar(); }
  bool string(Sax::string_t& s) {
    cost.string(s);
    return true;
  }
  bool binary(Sax::binary_t&) { return scalar(); }
  bool start_object(std::size_t) { return open(false); }
  bool key(Sax::string_t& k) {
    cost.key(k);
    return true;
  }
  bool end_object() {
    cost.close();
    return true;
  }
  bool start_array(std::size_t) { return open(true); }
  bool end_array() {
    cost.close();
    return true;
  }
  template <class E>
  bool parse_error(std::size_t, const std::string&, const E&) {
    return false;
  }

 private:
  bool scalar() {
    cost.value();
    return true;
  }
  bool open(bool array) {
    if (cost.open(array)) return true;
    tooDeep = true;
    return false;
  }
};

// Builds the tree, stopping at the depth limit or when the budget is spent.
class BoundedDom {
 public:
  BoundedDom(Json& root, size_t budget) : dom_(root, false), budget_(budget) {}

  bool null() {
    cost_.value();
    return within() && dom_.null();
  }
  bool boolean(bool v) {
    cost_.value();
    return within() && dom_.boolean(v);
  }
  bool number_integer(Sax::number_integer_t v) {
    cost_.value();
    return within() && dom_.number_integer(v);
  }
  bool number_unsigned(Sax::number_unsigned_t v) {
    cost_.value();
    return within() && dom_.number_unsigned(v);
  }
  bool number_float(Sax::number_float_t v, const Sax::string_t& s) {
    cost_.value();
    return within() && dom_.number_float(v, s);
  }
  bool string(Sax::string_t& s) {
    cost_.string(s);
    return within() && dom_.string(s);
  }
  bool binary(Sax::binary_t& b) {
    cost_.value();
    return within() && dom_.binary(b);
  }
  bool start_object(std::size_t n) { return cost_.open(false) && within() && dom_.start_object(n); }
  bool key(Sax::string_t& k) {
    cost_.key(k);
    return within() && dom_.key(k);
  }
  bool end_object() {
    cost_.close();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return cost_.open(true) && within() && dom_.start_array(n); }
  bool end_array() {
    cost_.close();
    return dom_.end_array();
  }
  template <class E>
  bool parse_error(std::size_t, const std::string&, const E&) {
    return false;
  }

 private:
  bool within() const { return cost_.bytes <= budget_; }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  TreeCost cost_;
  size_t budget_;
};

}  // namespace

JsonScan scanJson(std::string_view text) {
  ScanSax sax;
  JsonScan r;
  r.valid = Json::sax_parse(text, &sax);
  r.tooDeep = sax.tooDeep;
  r.treeBytes = sax.cost.bytes;
  return r;
}

Json parseJsonLimited(std::string_view text, size_t budget) {
  Json root;
  {
    BoundedDom sax(root, budget);
    if (Json::sax_parse(text, &sax)) return root;
  }
  return Json(Json::value_t::discarded);
}

}  // namespace ov
