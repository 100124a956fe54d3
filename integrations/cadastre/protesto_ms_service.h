#pragma once
// Client of the state notary-protest service (CenprotMS), a SOAP 1.1 web
// service: login, titles sent for protest, queries of titles, creditors,
// files, daily movements and presenters, operations on titles and write-off
// calculations. Each operation turns JSON into an envelope, posts it (POST,
// "text/xml; charset=utf-8", no SOAPAction) and hands the answer back as it
// arrived (any HTTP status); only the login answer is read, for its token.
//
// Envelopes are XML built element by element, so every value is escaped
// text: "a<b&c" arrives as that value and adds no element.
//
// Settings: "ProtestoAddress" (production) and "ProtestoTestAddress"
// (homologation), "https://host[:port]", chosen by the server's Ambiente at
// each call, the service path appended; "ProtestoNamespace", the URI bound to
// the prefix "ser". All empty by default: an operation then fails naming the
// setting and sends nothing.
//
// One login state per process: the credentials of the last configuration or
// successful login, the last token and when it was obtained. A token is used
// until 4 full hours have passed; an operation without a caller token then
// logs in again with the stored credentials. A mutex guards the state, and
// one login runs at a time: callers that find the token stale while a login
// runs wait for it and use its token.
#include <chrono>
#include <functional>
#include <string>

#include "foundation/peers/send_request.h"
#include "platform/core/json.h"

namespace ov {

struct TCenprotCredenciais {
  std::string usuario;
  std::string senha;
  std::string apresentante;
  void Clear() { *this = TCenprotCredenciais(); }
};

// The operation bodies, without sending: each answers the whole envelope for
// the given token and JSON (nullptr stands for an absent argument). A member
// that must be an object or an array but holds another kind of value raises
// "Invalid class typecast".
namespace TProTestoMSEnvelope {
std::string Autenticar(const std::string& AUsuario, const std::string& ASenha, const std::string& AApresentante);
std::string EnviarTitulo(const Json* ATitulos, const std::string& AToken);
std::string ConsultarTitulo(const Json* ATitulos, const std::string& ACompleta, const std::string& AInstrumento,
                            const std::string& AToken);
std::string OperacaoTitulo(const Json* ATitulos, const std::string& AToken);
std::string CadastrarCedente(const Json* ACedentes, const std::string& AToken);
std::string ConsultarArquivo(const Json* AArquivos, const std::string& AToken);
std::string ConsultarCedente(const Json* ACedente, const std::string& AToken);
std::string MovimentoDiario(const Json* AMovimentos, const std::string& ACompleta, const std::string& AToken);
std::string ConsultarApresentante(const Json* AApresentante, const std::string& AToken);
std::string CalcularBaixa(const Json* ATitulos, const std::string& AToken);
// The token of a login answer: the text of the first element named exactly
// "token"; empty when there is none or the answer is no XML (a document
// type declaration makes it none).
std::string TokenDaResposta(const std::string& AResposta);
}  // namespace TProTestoMSEnvelope

class TProTestoMSService {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Stores the credentials and drops the token.
  static void Configure(const std::string& AUsuario, const std::string& ASenha, const std::string& AApresentante);
  // A token obtained less than 4 full hours ago.
  static bool IsTokenValido();
  // The valid token, or a new login with the stored credentials.
  static std::string GetToken();
  // Logs in; on 200/201 keeps the token, now and the credentials, otherwise
  // drops the token and keeps the credentials.
  static TRecResponse Autenticar(const std::string& AUsuario, const std::string& ASenha,
                                 const std::string& AApresentante);

  // A non-empty AToken is sent as it is and not kept; otherwise GetToken.
  static TRecResponse EnviarTitulo(const Json* ATitulos, const std::string& AToken);
  static TRecResponse ConsultarTitulo(const Json* ATitulos, const std::string& ACompleta,
                                      const std::string& AInstrumento, const std::string& AToken);
  static TRecResponse OperacaoTitulo(const Json* ATitulos, const std::string& AToken);
  static TRecResponse CadastrarCedente(const Json* ACedentes, const std::string& AToken);
  static TRecResponse ConsultarArquivo(const Json* AArquivos, const std::string& AToken);
  static TRecResponse ConsultarCedente(const Json* ACedente, const std::string& AToken);
  static TRecResponse MovimentoDiario(const Json* AMovimentos, const std::string& ACompleta,
                                      const std::string& AToken);
  static TRecResponse ConsultarApresentante(const Json* AApresentante, const std::string& AToken);
  static TRecResponse CalcularBaixa(const Json* ATitulos, const std::string& AToken);

  // The time source of the token's age (the system clock unless set; an
  // empty function restores it).
  static void setClock(Clock AClock);
  // The stored credentials (for checks; the password stays in memory only).
  static TCenprotCredenciais Credenciais();
};

}  // namespace ov
