/*
 * Sends one blocking request with Boost.Beast and copies the response into an HttpResult. Failing
 * to connect, write or read throws, while an HTTP error status is an ordinary result for the
 * caller to check.
 */
#include "tests/support/http_call.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <strings.h>

namespace ov::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;

std::string HttpResult::header(const std::string& name) const {
  // Repeated fields are all kept in `headers`; the first match is answered.
  for (auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.c_str(), name.c_str(), k.size()) == 0) return v;
  return {};
}

HttpResult httpCall(uint16_t port, const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& body, const std::string& host, const std::string& source) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(std::chrono::seconds(30));
  if (!source.empty()) {
    // Port 0 leaves the local port to the system; the binding must precede the connect.
    const net::ip::tcp::endpoint from(net::ip::make_address(source), 0);
    stream.socket().open(from.protocol());
    stream.socket().bind(from);
  }
  stream.connect(net::ip::tcp::endpoint(net::ip::make_address(host), port));
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  req.set(http::field::host, host);
  // set() replaces, so a caller's Host wins over the one above.
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Gives an empty POST its "Content-Length: 0", while an empty GET goes without one.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  // Large answers would exceed Beast's smaller default limit.
  parser.body_limit(256 * 1024 * 1024);
  http::read(stream, buf, parser);
  auto& res = parser.get();
  HttpResult r;
  r.status = static_cast<int>(res.result_int());
  for (auto& f : res) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = res.body();
  beast::error_code ec;
  stream.socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
  return r;
}

}  // namespace ov::test
