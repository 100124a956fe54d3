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
// Long strings move from the reader into the tree: a body that is one long
// text costs it once, not twice.
class BoundedDom {
 public:
  BoundedDom(Json& root, size_t budget) : root_(root), budget_(budget) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Sax::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Sax::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Sax::number_float_t v, const Sax::string_t&) { return scalar(Json(v)); }
  bool string(Sax::string_t& s) {
    cost_.string(s);
    if (!within()) return false;
    // Short ones are copied, so the reader keeps its buffer for the next.
    place(s.size() >= kMoveFrom ? Json(std::move(s)) : Json(s));
    return true;
  }
  bool binary(Sax::binary_t&) { return false; }  // never in JSON text
  bool start_object(std::size_t) { return open(false, Json::object()); }
  bool key(Sax::string_t& k) {
    cost_.key(k);
    if (!within()) return false;
    // A repeated key takes the later value, in the first one's place.
    member_ = &open_.back()->get_ref<Json::object_t&>()[std::move(k)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(true, Json::array()); }
  bool end_array() { return close(); }
  template <class E>
  bool parse_error(std::size_t, const std::string&, const E&) {
    return false;
  }

 private:
  static constexpr size_t kMoveFrom = 4096;

  bool within() const { return cost_.bytes <= budget_; }
  bool scalar(Json&& v) {
    cost_.value();
    if (!within()) return false;
    place(std::move(v));
    return true;
  }
  bool open(bool array, Json&& empty) {
    if (!cost_.open(array) || !within()) return false;
    open_.push_back(place(std::move(empty)));
    return true;
  }
  bool close() {
    cost_.close();
    open_.pop_back();
    return true;
  }
  // Where a value goes: the root, the end of the open array, or the member
  // whose key was just read.
  Json* place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    if (open_.back()->is_array()) {
      auto& items = open_.back()->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *member_ = std::move(v);
    return member_;
  }

  Json& root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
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
