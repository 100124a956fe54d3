/*
 * Moves model objects between memory, JSON and SQL by walking the field descriptions of their
 * class. On the way in, unmarshal fills the fields from a body and FillFromJson then sets the null
 * markers and keeps the body's text in FJSON; getFieldsToSQL reads that text to choose the columns
 * to write, and makeLiteral turns each field into its literal. On the way out, objectToJson builds
 * a tree while JsonTextWriter writes the same text directly, so a change to one must be made in
 * the other. Fields are reached as untyped pointers and cast by their storage kind, which must
 * therefore match the member's real type. Integers have no null of their own: kNullSentinel stands
 * for it throughout.
 */
#include "foundation/models/reflection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "foundation/database/field_types.h"
#include "foundation/database/runtime_vars.h"
#include "platform/core/json_limits.h"
#include "platform/core/text_codec.h"
#include "platform/db/marked_sql.h"

namespace ov::TLibRtti {
namespace {

using TLibFunctions::TrimView;

// Whole texts that a date input sends when nothing was typed. They are compared exactly, so a
// partly filled mask such as "  /  /2024" is not taken for an empty one.
constexpr std::string_view kEmptyDateMask = "  /  /    ";
constexpr std::string_view kEmptyDateMask2 = "__/__/____";

std::runtime_error invalidCast() { return std::runtime_error("Invalid class typecast"); }

// Tests the shape only: "-5", "+7" and " 12 " pass, while "", "-" and "1.0" do not.
bool isWholeNumber(std::string_view t) {
  t = TrimView(t);
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal number with "." or "," as decimal point and no other signs.
bool parseDecimal(std::string_view t, double& out) {
  // Rebuilds the text with "." as its point before converting it: "1,5" gives 1.5, and "1.234,5"
  // is refused at its second separator. The digits flag refuses a lone sign or point. Digits
  // enough to overflow a double end as infinity and fail the last test, so out may be changed even
  // when the answer is false.
  t = TrimView(t);
  std::string s;
  bool digits = false, point = false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      s.push_back(c);
    } else if ((c == '-' || c == '+') && i == 0) {
      s.push_back(c);
    } else if ((c == '.' || c == ',') && !point) {
      point = true;
      s.push_back('.');
    } else {
      return false;
    }
  }
  if (!digits) return false;
  out = std::strtod(s.c_str(), nullptr);
  return std::isfinite(out);
}

// The "Z" is only attached; no hours are shifted here. Callers test IsWritableDate themselves
// first, since they write null for such a date and not an empty text.
std::string isoUtc(DateTime dt) {
  return TLibFunctions::IsWritableDate(dt) ? formatIso(dt) + "Z" : std::string();
}

// The value of a dotted JSON name, when it is there.
template <class J>
const J* lookupDotted(const J& body, std::string_view name) {
  // Goes down one object per part: "a.b" looks for "a" in the body, then "b" inside what it found.
  // A missing part, or one reached through something that is no object, ends in nullptr. The
  // answer points into body and lasts no longer than it.
  const J* cur = &body;
  while (true) {
    if (!cur->is_object()) return nullptr;
    const auto dot = name.find('.');
    const auto part = name.substr(0, dot);
    auto it = cur->find(std::string(part));
    if (it == cur->end()) return nullptr;
    if (dot == std::string_view::npos) return &*it;
    cur = &*it;
    name.remove_prefix(dot + 1);
  }
}

// The JSON-to-value reading of a scalar field.
template <class J>
bool jsonScalarReadsAsText(const J& v) {
  return v.is_string() || v.is_number() || v.is_boolean() || v.is_null();
}

// A string comes without its JSON quotes and null as an empty text; a number or boolean is its
// JSON text, such as 1.5 or true.
std::string valueText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

std::string invalidLiteral(std::string_view what, std::string_view text) {
  return "Valor inválido para " + std::string(what) + ": " + TLibFunctions::QuotedStr(text);
}

// The two forms of a text that a date column needs written day first:
// "dd/mm/yyyy" (the engine reads it month first) and ISO 8601 with its "T"
// (the engine refuses it). dt gets the value.
bool dateTextForDateColumn(std::string_view text, DateTime& dt) {
  const auto t = TrimView(text);
  auto digit = [&](size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  // The shape is tested before any parsing: "5/3/2024" and "05/03/2024" count as day first. Each
  // digit test also guards the substr after it, which throws when it starts past the end, and the
  // size test guards t[4] and t[10].
  const bool dayFirst = digit(0) && (t.substr(1, 1) == "/" || (digit(1) && t.substr(2, 1) == "/"));
  const bool isoT = t.size() > 10 && t[4] == '-' && (t[10] == 'T' || t[10] == 't');
  return (dayFirst && TLibFunctions::TryParseLocalDateTime(t, dt)) || (isoT && TLibFunctions::TryParseIso8601(t, dt));
}

// A text whose column the database's catalogue knows as a date or a
// timestamp: those two forms go day first ("dd.mm.yyyy"), time and
// milliseconds kept; any other text is none of this (the engine reads it as
// it is), and only those two forms cost a catalogue lookup, which waits for
// the catalogue when it is not loaded yet (never the engine's month first).
std::optional<std::string> dateColumnLiteral(const TModelInfo& info, const TFieldInfo& f, std::string_view text) {
  DateTime dt;
  // The shape test must stay ahead of RequireFieldTypes, which may wait. No value here means that
  // makeLiteral writes the text as an ordinary string literal.
  if (!dateTextForDateColumn(text, dt)) return std::nullopt;
  TVars::RequireFieldTypes();
  const auto type = TFieldTypes::Find(info.tableName, f.column);
  if (!type || (*type != "TDate" && *type != "TDateTime")) return std::nullopt;
  const auto p = decodeDateTime(dt);
  char buf[48];
  // 5 March 2024 at 14:30:00 becomes '05.03.2024' for a TDate column, its time dropped, and
  // '05.03.2024 14:30:00' for a TDateTime one. Milliseconds are written only when there are some.
  if (*type == "TDate")
    std::snprintf(buf, sizeof buf, "'%02d.%02d.%04d'", p.day, p.month, p.year);
  else if (p.msec == 0)
    std::snprintf(buf, sizeof buf, "'%02d.%02d.%04d %02d:%02d:%02d'", p.day, p.month, p.year, p.hour, p.minute,
                  p.second);
  else
    std::snprintf(buf, sizeof buf, "'%02d.%02d.%04d %02d:%02d:%02d.%03d'", p.day, p.month, p.year, p.hour,
                  p.minute, p.second, p.msec);
  return std::string(buf);
}

// The literal of a field's value by its sub-type; empty for no literal.
std::string makeLiteral(const TModelInfo& info, const TFieldInfo& f, const void* m) {
  using S = TFieldStorage;
  const auto sub = f.props.FFieldSubType;
  // An empty literal is no error: getFieldsToSQL still lists the column and names the field in
  // withoutLiteral.
  if (sub == fstBoolean) return {};
  // The marker is looked for before the sub-type counts, so an integer member holding it gives
  // null for a text or date column as well. Each storage test has to precede its cast.
  const bool isNullInt = (f.storage == S::Int32 && *static_cast<const int32_t*>(m) == kNullSentinel) ||
                         (f.storage == S::Int64 && *static_cast<const int64_t*>(m) == kNullSentinel);
  if (isNullInt) return "null";
  // Structured values have a literal only in a text column, where their JSON text is stored; under
  // another sub-type they are refused.
  if (f.storage == S::Json || f.storage == S::Object || f.storage == S::ObjectArray) {
    if (sub == fstString) return TLibFunctions::StringToFBValue(readField(f, m).asText(), "");
    throw std::runtime_error("Campo sem forma literal");
  }
  // Read in place: a text may be megabytes long.
  if (sub == fstString && f.storage == S::String) {
    const auto& t = *static_cast<const std::string*>(m);
    if (auto d = dateColumnLiteral(info, f, t)) return *std::move(d);
    return TLibFunctions::StringToFBValue(t, "");
  }
  const Value v = readField(f, m);
  switch (sub) {
    case fstInteger: {
      switch (f.storage) {
        case S::Int32:
        case S::Int64: return v.asText();
        case S::Bool: return v.asText();
        case S::Double: {
          const double d = *static_cast<const double*>(m);
          if (d == static_cast<double>(kNullSentinel)) return "null";
          // 3.0 is written as 3 and 3.5 is refused, not rounded. Below 1e18 there are at most 18
          // digits, which "%.0f" writes without an exponent and which fit the buffer with their
          // sign.
          if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e18) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.0f", d);
            return buf;
          }
          throw std::runtime_error(invalidLiteral("um número inteiro", v.asText()));
        }
        case S::String: {
          // Text goes into the statement as typed, only trimmed, so the shape test is what keeps
          // anything but a sign and digits out of an unquoted literal. Blank and null-marker texts
          // become null.
          const auto t = TrimView(*static_cast<const std::string*>(m));
          if (t.empty() || NullSentinel::IsSentinelText(t)) return "null";
          if (!isWholeNumber(t)) throw std::runtime_error(invalidLiteral("um número inteiro", t));
          return std::string(t);
        }
        default: throw std::runtime_error(invalidLiteral("um número inteiro", v.asText()));
      }
    }
    case fstDouble: {
      double d = 0;
      switch (f.storage) {
        case S::String: {
          const auto t = TrimView(*static_cast<const std::string*>(m));
          if (t.empty() || NullSentinel::IsSentinelText(t)) return "null";
          if (!parseDecimal(t, d)) throw std::runtime_error(invalidLiteral("um número", t));
          break;
        }
        case S::Bool: throw std::runtime_error(invalidLiteral("um número", v.asText()));
        default: d = v.asDouble();
      }
      // Tested after the switch, so that a marker read from a number or from text is caught before
      // it is formatted as an amount.
      if (d == static_cast<double>(kNullSentinel)) return "null";
      if (!std::isfinite(d)) throw std::runtime_error(invalidLiteral("um número", v.asText()));
      return TLibFunctions::CurToFBCur(d);
    }
    case fstTTime:
      switch (f.storage) {
        // A typed time is handed over directly; a double is taken as a day count whose fraction is
        // the time, so 0.5 is noon. Other storages go through their text.
        case S::DateTime: return TLibFunctions::TimeToFBTime(*static_cast<const DateTime*>(m));
        case S::Double: return TLibFunctions::TimeToFBTime(DateTime(*static_cast<const double*>(m)));
        case S::Bool: throw std::runtime_error(invalidLiteral("uma hora", v.asText()));
        default: return TLibFunctions::TimeToFBTime(v.asText());
      }
    case fstDate:
    case fstDateTime: {
      const bool withTime = sub == fstDateTime;
      switch (f.storage) {
        case S::DateTime:
        case S::Double: {
          const DateTime dt = v.asDateTime();
          // A date out of the writable range stops the save with an error here and does not become
          // null.
          if (!TLibFunctions::IsWritableDate(dt))
            throw std::runtime_error("Data inválida " + TLibFunctions::QuotedStr(v.asText()));
          return TLibFunctions::DateToFBDate(dt, withTime);
        }
        case S::Bool: throw std::runtime_error(invalidLiteral("uma data", v.asText()));
        default: return TLibFunctions::DateToFBDate(v.asText(), withTime, true);
      }
    }
    case fstString: return TLibFunctions::StringToFBValue(v.asText(), "");
    case fstBoolean: return {};
  }
  return {};
}

