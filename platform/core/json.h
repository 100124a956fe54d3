#pragma once
// Key order is part of the wire format: every JSON in the program is ordered.
#include <string>

#include <nlohmann/json.hpp>

namespace ov {
using Json = nlohmann::ordered_json;
}  // namespace ov

// The tree, its writer and its reader (from a std::string or from characters)
// are compiled once, in json.cpp, instead of in every unit that parses or
// dumps: that was a large part of the build's cost. Calls still inline.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
extern template class nlohmann::detail::serializer<ov::Json>;
extern template class nlohmann::detail::json_sax_dom_parser<ov::Json>;
extern template class nlohmann::detail::json_sax_dom_callback_parser<ov::Json>;
extern template class nlohmann::detail::lexer<ov::Json, nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::parser<ov::Json, nlohmann::detail::iterator_input_adapter<const char*>>;
extern template class nlohmann::detail::lexer<
    ov::Json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
extern template class nlohmann::detail::parser<
    ov::Json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

namespace ov {
// Compact text of a tree, for logs and answers: bytes that are not UTF-8
// come out as U+FFFD instead of throwing.
std::string dumpText(const Json& j);
}  // namespace ov
