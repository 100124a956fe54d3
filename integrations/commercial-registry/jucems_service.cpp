/*
 * Builds the JSON bodies of the registry's four operations, posts them and checks the answers.
 * Each operation completes the text begun by credentials() and hands it with its end point to
 * post(), which returns the raw response. Judging that response is a separate step for the caller:
 * checkStatus() tests the HTTP code, and checkFetch() adds parsing and the registry's own status.
 * The key pair and address come from settings_; loadSettings() reads such settings from the
 * database and refuses incomplete ones.
 */
#include "integrations/commercial-registry/jucems_service.h"

#include <cctype>
#include <stdexcept>

#include "foundation/database/connections.h"
#include "foundation/logging/logs.h"
#include "foundation/peers/outside_peers.h"
#include "foundation/text/sql_literals.h"
#include "foundation/text/text_helpers.h"

namespace ov {
namespace {

// Gives a quoted and escaped JSON string. Invalid UTF-8 is replaced, where the default handler of
// dump() would throw.
std::string encode(const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// Leaves the object open on purpose: each body function appends its own members and the closing
// brace.
std::string TJucemsRegistry::credentials() const {
  std::string s = "{\"accessKeyId\": ";
  s += encode(settings_.CHAVE_ACESSO);
  s += ", \"secretAccessKey\": ";
  s += encode(settings_.SENHA_ACESSO);
  return s;
}

std::string TJucemsRegistry::bodyRecuperaEstabelecimentos() const {
  std::string s = credentials();
  s += ", \"maximoRegistros\":";
  s += std::to_string(jucems::kMaximoRegistros);
  s += ", \"versao\": \"";
  // Inserted without escaping, so the constant must not contain quotes or backslashes.
  s += jucems::kVersao;
  s += "\"}";
  return s;
}

std::string TJucemsRegistry::bodyPorIdentificador(const Json& identificador) const {
  std::string s = credentials();
  s += ", \"identificador\": ";
  s += identificador.dump(-1, ' ', false, Json::error_handler_t::replace);
  s += ", \"versao\": \"";
  s += jucems::kVersao;
  s += "\"}";
  return s;
}

// Expects elements already encoded and separated by commas, as jucems::lista() makes them; an
// empty text gives an empty array.
std::string TJucemsRegistry::bodyLista(const std::string& lista) const {
  std::string s = credentials();
  s += ", \"identificador\":[";
  s += lista;
  s += "]}";
  return s;
}

// The body already holds the key pair, so the address is checked here, on each request, before
// sendRequest() gets it. The HTTP status is returned unjudged.
TRecResponse TJucemsRegistry::post(const char* endPoint, std::string body) {
  TRecSendRequest req;
  req.TipoRequisicao = TTipoRequisicao::trPost;
  // The address comes from the municipality row, which any user allowed to
  // save that row can change: the key pair goes only to an https host the
  // installation trusts.
  req.BaseURL = OutsidePeer::requireTrustedAddress(settings_.URL_ACESSO, "da JUCEMS", "jucemsAcessoUrl",
                                                   jucems::kTrustedHostsSetting);
  req.EndPoint = endPoint;
  req.TerminarComBarra = false;
  req.Body = std::move(body);
  req.TimeOut = jucems::kTimeOutMs;
  return TLibFunctions::sendRequest(req, true);
}

TRecResponse TJucemsRegistry::recuperaEstabelecimentos() {
  return post("recuperaEstabelecimentos", bodyRecuperaEstabelecimentos());
}

TRecResponse TJucemsRegistry::recuperaEstabelecimentoPorIdentificador(const Json& identificador) {
  return post("recuperaEstabelecimentoPorIdentificador", bodyPorIdentificador(identificador));
}

TRecResponse TJucemsRegistry::informaRecebimento(const std::string& lista) {
  return post("informaRecebimento", bodyLista(lista));
}

TRecResponse TJucemsRegistry::reenviaEstabelecimento(const std::string& lista) {
  return post("reenviaEstabelecimento", bodyLista(lista));
}

namespace jucems {

std::string lista(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    // An encoded id has at least its two quotes, so out is empty only before the first one, even
    // when an id is blank.
    if (!out.empty()) out += ',';
    out += encode(id);
  }
  return out;
}

Json identificadorJson(const std::string& id) {
  // Up to 18 digits fit in uint64_t, so stoull() cannot overflow: "123" is sent as 123, while
  // "12A" or a 19-digit id stays text.
  bool digits = !id.empty() && id.size() <= 18;
  for (char c : id)
    if (!std::isdigit(static_cast<unsigned char>(c))) digits = false;
  if (digits) return Json(static_cast<uint64_t>(std::stoull(id)));
  return Json(id);
}

// The response body becomes the exception text; other success codes, such as 204, are refused too.
void checkStatus(const TRecResponse& answer) {
  if (answer.StatusCode != 200 && answer.StatusCode != 201) throw std::runtime_error(answer.Content);
}

void validaRetorno(const TRetornoRedesim* answer, const std::string& tag) {
  std::string bracket = "[";
  bracket += tag;
  bracket += "]";
  if (!answer) {
    std::string msg = bracket;
    msg += " retorno vazio da JUCEMS.";
    throw std::runtime_error(msg);
  }
  // Logged before the status is judged, so a refused answer leaves its details in the log as well.
  TLibFunctions::PrintLogs(
      Tlogs{bracket, "status: " + answer->Fstatus, "mensagem: " + answer->Fmensagem, "versao: " + answer->Fversao,
            "ultimaVersaoDisponivel: " + answer->FultimaVersaoDisponivel},
      true);
  const std::string status = TLibFunctions::UpperCaseMesmo(TLibFunctions::TrimView(answer->Fstatus));
  // A blank status counts as success, and case and outer spaces are ignored: " ok " passes, "ERRO"
  // throws.
  if (status.empty() || status == "OK") return;
  std::string msg = bracket;
  msg += " JUCEMS retornou status ";
  msg += answer->Fstatus;
  msg += ": ";
  msg += answer->Fmensagem;
  throw std::runtime_error(msg);
}

// The HTTP code comes first, because the body of a failed request need not be JSON and its text is
// then the useful error. The tree returned is never null, but its FregistrosRedesim may be.
std::unique_ptr<TRetornoRedesim> checkFetch(const TRecResponse& answer, const std::string& tag) {
  checkStatus(answer);
  auto tree = jucems_json::parseRetorno(answer.Content);
  validaRetorno(tree.get(), tag);
  return tree;
}

// Throws unless key, secret and address are all filled in. The settings are returned by value, so
// they do not depend on the connection opened here.
TrecDadosConvenioJucems loadSettings(RequestRef req, const char* tag) {
  TJucemsDAO dao(TLibFunctionsDatabase::newConnection(), req);
  TrecDadosConvenioJucems s = dao.LoadCredenciais();
  if (!s.configured()) {
    TLibFunctions::PrintLogs(Tlogs{std::string(tag), std::string(kSemCredenciaisLog)}, true);
    throw std::runtime_error(kSemCredenciais);
  }
  return s;
}

}  // namespace jucems
}  // namespace ov