// The separator is exactly ", " because ValidateRequired splits the finished list on it. With
// alias "C", adding NAME to "C.ID" gives "C.ID, C.NAME"; a blank alias leaves out the dot too.
void appendColumn(std::string& list, std::string_view alias, std::string_view column) {
  if (!TrimView(list).empty()) list += ", ";
  const auto a = TrimView(alias);
  if (!a.empty()) {
    list += a;
    list += '.';
  }
  list += TrimView(column);
}

// Reads the field through its text, so a marker held in a text member counts like one in an
// integer. Lists made for persisting leave such a field out; text that is no number counts as
// holding a value.
bool internalSequenceHoldsNull(const TFieldInfo& f, const void* m) {
  if (!f.props.FInternalSequence) return false;
  int64_t n = 0;
  return TLibFunctions::TryParseInt64(readField(f, m).asText(), n) && n == kNullSentinel;
}

// The result indexes groupTaken in getFieldsToSQL, which has five places: a new group needs a
// longer array there. Both date sub-types share group 3, and -1 means that the field is in no
// group.
int swagGroup(TFieldSubType t) {
  switch (t) {
    case fstInteger: return 0;
    case fstDouble: return 1;
    case fstTTime: return 2;
    case fstDate:
    case fstDateTime: return 3;
    case fstString: return 4;
    case fstBoolean: return -1;
  }
  return -1;
}

// Turns a failed lookup into an error, so callers can use the reference unchecked. The name is
// searched as a column, and the reference belongs to info.
const TFieldRef& requireProperty(const TModelInfo& info, std::string_view name) {
  const TFieldRef* ref = info.findByColumn(name);
  if (!ref)
    throw std::runtime_error("Cannot get RTTI for property [" + info.className + "." + std::string(name) + "]");
  return *ref;
}

// The date forms are tried first and a plain number last, as a day count: "1.5" is a day and a
// half after day zero. Text in none of these forms throws.
DateTime dateTimeFromText(const std::string& t) {
  DateTime dt;
  if (TLibFunctions::TryParseIso8601(t, dt) || TLibFunctions::TryParseLocalDateTime(t, dt)) return dt;
  double d = 0;
  if (parseDecimal(t, d)) return DateTime(d);
  throw invalidCast();
}

// The text JSON out carries for a text field: the mask for a secret that is set.
const std::string& shownText(const TFieldInfo& f, const void* m) {
  // An empty secret is shown empty, so a reader can tell unset from set. The mask is static
  // because a reference is returned; FillFromJson recognises it when it comes back.
  static const std::string mask(kWriteOnlyMask);
  const auto& s = *static_cast<const std::string*>(m);
  return f.writeOnly && !s.empty() ? mask : s;
}

// An entry of a list: null when it is absent.
Json entryToJson(const TModelInfo& info, const void* entry) {
  return entry ? objectToJson(info, entry) : Json(nullptr);
}

// A JSON entry into a list: null becomes an absent entry where the list
// holds them and is passed over where it does not.
void unmarshalEntry(const TFieldInfo& f, void* list, const Json& e) {
  if (e.is_null()) {
    if (f.arrayAppendAbsent) f.arrayAppendAbsent(list);
    return;
  }
  unmarshal(f.nestedInfo(), f.arrayAppend(list), e);
}

}  // namespace

// Changes a to z only, whatever the locale. Bytes of accented letters stay as they are, so UTF-8
// text keeps its length and remains valid.
std::string toUpperAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

