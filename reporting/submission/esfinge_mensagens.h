#pragma once
// Progress messages of the tax data submission: a small JSON object
// {"type":..., "message":...} (and, in a run's finish, ", "cons":..."),
// sent privately to the user of the request's token. Every message leaves
// through one sender, which tests replace to see the exact sequence.
// Messages are written by the JSON library, so no text can break them.
#include <functional>
#include <string>

#include "foundation/requests/request_copy.h"
#include "platform/core/json.h"
#include "reporting/submission/records/esfinge_records.h"

namespace ov::submission {

// The five message types.
inline constexpr const char* kHint = "hint";
inline constexpr const char* kSubHint = "sub-hint";
inline constexpr const char* kError = "error";
inline constexpr const char* kAbort = "abort";
inline constexpr const char* kFinish = "finish";

// {"type":AType,"message":AText}.
std::string mensagem(const std::string& AType, const std::string& AText);
// The same, but a text that (trimmed) is a JSON string goes in as that
// string's value, not quoted again.
std::string mensagemJsonTexto(const std::string& AType, const std::string& AText);
// {"type":"finish","message":"Envio finalizado.", "cons":ACons}.
std::string mensagemFinish(const Json& ACons);

// Sends a built message; ALog asks the sender to log it too.
using TProgressSender = std::function<void(const std::string& AMessage, const TRequestContent& AReq, bool ALog)>;
// Installs the sender (nullptr: the client-message queue, private to the
// token's user). Answers the previous one.
TProgressSender setProgressSender(TProgressSender ASender);

void enviar(const TRequestContent& AReq, const std::string& AMessage, bool ALog = true);
void hint(const TRequestContent& AReq, const std::string& AText);
void subHint(const TRequestContent& AReq, const std::string& AText);  // never logged
void erro(const TRequestContent& AReq, const std::string& AText);
void abort(const TRequestContent& AReq, const std::string& AText);

// Sends the error messages a failure text holds ("[RETORNO TCE]: " and the
// text, or each of "erro", "mensagenValidacaoCampos[].mensagem",
// "erros[].mensagem" and "mensagem" of a JSON object) and answers the
// object's "mensagem" for the abort message (empty for other texts).
std::string trataRetornoTCE(const TRequestContent& AReq, const std::string& AFalha);

// The user's text of one lot error: its "mensagem", a blank and what
// identifies the offending record ("Erro desconhecido" when nothing does).
std::string textoErroLote(const TErrosModelClass& AErro);

}  // namespace ov::submission
