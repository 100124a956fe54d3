/*
 * Builds the JSON messages that tell the user how a submission is going, and hands them to one
 * replaceable sender. The short helpers wrap their text with mensagem and pass it to enviar, which
 * picks the installed sender or, with none installed, the private client message. Two further
 * functions turn failure texts and lot errors of the service into readable lines. The sender is
 * shared by the whole process and guarded by a mutex.
 */
#include "reporting/submission/esfinge_mensagens.h"

#include <mutex>

#include "foundation/text/sql_literals.h"
#include "platform/core/json_limits.h"
#include "server/client_messages.h"

namespace ov::submission {

namespace {

std::mutex& senderMutex() {
  static std::mutex m;
  return m;
}
// Read or replace this only while holding senderMutex; an empty function means the client-message
// default.
TProgressSender& currentSender() {
  static TProgressSender s;
  return s;
}

void clientMessage(const std::string& AMessage, const TRequestContent& AReq, bool ALog) {
  TWebSocketMessage::sendMessage(AMessage, AReq, TtypeMessage::tmPrivate, ALog);
}

// Text of a JSON member as the user reads it: strings as they are, other
// values as JSON.
std::string textOf(const Json& v) { return v.is_string() ? v.get<std::string>() : dumpText(v); }

}  // namespace

std::string mensagem(const std::string& AType, const std::string& AText) {
  Json j = Json::object();
  j["type"] = AType;
  j["message"] = AText;
  return dumpText(j);
}

std::string mensagemJsonTexto(const std::string& AType, const std::string& AText) {
  const std::string t = TLibFunctions::Trimmed(AText);
  // Only a text opening with a quote is parsed: "ok" in quotes goes in as ok, while an object, a
  // number or a broken string goes in as the untrimmed original text.
  if (!t.empty() && t.front() == '"') {
    Json v = parseJsonLimited(t);
    if (!v.is_discarded() && v.is_string()) return mensagem(AType, v.get<std::string>());
  }
  return mensagem(AType, AText);
}

std::string mensagemFinish(const Json& ACons) {
  std::string m = mensagem(kFinish, "Envio finalizado.");
  // Takes off the closing brace so that "cons" can be added as a last member, which relies on
  // mensagem ending exactly in "}". For ACons {"a":1} the text ends in , "cons":{"a":1}}.
  m.pop_back();
  m.append(", \"cons\":").append(dumpText(ACons)).append("}");
  return m;
}

TProgressSender setProgressSender(TProgressSender ASender) {
  std::lock_guard lock(senderMutex());
  TProgressSender previous = std::move(currentSender());
  currentSender() = std::move(ASender);
  return previous;
}

void enviar(const TRequestContent& AReq, const std::string& AMessage, bool ALog) {
  // The sender is copied under the lock and called after its release, so a slow sender holds up no
  // other thread and may itself call setProgressSender. A sender just replaced can still receive a
  // message already under way, so what it captures must outlive that call.
  TProgressSender s;
  {
    std::lock_guard lock(senderMutex());
    s = currentSender();
  }
  if (s)
    s(AMessage, AReq, ALog);
  else
    clientMessage(AMessage, AReq, ALog);
}

void hint(const TRequestContent& AReq, const std::string& AText) { enviar(AReq, mensagem(kHint, AText)); }
// The wait for a lot sends one of these per query, about once a second; ALog false asks the sender
// to keep them out of the log.
void subHint(const TRequestContent& AReq, const std::string& AText) { enviar(AReq, mensagem(kSubHint, AText), false); }
void erro(const TRequestContent& AReq, const std::string& AText) { enviar(AReq, mensagem(kError, AText)); }
void abort(const TRequestContent& AReq, const std::string& AText) { enviar(AReq, mensagem(kAbort, AText)); }

// The order is "erro", the two lists, then "mensagem", which is both sent and returned.
// {"erro":"E","erros":[{"mensagem":"M"}],"mensagem":"F"} sends E, M and F, each with the prefix,
// and returns F without it.
std::string trataRetornoTCE(const TRequestContent& AReq, const std::string& AFalha) {
  static const std::string kPrefixo = "[RETORNO TCE]: ";
  // The service's text is outside input: its members are written out again
  // below, which recurses once per level.
  const Json j = parseJsonLimited(AFalha);
  if (j.is_discarded() || !j.is_object()) {
    erro(AReq, kPrefixo + AFalha);
    return {};
  }
  if (auto it = j.find("erro"); it != j.end()) erro(AReq, kPrefixo + textOf(*it));
  for (const char* lista : {"mensagenValidacaoCampos", "erros"}) {
    auto it = j.find(lista);
    if (it == j.end() || !it->is_array()) continue;
    for (const auto& e : *it)
      if (e.is_object() && e.contains("mensagem")) erro(AReq, kPrefixo + textOf(e["mensagem"]));
  }
  std::string abortText;
  if (auto it = j.find("mensagem"); it != j.end()) {
    abortText = textOf(*it);
    erro(AReq, kPrefixo + abortText);
  }
  return abortText;
}

std::string textoErroLote(const TErrosModelClass& AErro) {
  std::string details;
  const TobjetoError* o = AErro.FobjetoErro.get();
  // The separator goes in only when something already stands before it. Number 12, name ANA and
  // property 5 give "Contribuinte: 12-ANA; matriculaImovel: 5"; without the number the text starts
  // at ANA, with no dash.
  auto add = [&details](const char* separator, const std::string& text) {
    if (!TLibFunctions::Trimmed(details).empty()) details.append(separator);
    details.append(text);
  };
  // Only a missing object gives "Erro desconhecido"; an object with none of these fields filled
  // adds nothing after the blank.
  if (!o) {
    details = "Erro desconhecido";
  } else {
    if (!TLibFunctions::Trimmed(o->FdetalhamentoTipoCredito).empty())
      details = "detalhamentoTipoCredito: " + TLibFunctions::Trimmed(o->FdetalhamentoTipoCredito);
    if (o->FnumeroMatriculaContribuinte > 0)
      add(";", "Contribuinte: " + std::to_string(o->FnumeroMatriculaContribuinte));
    if (!TLibFunctions::Trimmed(o->FnomeCompletoContribuinte).empty())
      add("-", TLibFunctions::Trimmed(o->FnomeCompletoContribuinte));
    if (!TLibFunctions::Trimmed(o->FnumeromatriculaImovel).empty())
      add(";", " matriculaImovel: " + TLibFunctions::Trimmed(o->FnumeromatriculaImovel));
    if (!TLibFunctions::Trimmed(o->FcodigoLancamentoCreditoTributario).empty())
      add(";", " codigoLancamentoCreditoTributario: " + TLibFunctions::Trimmed(o->FcodigoLancamentoCreditoTributario));
    if (!TLibFunctions::Trimmed(o->FcodigoSequencialOperacaoArrecadacao).empty())
      add(";",
          " codigoSequencialOperacaoArrecadacao: " + TLibFunctions::Trimmed(o->FcodigoSequencialOperacaoArrecadacao));
  }
  std::string text = AErro.Fmensagem;
  text.append(" ").append(details);
  return text;
}

}  // namespace ov::submission
