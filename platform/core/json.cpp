// The one copy of the JSON code that json.h declares extern.
#include "platform/core/json.h"

// These definitions answer the extern template lines in json.h one for one. A type declared extern
// there but left out here can leave the units that use it with unresolved symbols at link time.
template class nlohmann::basic_json<nlohmann::ordered_map>;
template class nlohmann::detail::serializer<ov::Json>;
template class nlohmann::detail::json_sax_dom_parser<ov::Json>;
template class nlohmann::detail::json_sax_dom_callback_parser<ov::Json>;
template class nlohmann::detail::lexer<ov::Json, nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::parser<ov::Json, nlohmann::detail::iterator_input_adapter<const char*>>;
template class nlohmann::detail::lexer<ov::Json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;
template class nlohmann::detail::parser<ov::Json, nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;

namespace ov {
std::string dumpText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }
}  // namespace ov