bool iequalsAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Structured fields come out as JSON text. Their dump replaces malformed UTF-8, where the
// library's default would throw.
Value readField(const TFieldInfo& f, const void* m) {
  switch (f.storage) {
    case TFieldStorage::Int32: return Value(static_cast<int>(*static_cast<const int32_t*>(m)));
    case TFieldStorage::Int64: return Value(*static_cast<const int64_t*>(m));
    case TFieldStorage::Double: return Value(*static_cast<const double*>(m));
    case TFieldStorage::DateTime: return Value(*static_cast<const DateTime*>(m));
    case TFieldStorage::String: return Value(*static_cast<const std::string*>(m));
    case TFieldStorage::Bool: return Value(*static_cast<const bool*>(m));
    case TFieldStorage::Json:
      return Value(static_cast<const Json*>(m)->dump(-1, ' ', false, Json::error_handler_t::replace));
    case TFieldStorage::Object: {
      const void* o = f.nested(m);
      // An absent object gives an empty Value, not the text "null".
      if (!o) return Value();
      return Value(objectToJson(f.nestedInfo(), o).dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    case TFieldStorage::ObjectArray: {
      Json arr = Json::array();
      const auto& ni = f.nestedInfo();
      // The cast is only there because arrayAt takes a non-const pointer; the list is read, not
      // changed.
      auto* vec = const_cast<void*>(m);
      for (size_t i = 0, n = f.arraySize(m); i < n; ++i) arr.push_back(entryToJson(ni, f.arrayAt(vec, i)));
      return Value(arr.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
  }
  return {};
}

void writeField(const TModelInfo& owner, const TFieldInfo& f, void* m, const Value& v) {
  // Conversions that fail with invalid_argument or out_of_range leave as the one "Invalid class
  // typecast" error. Other exceptions, such as the unmarshaller's wrong-type message, pass through
  // unchanged.
  try {
    switch (f.storage) {
      case TFieldStorage::Int32: *static_cast<int32_t*>(m) = v.asInt(); return;
      case TFieldStorage::Int64: *static_cast<int64_t*>(m) = v.asInt64(); return;
      case TFieldStorage::Double: *static_cast<double*>(m) = v.asDouble(); return;
      case TFieldStorage::DateTime:
        if (auto t = v.get<std::string>())
          *static_cast<DateTime*>(m) = dateTimeFromText(*t);
        else
          *static_cast<DateTime*>(m) = v.asDateTime();
        return;
      case TFieldStorage::String: *static_cast<std::string*>(m) = v.asText(); return;
      case TFieldStorage::Bool: *static_cast<bool*>(m) = v.asBool(); return;
      case TFieldStorage::Json: {
        const auto t = v.asText();
        // Text that is no JSON is kept as a JSON string, so abc is stored as "abc" while 12
        // becomes the number 12.
        Json j = parseJsonLimited(t);
        *static_cast<Json*>(m) = j.is_discarded() ? Json(t) : std::move(j);
        return;
      }
      case TFieldStorage::Object:
      case TFieldStorage::ObjectArray: {
        Json j = parseJsonLimited(v.asText());
        if (j.is_discarded()) throw invalidCast();
        Json wrapper = Json::object();
        wrapper[f.jsonName] = std::move(j);
        // Reuse the unmarshaller on a one-field object.
        const auto& ni = f.nestedInfo();
        if (f.storage == TFieldStorage::Object) {
          // Null leaves an absent object absent and creates nothing. For an object that is there,
          // null goes on to unmarshal, which refuses whatever is no object.
          if (wrapper[f.jsonName].is_null() && !f.nested(m)) return;
          unmarshal(ni, f.objectEnsure(m), wrapper[f.jsonName]);
        } else {
          // The type is checked before the list is cleared, so a value that is no array leaves the
          // old entries alone. An entry that fails later leaves the list with those read before
          // it.
          if (!wrapper[f.jsonName].is_array()) throw invalidCast();
          f.arrayClear(m);
          for (const auto& e : wrapper[f.jsonName]) unmarshalEntry(f, m, e);
        }
        return;
      }
    }
  } catch (const std::invalid_argument&) {
    throw invalidCast();
  } catch (const std::out_of_range&) {
    throw invalidCast();
  }
  (void)owner;
}

// ---------------------------------------------------------------- JSON out

Json objectToJson(const TModelInfo& info, const void* obj) {
  // Nested objects and lists are built by recursion. Null markers stay as plain numbers in this
  // tree; castObjectToJson replaces them afterwards when asked.
  Json j = Json::object();
  // With distinct names each member is appended; otherwise a later field of
  // the same name replaces the earlier one, as assignment by name does.
  auto& members = j.get_ref<Json::object_t&>();
  const bool append = info.distinctJsonNames;
  if (append) members.reserve(info.fields.size());
  auto put = [&](const std::string& name, Json value) {
    if (append)
      members.emplace_back(name, std::move(value));
    else
      j[name] = std::move(value);
  };
  for (const auto& ref : info.fields) {
    const auto& f = *ref.field;
    if (f.notMarshalled) continue;
    const void* m = info.fieldPtr(obj, ref);
    switch (f.storage) {
      case TFieldStorage::Int32: put(f.jsonName, *static_cast<const int32_t*>(m)); break;
      case TFieldStorage::Int64: put(f.jsonName, *static_cast<const int64_t*>(m)); break;
      case TFieldStorage::Double: {
        const double d = *static_cast<const double*>(m);
        // JSON has no NaN or infinity, so these go out as null.
        if (std::isfinite(d))
          put(f.jsonName, d);
        else
          put(f.jsonName, nullptr);
        break;
      }
      case TFieldStorage::DateTime: {
        const DateTime dt = *static_cast<const DateTime*>(m);
        // Zero is tested first: for a field with suppressZero it means no date and becomes an
        // empty text, whatever IsWritableDate would say of it.
        if (f.suppressZero && dt.value == 0)
          put(f.jsonName, "");
        else if (TLibFunctions::IsWritableDate(dt))
          put(f.jsonName, isoUtc(dt));
        else
          put(f.jsonName, nullptr);
        break;
      }
      case TFieldStorage::String: put(f.jsonName, shownText(f, m)); break;
      case TFieldStorage::Bool: put(f.jsonName, *static_cast<const bool*>(m)); break;
      case TFieldStorage::Json: put(f.jsonName, *static_cast<const Json*>(m)); break;
      case TFieldStorage::Object: {
        const void* o = f.nested(m);
        put(f.jsonName, o ? objectToJson(f.nestedInfo(), o) : Json(nullptr));
        break;
      }
      case TFieldStorage::ObjectArray: {
        Json arr = Json::array();
        const auto& ni = f.nestedInfo();
        auto* vec = const_cast<void*>(m);
        for (size_t i = 0, n = f.arraySize(m); i < n; ++i) arr.push_back(entryToJson(ni, f.arrayAt(vec, i)));
        put(f.jsonName, std::move(arr));
        break;
      }
    }
  }
  return j;
}

Json castObjectToJson(const TModelBase& ASender, bool sentinelNull) {
  Json j = objectToJson(ASender.modelInfo(), ASender.modelSelf());
  if (sentinelNull) NullSentinel::ToNullInJson(j);
  return j;
}

namespace {

// Whether the JSON text of `s` is `s` itself, quoted: printable ASCII but
// quote and backslash and, when not escaping to ASCII, well-formed UTF-8
// (no overlong form, no surrogate, nothing past U+10FFFF).
bool textNeedsNoEscape(const std::string& s, bool ensureAscii) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      // Control characters, the quote and the backslash are escaped in either mode. Byte 7F is
      // escaped only in ASCII output.
      if (c < 0x20 || c == '"' || c == '\\' || (ensureAscii && c == 0x7F)) return false;
      ++p;
      continue;
    }
    if (ensureAscii) return false;
    size_t n;
    // A few lead bytes narrow the second byte: E0 80 would be an overlong form, ED A0 starts a
    // surrogate and F4 90 lies past U+10FFFF. The later bytes keep the full range 80 to BF.
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence with n following bytes needs n + 1 in all, so a text that ends in a lone C3 fails
    // here. The length test must come first, as it guards p[1] and the loop.
    if (static_cast<size_t>(end - p) <= n || p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i <= n; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += n + 1;
  }
  return true;
}

// Writes an object's JSON text straight from its fields, the very text that
// marshalling it into a tree and dumping that would give, without the tree:
// a package of tens of thousands of records spent more on building and
// freeing its tree than on the text.
class JsonTextWriter {
 public:
  // The writer appends to AOut both directly and through dumper_, whose adapter is bound to the
  // same string. AOut must therefore outlive the writer, and its content may be swapped but the
  // string object not replaced.
  JsonTextWriter(std::string& AOut, bool AEnsureAscii, bool ASentinelNull)
      : out_(AOut),
        ensureAscii_(AEnsureAscii),
        sentinelNull_(ASentinelNull),
        dumper_(nlohmann::detail::output_adapter<char, std::string>(AOut), ' ', Json::error_handler_t::replace) {}

  // Calls itself through member for nested objects and lists. The comma goes before a field and
  // not after it, so fields left out of the JSON leave no stray separator.
  void object(const TModelInfo& info, const void* obj) {
    if (!info.distinctJsonNames) {
      // A later field of a repeated name replaces the earlier one: the tree
      // decides which.
      Json j = objectToJson(info, obj);
      value(j);
      return;
    }
    out_.push_back('{');
    bool first = true;
    for (const auto& ref : info.fields) {
      const auto& f = *ref.field;
      if (f.notMarshalled) continue;
      if (!first) out_.push_back(',');
      first = false;
      text(f.jsonName);
      out_.push_back(':');
      member(f, info.fieldPtr(obj, ref));
    }
    out_.push_back('}');
  }

  bool goesAsItIs(const std::string& s) const { return textNeedsNoEscape(s, ensureAscii_); }

  // Repeats objectToJson's rules for each storage and applies the null markers on the way, where
  // the tree needs a second pass. Only the value is written; name and comma belong to the caller.
  void member(const TFieldInfo& f, const void* m) {
    switch (f.storage) {
      case TFieldStorage::Int32: integer(*static_cast<const int32_t*>(m)); return;
      case TFieldStorage::Int64: integer(*static_cast<const int64_t*>(m)); return;
      case TFieldStorage::Double: {
        const double d = *static_cast<const double*>(m);
        // NaN and infinity have no JSON form. Other doubles go through the library's own dump, so
        // their digits match those of the tree.
        if (!std::isfinite(d) || (sentinelNull_ && d == static_cast<double>(kNullSentinel)))
          out_.append("null");
        else
          dumper_.dump(Json(d), false, ensureAscii_, 0);
        return;
      }
      case TFieldStorage::DateTime: {
        const DateTime dt = *static_cast<const DateTime*>(m);
        if (f.suppressZero && dt.value == 0)
          string("");
        else if (TLibFunctions::IsWritableDate(dt))
          string(isoUtc(dt));
        else
          out_.append("null");
        return;
      }
      case TFieldStorage::String: string(shownText(f, m)); return;
      case TFieldStorage::Bool: out_.append(*static_cast<const bool*>(m) ? "true" : "false"); return;
      case TFieldStorage::Json: {
        const Json& j = *static_cast<const Json*>(m);
        if (sentinelNull_) {
          // ToNullInJson changes its tree in place and the model is const, so a copy is changed.
          // Without null markers to replace, the field is dumped with no copy.
          Json copy = j;
          value(copy);
        } else {
          dumper_.dump(j, false, ensureAscii_, 0);
        }
        return;
      }
      case TFieldStorage::Object: {
        const void* o = f.nested(m);
        if (o)
          object(f.nestedInfo(), o);
        else
          out_.append("null");
        return;
      }
      case TFieldStorage::ObjectArray: {
        const auto& ni = f.nestedInfo();
        auto* vec = const_cast<void*>(m);
        out_.push_back('[');
        for (size_t i = 0, n = f.arraySize(m); i < n; ++i) {
          if (i) out_.push_back(',');
          const void* e = f.arrayAt(vec, i);
          if (e)
            object(ni, e);
          else
            out_.append("null");
        }
        out_.push_back(']');
        return;
      }
    }
  }

  // A text that needs no escaping goes as it is: printable ASCII without
  // quote or backslash and, unless escaped to ASCII, well-formed UTF-8 (the
  // library copies both unchanged). Anything else through the library's own
  // escaping (controls, bad UTF-8).
  void text(const std::string& s) {
    if (!goesAsItIs(s)) {
      dumper_.dump(Json(s), false, ensureAscii_, 0);
      return;
    }
    out_.reserve(out_.size() + s.size() + 2);
    out_ += '"';
    out_ += s;
    out_ += '"';
  }

  // The texts written before each marshalled field's value: "{"a":", ","b":"...
  std::vector<std::string> memberKeys(const TModelInfo& info) {
    std::vector<std::string> keys;
    std::string saved;
    // text writes only to out_, so the output is set aside and out_ serves as scratch space for
    // each key. The swap at the end brings the output back untouched.
    saved.swap(out_);
    for (const auto& ref : info.fields) {
      if (ref.field->notMarshalled) continue;
      out_.assign(keys.empty() ? "{" : ",");
      text(ref.field->jsonName);
      out_ += ':';
      keys.push_back(out_);
    }
    out_.swap(saved);
    return keys;
  }
  // object() with the keys memberKeys gave for its class.
  void object(const TModelInfo& info, const void* obj, const std::vector<std::string>& keys) {
    // The keys hold the braces, commas and escaped names, which saves escaping them for every
    // record. Repeated names cannot use them, since a later field replaces an earlier one; those
    // classes take the tree path.
    if (!info.distinctJsonNames) return object(info, obj);
    if (keys.empty()) {
      out_ += "{}";
      return;
    }
    // k moves on only for marshalled fields, with the same skip as memberKeys. Keys of another
    // class would pair names with the wrong values or run past the end.
    size_t k = 0;
    for (const auto& ref : info.fields) {
      if (ref.field->notMarshalled) continue;
      out_ += keys[k++];
      member(*ref.field, info.fieldPtr(obj, ref));
    }
    out_ += '}';
  }

 private:
  void integer(int64_t v) {
    if (sentinelNull_ && v == kNullSentinel) {
      out_.append("null");
      return;
    }
    // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars cannot
    // run out of room.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
  }

  void string(const std::string& s) {
    if (sentinelNull_ && NullSentinel::IsSentinelText(s))
      out_.append("null");
    else
      text(s);
  }

  // Changes j in place when markers are replaced, so callers pass a tree of their own.
  void value(Json& j) {
    if (sentinelNull_) NullSentinel::ToNullInJson(j);
    dumper_.dump(j, false, ensureAscii_, 0);
  }

  std::string& out_;
  bool ensureAscii_;
  bool sentinelNull_;
  nlohmann::detail::serializer<Json> dumper_;
};

}  // namespace

// Adds to what AOut already holds and does not clear it. Null markers are always written as null
// here.
void appendObjectJson(const TModelBase& ASender, std::string& AOut, bool AEnsureAscii) {
  JsonTextWriter(AOut, AEnsureAscii, true).object(ASender.modelInfo(), ASender.modelSelf());
}

// Keeps the writer's type and its library internals inside this file. Its output leaves UTF-8
// unescaped and writes null markers as null.
struct TJsonText::Impl {
  explicit Impl(std::string& out) : writer(out, false, true) {}
  JsonTextWriter writer;
  // The member keys of the last class written: a list writes one class.
  const TModelInfo* keysOf = nullptr;
  std::vector<std::string> keys;
};

TJsonText::TJsonText(std::string& AOut) : impl_(std::make_unique<Impl>(AOut)) {}
TJsonText::~TJsonText() = default;

void TJsonText::object(const TModelBase& AModel) {
  const TModelInfo& info = AModel.modelInfo();
  // Classes are told apart by the address of their info. A run of one class builds its keys once;
  // alternating classes would rebuild them at each object.
  if (impl_->keysOf != &info) {
    impl_->keys = impl_->writer.memberKeys(info);
    impl_->keysOf = &info;
  }
  impl_->writer.object(info, AModel.modelSelf(), impl_->keys);
}

// Writes the bare value. Braces, the field's name and commas are left to the caller.
void TJsonText::field(const TModelBase& AModel, const TFieldRef& AField) {
  impl_->writer.member(*AField.field, AModel.modelInfo().fieldPtr(AModel.modelSelf(), AField));
}

void TJsonText::text(const std::string& AText) { impl_->writer.text(AText); }

std::string castObjectToJsonString(const TModelBase& ASender, TTypeCastJson ATypeJson) {
  std::string out;
  // Only tcjJson escapes to ASCII; with another kind, accented letters stay as UTF-8.
  appendObjectJson(ASender, out, ATypeJson == tcjJson);
  return out;
}

// ---------------------------------------------------------------- JSON in

void unmarshal(const TModelInfo& info, void* obj, const Json& AJson) {
  // Walks the body's keys, not the fields, so a field the body does not name keeps its value.
  // Nothing is rolled back on an error: fields set before the throw stay set.
  if (!AJson.is_object()) throw invalidCast();
  for (auto it = AJson.begin(); it != AJson.end(); ++it) {
    const std::string& key = it.key();
    const TFieldRef* ref = nullptr;
    // Explicit JSON names win and must match exactly. notMarshalled is not tested in this pass, so
    // a field with such a name can be read from a body although it is never written out.
    for (const auto& r : info.fields)
      if (r.field->explicitJsonName && r.field->jsonName == key) {
        ref = &r;
        break;
      }
    if (!ref) {
      for (const auto& r : info.fields) {
        const auto& n = r.field->name;
        // Without an explicit name, the field's own name less its leading F is compared, capitals
        // ignored: FNome takes the key "nome". The size test ensures that n has a first letter
        // before n[0] is read.
        if (!r.field->explicitJsonName && !r.field->notMarshalled && n.size() == key.size() + 1 && (n[0] == 'F' || n[0] == 'f') &&
            iequalsAscii(std::string_view(n).substr(1), key)) {
          ref = &r;
          break;
        }
      }
    }
    // Keys that match no field are ignored, not refused.
    if (!ref) continue;
    const auto& f = *ref->field;
    void* m = info.fieldPtr(obj, *ref);
    const Json& v = it.value();
    auto wrongType = [&]() { return std::runtime_error("Invalid JSON value for field " + f.name); };
    switch (f.storage) {
      case TFieldStorage::Int32:
      case TFieldStorage::Int64: {
        int64_t n = 0;
        if (v.is_null()) break;  // the null-marker pass decides
        if (v.is_number_integer()) {
          n = v.get<int64_t>();
        } else if (v.is_number_float()) {
          const double d = v.get<double>();
          // The bound lies just under 2^63, because converting a larger double to a 64-bit integer
          // is undefined. Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2.
          if (!std::isfinite(d) || std::fabs(d) > 9.2e18) throw wrongType();
          n = static_cast<int64_t>(std::trunc(d));
        } else if (v.is_string()) {
          // Text in an integer field: a decimal number, or 0.
          double d = 0;
          // "12,7" gives 12 and "abc" quietly gives 0. ValidateBodyValues looks at the body itself
          // to report the second case.
          if (parseDecimal(v.get_ref<const std::string&>(), d) && std::fabs(d) < 9.2e18)
            n = static_cast<int64_t>(std::trunc(d));
        } else if (v.is_boolean()) {
          n = v.get<bool>() ? 1 : 0;
        } else {
          throw wrongType();
        }
        if (f.storage == TFieldStorage::Int32) {
          // Checked before narrowing, so 3000000000 is an error and not a wrapped negative number.
          if (n < INT32_MIN || n > INT32_MAX) throw wrongType();
          *static_cast<int32_t*>(m) = static_cast<int32_t>(n);
        } else {
          *static_cast<int64_t*>(m) = n;
        }
        break;
      }
      case TFieldStorage::Double: {
        if (v.is_null()) break;
        if (v.is_number()) {
          *static_cast<double*>(m) = v.get<double>();
        } else if (v.is_string()) {
          double d = 0;
          const auto& s = v.get_ref<const std::string&>();
          // Blank text means 0 and skips the parser, which would refuse it. Unlike in an integer
          // field, other unreadable text is an error.
          if (!TrimView(s).empty() && !parseDecimal(s, d)) throw wrongType();
          *static_cast<double*>(m) = d;
        } else {
          throw wrongType();
        }
        break;
      }
      case TFieldStorage::DateTime: {
        if (v.is_null()) break;
        if (v.is_string()) {
          const auto& s = v.get_ref<const std::string&>();
          DateTime dt;
          // Blank text becomes day zero. Only ISO 8601 is accepted here, while writeField also
          // takes the local form.
          if (TrimView(s).empty())
            dt = DateTime(0);
          else if (!TLibFunctions::TryParseIso8601(s, dt))
            throw wrongType();
          *static_cast<DateTime*>(m) = dt;
        } else if (v.is_number()) {
          *static_cast<DateTime*>(m) = DateTime(v.get<double>());
        } else {
          throw wrongType();
        }
        break;
      }
      case TFieldStorage::String:
        // Null becomes an empty text here, where a number, date or boolean field would keep its
        // value. Numbers and booleans are stored as their JSON text.
        if (v.is_object() || v.is_array()) throw wrongType();
        *static_cast<std::string*>(m) = v.is_boolean() ? (v.get<bool>() ? "true" : "false") : valueText(v);
        break;
      case TFieldStorage::Bool:
        if (v.is_null()) break;
        if (v.is_boolean())
          *static_cast<bool*>(m) = v.get<bool>();
        else if (v.is_number())
          *static_cast<bool*>(m) = v.get<double>() != 0;
        else if (v.is_string() && iequalsAscii(v.get_ref<const std::string&>(), "true"))
          *static_cast<bool*>(m) = true;
        else if (v.is_string() && iequalsAscii(v.get_ref<const std::string&>(), "false"))
          *static_cast<bool*>(m) = false;
        else
          throw wrongType();
        break;
      case TFieldStorage::Json: *static_cast<Json*>(m) = v; break;
      case TFieldStorage::Object:
        if (v.is_null()) break;
        if (!v.is_object()) throw wrongType();
        unmarshal(f.nestedInfo(), f.objectEnsure(m), v);
        break;
      case TFieldStorage::ObjectArray:
        if (v.is_null()) break;
        if (!v.is_array()) throw wrongType();
        // The body's list replaces the old one and is not merged: an empty array empties it, while
        // null, handled above, leaves it alone.
        f.arrayClear(m);
        for (const auto& e : v) {
          if (!e.is_null() && !e.is_object()) throw wrongType();
          unmarshalEntry(f, m, e);
        }
        break;
    }
  }
}

// Meant to run after unmarshal, since it writes no ordinary values: it only sets null markers,
// empties texts and marks secrets to be kept. A null model is ignored.
void FillFromJson(TModelBase* AModel, const Json& AJson) {
  if (!AModel) return;
  const auto& info = AModel->modelInfo();
  const bool parse = info.hasTable && info.parseJSONBody;
  // getFieldsToSQL later parses this text to learn which fields the body named, which the filled
  // model alone can no longer tell. Escaped to ASCII, with bad UTF-8 replaced, it can be parsed
  // again.
  if (parse) AModel->FJSON = AJson.dump(-1, ' ', true, Json::error_handler_t::replace);
  void* obj = AModel->modelSelf();
  for (const auto& ref : info.fields) {
    const auto& f = *ref.field;
    if (!f.explicitJsonName) {
      // No JSON-name attribute: never present, so only the parse flag counts.
      if (!parse) continue;
    }
    // Keeps apart a key that is missing (v stays null), one sent as JSON null and one with a
    // value.
    const Json* v = nullptr;
    if (f.explicitJsonName && AJson.is_object()) {
      auto it = AJson.find(f.jsonName);
      if (it != AJson.end()) v = &*it;
    }
    void* m = info.fieldPtr(obj, ref);
    if (f.isIntegerLike()) {
      // {"id": null} puts the marker in the field in any case. A missing id gets it only when
      // parse is set; otherwise the field keeps what it had.
      if ((v && v->is_null()) || (!v && parse)) {
        if (f.storage == TFieldStorage::Int32)
          *static_cast<int32_t*>(m) = kNullSentinel;
        else
          *static_cast<int64_t*>(m) = kNullSentinel;
      }
    } else if (f.storage == TFieldStorage::String) {
      // Has to come before the parse branch below, which would empty a secret the body left out.
      if (f.writeOnly && (!v || (v->is_string() && TrimView(v->get_ref<const std::string&>()) == kWriteOnlyMask))) {
        // Left out, or sent back as the answers show it (a padded form field
        // adds blanks): the stored secret stays.
        *static_cast<std::string*>(m) = kWriteOnlyMask;
      } else if (v) {
        // The body's text is examined, not the field's. Clearing the field makes an untouched date
        // mask or a null-marker text count as blank in isBlank.
        const bool textLike = v->is_string() || v->is_number();
        const std::string t = textLike ? valueText(*v) : std::string();
        if (textLike && (t == kEmptyDateMask || t == kEmptyDateMask2 || NullSentinel::IsSentinelText(t)))
          static_cast<std::string*>(m)->clear();
      } else if (parse) {
        static_cast<std::string*>(m)->clear();
      }
    }
  }
}

// ---------------------------------------------------------------- SQL lists

TSQLData getFieldsToSQL(const TModelBase& AModel, std::string_view AAlias, TKindFileds AkindType,
                        bool APersistField) {
  const auto& info = AModel.modelInfo();
  const void* obj = AModel.modelSelf();
  TSQLData d;
  // The spaces are part of the result, so that text can be put straight after it: table CLIENTE
  // with alias C gives "CLIENTE C ".
  d.table = info.tableName;
  d.table += ' ';
  d.table += AAlias;
  d.table += ' ';
  d.matching = info.matching;

  if (AkindType == kfContainJson) {
    // Without a body the model's own JSON stands in for it: every field whose
    // JSON name is a plain key and whose value is no object or array.
    const bool ownJson = TrimView(AModel.FJSON).empty();
    // FJSON is our own dump of a tree already read within the bounds of
    // outside JSON (FillFromJson), so it is parsed as it is.
    nlohmann::json body;  // keyed lookups; order does not matter here
    if (!ownJson) {
      body = nlohmann::json::parse(AModel.FJSON, nullptr, false);
      // A kept body that cannot be parsed gives a result with the table but no columns; one that
      // parses to something other than an object is an error.
      if (body.is_discarded()) return d;
      if (!body.is_object()) throw invalidCast();
    }
    // Joined once at the end, in one allocation: a value of megabytes is
    // not copied again each time the list outgrows its room.
    std::vector<std::string> values;
    for (const auto& ref : info.fields) {
      const auto& f = *ref.field;
      // A field that keeps its stored value goes into neither list, so a save does not touch its
      // column. KeptFields names these fields.
      if (!f.explicitJsonName || f.keepsStored(info.fieldPtr(obj, ref))) continue;
      std::string candidate;
      try {
        if (ownJson) {
          // The model's own JSON never carries a field marked not marshalled.
          if (f.notMarshalled || f.jsonName.find('.') != std::string::npos) continue;
          if (f.storage == TFieldStorage::Object || f.storage == TFieldStorage::ObjectArray) continue;
          if (f.storage == TFieldStorage::Json && !jsonScalarReadsAsText(*static_cast<const Json*>(
                                                      info.fieldPtr(obj, ref))))
            continue;
        } else {
          const nlohmann::json* v = lookupDotted(body, f.jsonName);
          // A field the body does not carry is passed over, so a partial body writes only the
          // columns it sent.
          if (!v || !jsonScalarReadsAsText(*v)) continue;
        }
        candidate = f.name;
        const void* m = info.fieldPtr(obj, ref);
        std::string literal;
        bool hasLiteral = false;
        if (f.hasProps) {
          // Clearing candidate drops the column while hasLiteral stays false, so the value goes
          // too. Fields and values are paired by position, and one without the other would shift
          // every later value.
          if (APersistField && (!f.props.FPersistField || internalSequenceHoldsNull(f, m))) {
            candidate.clear();
          } else {
            literal = makeLiteral(info, f, m);
            hasLiteral = !TrimView(literal).empty();
          }
        }
        if (hasLiteral) {
          const std::string_view trimmed = TrimView(literal);
          // The literal is moved when it has no blanks around it, which spares a copy of a very
          // long text; otherwise the trimmed part is copied. markValue sets it apart from the SQL
          // around it.
          values.push_back(db::markValue(trimmed.size() == literal.size() ? std::move(literal) : std::string(trimmed)));
        }
        if (!TrimView(candidate).empty()) {
          // The name less its first letter serves as the column, so FNome goes in as Nome.
          // ValidateRequired compares it with f.column exactly, case included.
          appendColumn(d.Fields, AAlias, std::string_view(candidate).substr(1));
          // Here Fields gets a column for which values has no entry. A caller that pairs the two
          // lists must look at withoutLiteral.
          if (!hasLiteral) d.withoutLiteral.push_back(f.jsonName);
        }
      } catch (const std::exception& e) {
        // candidate holds the field's name by the time a literal can fail, so the message says
        // which field was at fault.
        throw std::runtime_error(candidate + ": " + e.what());
      }
    }
    // Two more characters for each value leave room for its ", ".
    size_t length = 0;
    for (const auto& v : values) length += v.size() + 2;
    d.values.reserve(length);
    for (const auto& v : values) {
      if (!d.values.empty()) d.values += ", ";
      d.values += v;
    }
    return d;
  }

  // The class's ready-made lists serve only without an alias and without the persist filter,
  // because that filter depends on what this object holds.
  if (TrimView(AAlias).empty() && !APersistField) {
    if (AkindType == kfAll) {
      d.Fields = info.selectColumns;
      return d;
    }
    if (AkindType == kfPK) {
      d.Fields = info.pkColumns;
      return d;
    }
  }
  bool groupTaken[5] = {false, false, false, false, false};
  for (const auto& ref : info.fields) {
    const auto& f = *ref.field;
    if (!f.hasProps) continue;
    const auto& p = f.props;
    bool selected = false;
    switch (AkindType) {
      case kfAll: selected = true; break;
      case kfPK: selected = p.FPK; break;
      case kfFK:
      case kfSimple: selected = p.FFK; break;
      case kfSWagProp: {
        // Takes the first field of each sub-type group: of two integer fields and a date, the
        // first integer and the date. Five columns at most result.
        const int g = swagGroup(p.FFieldSubType);
        if (g >= 0 && !groupTaken[g]) {
          groupTaken[g] = true;
          selected = true;
        }
        break;
      }
      default: break;
    }
    if (!selected) continue;
    // The same filter as for a body's columns, so both kinds of list leave out an internal
    // sequence that is still null.
    if (APersistField && (!p.FPersistField || internalSequenceHoldsNull(f, info.fieldPtr(obj, ref)))) continue;
    if (p.FSelectField && !f.column.empty()) appendColumn(d.Fields, AAlias, f.column);
  }
  return d;
}

// ---------------------------------------------------------------- validation

namespace {

// Blank means the null marker, an empty text or the untouched date mask. Zero is a value, and
// doubles, dates and booleans are never blank, so requiring them has no effect here.
bool isBlank(const TFieldInfo& f, const void* m) {
  switch (f.storage) {
    case TFieldStorage::Int32: return *static_cast<const int32_t*>(m) == kNullSentinel;
    case TFieldStorage::Int64: return *static_cast<const int64_t*>(m) == kNullSentinel;
    case TFieldStorage::String: {
      const auto& s = *static_cast<const std::string*>(m);
      return s.empty() || s == kEmptyDateMask;
    }
    default: return false;
  }
}

void refuseBlank(TReturnError& r, const TModelBase& AModel, const TFieldInfo& f) {
  r.status = false;
  const std::string text = f.props.FFriendlyName.empty() ? f.jsonName : std::string(f.props.FFriendlyName);
  r.add(&AModel, f.column, "O campo " + text + " está em branco.");
}

// Key fields are left out because a blank key is no mistake: ValidateRequired takes it as the sign
// of a new record.
bool checkedAsRequired(const TFieldInfo& f) { return f.hasProps && f.props.FRequired && !f.props.FPK; }

}  // namespace

// Gets the body's columns from getFieldsToSQL, so a value that has no valid literal throws from
// here and is not added to the result.
TReturnError ValidateRequired(const TModelBase& AModel) {
  TReturnError r = TReturnError::New();
  const auto& info = AModel.modelInfo();
  const void* obj = AModel.modelSelf();
  const TSQLData d = getFieldsToSQL(AModel, "", kfContainJson, false);
  // The body's columns, compared whole.
  std::vector<std::string_view> bodyColumns;
  {
    std::string_view rest = d.Fields;
    // Splits on the separator appendColumn writes. Whole names are compared because a search in
    // the joined text would find NOME inside NOME_MAE.
    while (!rest.empty()) {
      const auto comma = rest.find(", ");
      bodyColumns.push_back(TrimView(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 2);
    }
  }
  // One blank key field makes the record new, and then each required field must be filled, sent or
  // not. For an existing record only columns the body carries are checked, so a partial update may
  // leave out the others.
  bool isNew = false;
  for (const auto& ref : info.fields) {
    const auto& f = *ref.field;
    if (f.hasProps && f.props.FPK && isBlank(f, info.fieldPtr(obj, ref))) isNew = true;
  }
  for (const auto& ref : info.fields) {
    const auto& f = *ref.field;
    if (!checkedAsRequired(f)) continue;
    if (!isBlank(f, info.fieldPtr(obj, ref))) continue;
    bool inBody = false;
    for (auto c : bodyColumns)
      if (c == f.column) inBody = true;
    if (!isNew && !inBody) continue;
    refuseBlank(r, AModel, f);
  }
  return r;
}

// Take this list before the fields are given other values: keepsStored judges what the field holds
// now.
std::vector<TFieldRef> KeptFields(const TModelBase& AModel) {
  std::vector<TFieldRef> kept;
  const auto& info = AModel.modelInfo();
  for (const auto& ref : info.fields)
    if (ref.field->keepsStored(info.fieldPtr(AModel.modelSelf(), ref))) kept.push_back(ref);
  return kept;
}

// Checks the listed fields whatever the body carried and whether or not the record is new. Call it
// when they hold their final values, since isBlank looks at the model itself.
TReturnError ValidateRequiredKept(const TModelBase& AModel, const std::vector<TFieldRef>& AKept) {
  TReturnError r = TReturnError::New();
  const auto& info = AModel.modelInfo();
  for (const auto& ref : AKept)
    if (checkedAsRequired(*ref.field) && isBlank(*ref.field, info.fieldPtr(AModel.modelSelf(), ref)))
      refuseBlank(r, AModel, *ref.field);
  return r;
}

// Changes the model's texts in place, so it must run before getFieldsToSQL builds literals from
// them. Only text fields that are persisted are examined.
TReturnError FitTextsToDatabase(TModelBase& AModel) {
  TReturnError r = TReturnError::New();
  const auto& info = AModel.modelInfo();
  void* obj = AModel.modelSelf();
  for (const auto& ref : info.fields) {
    const auto& f = *ref.field;
    if (f.storage != TFieldStorage::String || !f.hasProps || !f.props.FPersistField) continue;
    auto& text = *static_cast<std::string*>(info.fieldPtr(obj, ref));
    // ASCII text needs neither step, which spares most long texts two more passes and a copy.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      continue;
    text = withPlainPunctuation(text);
    // Looked for after the punctuation is replaced, so only characters with no plain substitute
    // are reported. One is named for each field, and the loop goes on to collect the other fields'
    // errors.
    const std::string bad = firstNonLatin1(text);
    if (bad.empty()) continue;
    r.status = false;
    const std::string name = f.props.FFriendlyName.empty() ? f.jsonName : std::string(f.props.FFriendlyName);
    r.add(&AModel, f.column, "O campo " + name + " contém um caractere que o banco de dados não aceita: \"" + bad + "\".");
  }
  return r;
}

namespace {

// Blanks and date separators only: how desktop clients send an empty date
// ("  /  /    ").
bool isEmptyDateText(std::string_view t) { return t.find_first_not_of(" \t/-.:_") == std::string_view::npos; }

// The text of a date field, as its literal reads it: no date at all, or a
// date in one of the accepted forms.
bool readsAsDateText(std::string_view t) {
  // A "null" from the conversion is taken as unreadable. Empty dates must be let through first,
  // since otherwise they would count as errors.
  return isEmptyDateText(t) || TLibFunctions::DateToFBDate(t, true, false) != "null";
}

enum class BadValue { None, Date, Number, Time };

// Mirrors unmarshal's reading of an integer, but reports what would be lost on the way. A fraction
// is no error, as it is cut off there.
BadValue integerValue(const TFieldInfo& f, const Json& v) {
  double d = 0;
  if (v.is_boolean()) return BadValue::None;
  if (v.is_number_integer()) {
    // get<int64_t> would wrap such a number: 18446744073709551615 would be stored as -1.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return BadValue::Number;
    d = static_cast<double>(v.get<int64_t>());
  } else if (v.is_number_float()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const auto& t = v.get_ref<const std::string&>();
    if (TrimView(t).empty()) return BadValue::None;  // stored as 0, as it always was
    if (!parseDecimal(t, d)) return BadValue::Number;
  } else {
    return BadValue::Number;
  }
  if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return BadValue::Number;
  // Compares the truncated number because that is what gets stored: 2147483647.9 passes for a
  // 32-bit field and 2147483648 does not.
  if (f.storage == TFieldStorage::Int32 && (std::trunc(d) < INT32_MIN || std::trunc(d) > INT32_MAX))
    return BadValue::Number;
  return BadValue::None;
}

// What a body member would become in a save of its field, when that is not
// what it says.
BadValue badValue(const TFieldInfo& f, const Json& v) {
  // Null is always accepted here; whether a field may be blank is for ValidateRequired to say.
  if (v.is_null()) return BadValue::None;
  const auto sub = f.props.FFieldSubType;
  const bool dateSub = sub == fstDate || sub == fstDateTime;
  switch (f.storage) {
    case TFieldStorage::Int32:
    case TFieldStorage::Int64: return integerValue(f, v);
    case TFieldStorage::Double: {
      double d = 0;
      if (v.is_number()) return BadValue::None;
      if (!v.is_string()) return BadValue::Number;
      const auto& t = v.get_ref<const std::string&>();
      return TrimView(t).empty() || parseDecimal(t, d) ? BadValue::None : BadValue::Number;
    }
    case TFieldStorage::DateTime: {
      // The conversion reads ISO 8601 text or a day count.
      const BadValue bad = sub == fstTTime ? BadValue::Time : BadValue::Date;
      DateTime dt;
      if (v.is_string()) {
        const auto& t = v.get_ref<const std::string&>();
        return TrimView(t).empty() || TLibFunctions::TryParseIso8601(t, dt) ? BadValue::None : bad;
      }
      if (!v.is_number()) return bad;
      // A number is a day count, and its range matters only where a date is written. A time field
      // accepts any number.
      if (dateSub && !TLibFunctions::IsWritableDate(DateTime(v.get<double>()))) return bad;
      return BadValue::None;
    }
    case TFieldStorage::String: {
      if (v.is_object() || v.is_array()) return BadValue::None;  // the conversion refuses it
      const std::string t = v.is_boolean() ? (v.get<bool>() ? "true" : "false") : valueText(v);
      const auto trimmed = TrimView(t);
      // The same cases that makeLiteral turns into null for number columns. The tests below also
      // match its own, so text it would throw on is reported here with the field's name.
      const bool blank = trimmed.empty() || NullSentinel::IsSentinelText(trimmed);
      double d = 0;
      if (dateSub) return readsAsDateText(t) ? BadValue::None : BadValue::Date;
      if (sub == fstInteger) return blank || isWholeNumber(trimmed) ? BadValue::None : BadValue::Number;
      if (sub == fstDouble) return blank || parseDecimal(trimmed, d) ? BadValue::None : BadValue::Number;
      return BadValue::None;
    }
    default: return BadValue::None;
  }
}

}  // namespace

// Tells whether saving this body would make dateColumnLiteral wait for the catalogue. It applies
// the same shape test to the same kind of field, text stored in a text column, and is false once
// the types are loaded.
bool BodyNeedsFieldTypes(const TModelInfo& AClass, const Json& ABody) {
  if (TFieldTypes::Loaded() || !ABody.is_object()) return false;
  DateTime dt;
  for (const auto& ref : AClass.fields) {
    const auto& f = *ref.field;
    if (f.storage != TFieldStorage::String || !f.explicitJsonName || !f.hasProps || f.props.FFieldSubType != fstString)
      continue;
    const auto it = ABody.find(f.jsonName);
    if (it != ABody.end() && it->is_string() && dateTextForDateColumn(it->get_ref<const std::string&>(), dt))
      return true;
  }
  return false;
}

// Must see the raw body: after unmarshal, "abc" in an integer field is just 0. It collects an
// error for each bad field and does not stop at the first. There is no model yet, so errors carry
// a null object and the JSON name.
TReturnError ValidateBodyValues(const TModelInfo& AClass, const Json& ABody) {
  TReturnError r = TReturnError::New();
  if (!ABody.is_object()) return r;
  for (const auto& ref : AClass.fields) {
    const auto& f = *ref.field;
    if (!f.explicitJsonName || !f.hasProps || !f.props.FPersistField) continue;
    const auto it = ABody.find(f.jsonName);
    if (it == ABody.end()) continue;
    const BadValue bad = badValue(f, *it);
    if (bad == BadValue::None) continue;
    r.status = false;
    const std::string name = f.props.FFriendlyName.empty() ? f.jsonName : std::string(f.props.FFriendlyName);
    const char* what = bad == BadValue::Date ? " não contém uma data válida."
                       : bad == BadValue::Time ? " não contém uma hora válida."
                                               : " não contém um número válido.";
    r.add(nullptr, f.jsonName, "O campo " + name + what);
  }
  return r;
}

// ---------------------------------------------------------------- lookups

std::string GetAttributeFromFieldName(const TModelInfo& info, std::string_view AFieldName) {
  // The name must match in full, case included. An empty answer means either no such field or one
  // without an explicit JSON name.
  for (const auto& ref : info.fields)
    if (ref.field->name == AFieldName) return ref.field->explicitJsonName ? ref.field->jsonName : std::string();
  return {};
}

std::string GetAttributeFromFieldName(const TModelBase& AModel, std::string_view AFieldName) {
  return GetAttributeFromFieldName(AModel.modelInfo(), AFieldName);
}

std::string GetFieldNameFromAttribute(const TModelInfo& AModel, std::string_view AAtributeName) {
  const TFieldRef* ref = AModel.findByJsonUpper(toUpperAscii(AAtributeName));
  if (!ref) return {};
  // At most the first 50 characters of the column are returned; an unknown attribute gives an
  // empty text.
  return ref->field->column.substr(0, 50);
}

TTypeKind GetFieldPropertyFromAttribute(const TModelInfo& AModel, std::string_view AAtributeName) {
  const TFieldRef* ref = AModel.findByJsonUpper(toUpperAscii(AAtributeName));
  return ref ? ref->field->typeKind() : TTypeKind::tkUnknown;
}

bool GetFieldIsDate(const TModelInfo& AModel, std::string_view Afiled) {
  if (Afiled.empty()) return false;
  // Drops the first letter without looking at it, so FData asks for the column Data.
  const auto column = Afiled.substr(1);
  const TFieldRef* ref = AModel.findByColumn(column);
  // findByColumn saw only the name after its first letter, so the whole field name is compared
  // before its sub-type is trusted. Otherwise the catalogue decides: TDate and TDateTime both
  // contain DATE, and an unknown column is no date.
  if (ref && ref->field->name.size() == Afiled.size() && iequalsAscii(ref->field->name, Afiled) &&
      ref->field->hasProps) {
    const auto t = ref->field->props.FFieldSubType;
    return t == fstDate || t == fstDateTime;
  }
  const auto type = TFieldTypes::Find(AModel.tableName, column);
  return type && toUpperAscii(*type).find("DATE") != std::string::npos;
}

Value GetProperty(const TModelBase& Obj, std::string_view PropertyName) {
  const auto& info = Obj.modelInfo();
  const auto& ref = requireProperty(info, PropertyName);
  return readField(*ref.field, info.fieldPtr(Obj.modelSelf(), ref));
}

// The value is converted to the member's storage by writeField, which throws when it cannot be. An
// unknown name throws as well.
void SetProperty(TModelBase& Obj, std::string_view PropertyName, const Value& AValue) {
  const auto& info = Obj.modelInfo();
  const auto& ref = requireProperty(info, PropertyName);
  writeField(info, *ref.field, info.fieldPtr(Obj.modelSelf(), ref), AValue);
}

TTypeKind GetPropertyType(const TModelBase& Obj, std::string_view PropertyName) {
  return requireProperty(Obj.modelInfo(), PropertyName).field->typeKind();
}

// ---------------------------------------------------------------- by name

std::unique_ptr<TModelBase> CreateObject(const TModelInfo& AClass) { return CreateObject(AClass.qualifiedName); }

std::unique_ptr<TModelBase> CreateObject(std::string_view AQualifiedClassName) {
  const TRttiModelType* type = ModelRegistry::FindType(AQualifiedClassName);
  if (!type)
    throw std::runtime_error("Cannot find RTTI for " + std::string(AQualifiedClassName) +
                             ". Hint: Is the specified classtype linked in the module?");
  return CreateObject(*type);
}

std::unique_ptr<TModelBase> CreateObject(const TRttiModelType& ARttiType) {
  // A registered type may have no create function; that is told apart from a type that is not
  // registered at all.
  if (!ARttiType.create)
    throw std::runtime_error("Cannot find a propert constructor for " + std::string(ARttiType.qualifiedName));
  return ARttiType.create();
}

// A missing method is an error here, while the overload by class name answers with an empty Value.
// The self passed to findMethod is the one invoke receives.
Value ExecuteAwayMethod(TModelBase& Aobject, std::string_view MethodName, const std::vector<Value>& MethosParams) {
  const TModelInfo& info = Aobject.modelInfo();
  if (!ModelRegistry::TypeOf(info))
    throw std::runtime_error("Tipo do objeto \"" + info.className + "\" não encontrado.");
  void* self = Aobject.modelSelf();
  const TMethodInfo* method = info.findMethod(MethodName, self);
  if (!method)
    throw std::runtime_error("Método \"" + std::string(MethodName) + "\" não encontrado na classe " + info.className);
  return method->invoke(self, MethosParams);
}

Value ExecuteAwayMethod(std::string_view ClassName, std::string_view MethodName,
                        const std::vector<Value>& MethosParams) {
  const TRttiModelType* type = ModelRegistry::FindClass(ClassName);
  if (!type) throw std::runtime_error("Class " + std::string(ClassName) + " not found");
  void* none = nullptr;
  const TMethodInfo* method = type->classInfo().findMethod(MethodName, none);
  if (!method) return Value();
  // There is no object to call on, so only a static method will do; invoke gets a null self.
  if (!method->isStatic) throw invalidCast();
  return method->invoke(nullptr, MethosParams);
}

// Answers nullptr for an unknown name where CreateObject throws, so callers must test the result.
const TModelInfo* GetPerssitentClass(std::string_view AQualifiedClassName) {
  const TRttiModelType* type = ModelRegistry::FindType(AQualifiedClassName);
  return type ? &type->classInfo() : nullptr;
}

namespace {
// A second register beside ModelRegistry, under names chosen by whoever calls RegisterClass. The
// mutex guards each access to the map.
struct NamedClasses {
  std::mutex mutex;
  std::map<std::string, const TModelInfo*> classes;
};
NamedClasses& namedClasses() {
  // Built on first use, so registration also works from static initialisers that run before this
  // file's own.
  static NamedClasses n;
  return n;
}
}  // namespace

void RegisterClass(const std::string& AClassName, const TModelInfo& AClass) {
  auto& n = namedClasses();
  std::lock_guard lock(n.mutex);
  // The first registration of a name stays and a second one throws. Only the address of AClass is
  // kept, so it must live as long as the map.
  if (!n.classes.emplace(AClassName, &AClass).second) throw std::runtime_error("Duplicates not allowed");
}

std::unique_ptr<TModelBase> CreateFromstring(const std::string& AClassName) {
  const TModelInfo* found = nullptr;
  {
    auto& n = namedClasses();
    // Held for the lookup alone. CreateObject runs after it is released, so a model whose
    // construction registers a class does not block on this mutex.
    std::lock_guard lock(n.mutex);
    auto it = n.classes.find(AClassName);
    if (it != n.classes.end()) found = it->second;
  }
  if (!found) throw std::runtime_error("A classe \"" + AClassName + "\" não foi encontrada.");
  return CreateObject(*found);
}

}  // namespace ov::TLibRtti
