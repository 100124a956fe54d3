#pragma once
// The one small value type used by models, result rows and parameters
// (in place of the original platform's variants).
#include <cstdint>
#include <string>
#include <variant>

#include "platform/core/datetime.h"

namespace ov {

class Value {
 public:
  enum class Kind { Null, Int, Int64, Double, Text, Bool, DateTime };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : v_(static_cast<int32_t>(v)) {}
  Value(int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(bool v) : v_(v) {}
  Value(DateTime v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(const char* v) : v_(std::string(v)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isNumeric() const {
    auto k = kind();
    return k == Kind::Int || k == Kind::Int64 || k == Kind::Double;
  }

  // Conversions in the manner of the original variants: a null reads as 0 or
  // the empty text; a text is parsed when a number is asked of it (throws
  // std::invalid_argument when it is not one).
  int32_t asInt() const;
  int64_t asInt64() const;
  double asDouble() const;
  bool asBool() const;
  DateTime asDateTime() const;
  // Text form under the process formats (decimal comma, "dd/mm/yyyy").
  std::string asText() const;

  template <class T>
  const T* get() const { return std::get_if<T>(&v_); }

  bool operator==(const Value& o) const = default;

 private:
  std::variant<std::monostate, int32_t, int64_t, double, std::string, bool, DateTime> v_;
};

}  // namespace ov
