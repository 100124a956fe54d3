/*
 * Serialises a Json value by walking it recursively and appending to one growing string. Braces,
 * brackets and separators are written here, object keys and string values both go through
 * AppendTransportString, and numbers, booleans and null keep the library's own dump. Nothing is
 * inserted for readability, so the text has no spaces or line breaks between tokens.
 */
#include "foundation/peers/json_transport.h"

#include "foundation/text/code_points.h"

namespace ov {

namespace {

void appendUnit(std::string& out, char16_t u) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u";
  out += kHex[(u >> 12) & 0xF];
  out += kHex[(u >> 8) & 0xF];
  out += kHex[(u >> 4) & 0xF];
  out += kHex[u & 0xF];
}

void appendValue(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        AppendTransportString(out, it.key());
        out += ':';
        appendValue(out, it.value());
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        appendValue(out, e);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: AppendTransportString(out, v.get_ref<const std::string&>()); return;
    default: out += v.dump(); return;  // numbers, booleans, null
  }
}

}  // namespace

void AppendTransportString(std::string& out, std::string_view text) {
  out += '"';
  // Plain ASCII passes in runs; anything else goes through UTF-16 units.
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // The whole run of bytes from 0x80 up is converted in one piece, because cutting it earlier
      // could split a multi-byte UTF-8 character.
      size_t j = i;
      while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x80) ++j;
      for (char16_t u : text::toUnits(text.substr(i, j - i))) appendUnit(out, u);
      i = j;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // Code 0x7F is escaped along with the codes below 0x20, although JSON itself would let it
        // stand.
        if (c < 0x20 || c == 0x7F)
          appendUnit(out, c);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
  out += '"';
}

std::string ToTransportJson(const Json& AValue) {
  std::string out;
  appendValue(out, AValue);
  return out;
}

}  // namespace ov
