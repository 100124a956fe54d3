/*
 * Builds JSON answers from a status, data and an error text, and maps known database error texts
 * to Portuguese user messages. The plain form translates both texts before trying them as JSON;
 * the array and object forms take JSON as given, ask getPaginate for the request's totals and
 * differ in where the paging goes. These forms then add the pending update time from the shared
 * ServerConfig and turn sentinels into null last, so the data is covered too. An exception that
 * reaches their outer catch is logged and becomes JSON null. GetRetorno stands apart: it digs one
 * message out of another service's answer.
 */
#include "foundation/answers/return_envelope.h"
#include "platform/core/ascii.h"

#include <cctype>
#include <exception>
#include <stdexcept>
#include <vector>

#include "foundation/logging/logs.h"
#include "foundation/models/page_request.h"
#include "foundation/process/server_config.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/datetime.h"
#include "platform/core/json_limits.h"

namespace ov {

Json TversionDetail::ToJson() const {
  Json j;
  j["number"] = Fnumber;
  j["plataforma"] = Fplataforma;
  j["name"] = Fname;
  return j;
}

Json TAmbiente::ToJson() const {
  Json j;
  j["id"] = FId;
  j["descricao"] = Fdescricao;
  return j;
}

Json TStatusInfo::ToJson() const {
  Json j;
  j["msg"] = Fmsg;
  j["osVersion"] = FosVersion;
  j["serverVersion"] = FserverVersion;
  j["versionDetail"] = FVersionDetail.ToJson();
  j["ambiente"] = Fambiente.ToJson();
  j["baseVersion"] = FbaseVersion;
  j["logAtivo"] = FlogAtivo;
  j["idJop"] = FidJop;
  return j;
}

// "error" is written even when empty, unlike the envelopes below, which leave it out on success.
Json TAPIError::ToJson() const {
  Json j;
  j["status"] = FStatus;
  j["error"] = Ferror;
  return j;
}

namespace TReturnDefault {
namespace {

// Blank as the platform's Trim sees it: nothing above the space character.
bool isBlank(const std::string& s) {
  // Read as unsigned: with a signed char the bytes of accented UTF-8 letters would be negative and
  // pass for blanks.
  for (unsigned char c : s)
    if (c > ' ') return false;
  return true;
}

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Upper case of the ASCII letters only; accented letters keep their case.

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty: it would match at each position and the loop would
  // not end.
  for (size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

bool contains(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// A scalar reads as text: string, number, true, false or null.
bool readsAsText(const Json& v) { return v.is_primitive(); }

// Strings come without their quotes and null as empty text; other scalars use their JSON spelling,
// so 12 gives "12" and true gives "true".
std::string textOf(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

Json parseOrDiscard(const std::string& text) { return parseJsonLimited(text); }

// Leaves env untouched when the pending time is zero or negative; UpdateVersionMember relies on
// that to see that nothing is pending.
void addUpdateVersion(Json& env) {
  const double pending = ServerConfig().PendingUpdateTime.load();
  if (pending > 0) env["updateVersion"] = formatTime(DateTime(pending));
}

void logFailure(const Json& soFar, const std::exception& e) {
  TLibFunctions::PrintLogs({" TReturnDefault.getReturn ", dumpText(soFar), e.what()}, true);
}

// The piece of an exception text after `from`, up to the next "AT " (any
// case), or to the end.
std::string pieceUntilAt(const std::string& T, const std::string& U, size_t from) {
  // Positions found in U are used to cut T, so U must be T upper-cased byte for byte. upperAscii
  // changes ASCII letters alone, which keeps both texts aligned. `from` may not lie beyond the end
  // of T, or substr throws.
  size_t at = U.find("AT ", from);
  return T.substr(from, at == std::string::npos ? std::string::npos : at - from);
}

// CR LF, a lone CR and a lone LF each count as one break. A final break opens no extra line:
// "a\r\nb\r\n" gives "b". Empty text gives empty text.
std::string lastLine(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines.empty() ? std::string() : lines.back();
}

// Shared end of the array-form overloads. AError goes in as received, without translation, and
// `present` tells missing data ({}) from data that is itself JSON null.
Json arrayForm(RequestRef req, bool AStatus, Json data, bool present, const std::string& AError) {
  Json env = Json::object();
  try {
    Json paging = ArrayFormPaging(req);
    env["status"] = AStatus;
    if (!AStatus) env["error"] = AError;
    env["data"] = present ? std::move(data) : Json::object();
    if (!paging.is_null()) env["paginacao"] = std::move(paging);
    addUpdateVersion(env);
    sentinelToNull(env);
    return env;
  } catch (const std::exception& e) {
    logFailure(env, e);
    return nullptr;
  }
}

// A scalar "paginacao" left in the data by a caller would clash with ours.
void dropScalarPaging(Json& data) {
  // A failure here is logged at most and the envelope is still built. An object or array under
  // "paginacao" is kept as real data.
  try {
    if (!data.is_object()) return;
    auto it = data.find("paginacao");
    if (it != data.end() && readsAsText(*it)) data.erase(it);
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(
        {"[TReturnDefault.getReturn(AStatus: Boolean; data: TJSONValue; AError: string): TJSONValue]", e.what()},
        ServerConfig().ShowLogs);
  }
}

}  // namespace

void sentinelToNull(Json& root) { NullSentinel::ToNullInJson(root); }

// Works in two stages: a raised database exception is cut down to its own message, then the
// remaining texts are matched against known phrases, where the first match wins. Text that matches
// nothing comes back trimmed with its breaks as "\n", so getReturn can pass ordinary data and JSON
// through here as well.
std::string TranslateDbError(const std::string& AText) {
  std::string T = trim(AText);
  replaceAll(T, "\r\n", "\n");
  replaceAll(T, "\r", "\n");
  const std::string U = upperAscii(T);

  if (contains(U, "EXCEPTION ")) {
    std::string piece;
    size_t m;
    // The named markers are tried before the bare word, and 15, 17 and 10 are the lengths of the
    // marker texts skipped. For "exception 5 EXCEPT_MSG_ERRO 10 - Saldo insuficiente At procedure
    // X" the piece is "10 - Saldo insuficiente" after trimming, and dropping all up to the first "
    // - " leaves "Saldo insuficiente".
    if ((m = U.find("EXCEPT_MSG_ERRO")) != std::string::npos)
      piece = pieceUntilAt(T, U, m + 15);
    else if ((m = U.find("EXCESSAO_FIREBIRD")) != std::string::npos)
      piece = pieceUntilAt(T, U, m + 17);
    else
      piece = pieceUntilAt(T, U, U.find("EXCEPTION ") + 10);
    piece = trim(piece);
    replaceAll(piece, "\n", " ");
    if (auto dash = piece.find(" - "); dash != std::string::npos) piece = piece.substr(dash + 3);
    return trim(piece);
  }

  const std::string R = upperAscii(AText);
  // A server gone away shows on whichever of the two the client tried first.
  const std::string firstLine = R.substr(0, R.find('\n'));
  if (firstLine == "ERROR WRITING DATA TO THE CONNECTION." || firstLine == "ERROR READING DATA FROM THE CONNECTION.")
    return "Foi detectado um erro de conexão com o Banco de Dados, verifique as configurações de rede!";
  if (contains(R, "IS NOT A VALID FLOATING POINT")) return "Valor digitado inválido!";
  if (contains(R, "IS NOT A VALID TIME")) return "Hora Inválida!";
  if (contains(R, "IS NOT A VALID DATE")) return "Data Inválida, para cancelar pressione ESC.";
  if (contains(R, "USE ESCAPE KEY TO ABANDON CHANGES")) return "Preencha corretamente ou pressione <ESC>!";
  if (contains(R, "VIOLATION OF PRIMARY OR UNIQUE KEY"))
    return "Esse registro não pode ser salvo/alterado, pois existem duplicidades de chave.";
  // Must stay ahead of the general foreign key test below, which also matches this text and would
  // report a failed insert as a refused delete.
  if (contains(R, "VIOLATION OF FOREIGN KEY") && contains(R, "REFERENCE TARGET DOES NOT EXIST"))
    return "Esse registro não pode ser inserido porque não existem os registros dependentes.";
  if (contains(R, "VIOLATION OF FOREIGN KEY"))
    return "Esse registro não pode ser excluído porque existem outros registros dependentes.";
  if (contains(R, "TOKEN UNKNOWN")) return "Conteúdo desconhecido: '" + lastLine(AText) + "'.";
  if (contains(R, "THERE IS NO DEFAULT PRINTER CURRENTLY SELECTED"))
    return "Impressora selecionada não é valida ou não está Ativa!";
  // upperAscii leaves the accented letter alone, so "Falha catastrófica" arrives here with a small
  // "ó"; the second spelling catches text that was already in capitals. The whole text must match,
  // not a part of it.
  if (R == "FALHA CATASTRóFICA" || R == "FALHA CATASTRÓFICA")
    return "Não foi possível realizar esta operação. Houve um erro na conexão com o Banco de Dados. Feche o sistema "
           "e tente novamente. Se o problema persistir, contate o suporte técnico.";
  if (contains(R, "LOCK TIME-OUT ON WAIT TRANSACTION"))
    return "Para efetuar a restauração do Backup é necessário que todos os usuários saiam do sistema.";
  return T;
}

Json ArrayFormPaging(RequestRef ARequisaoHashCode) {
  const TWqpaginate p = getPaginate(ARequisaoHashCode);
  if (!p.Fpaginate) return nullptr;
  Json pg;
  pg["total"] = p.Ftotal;
  pg["totalReg"] = p.FtotalReg;
  pg["page"] = p.Fpage;
  sentinelToNull(pg);
  return pg;
}

std::string UpdateVersionMember() {
  Json env = Json::object();
  addUpdateVersion(env);
  if (env.empty()) return {};
  sentinelToNull(env);
  // Bytes that are not valid UTF-8 are replaced instead of making dump throw, as this function has
  // no catch of its own.
  std::string text = env.dump(-1, ' ', false, Json::error_handler_t::replace);
  // {"updateVersion":"..."} -> ,"updateVersion":"..."
  text.front() = ',';
  text.pop_back();
  return text;
}

// A blank error on a failing status is returned as "error" alone, and blank data leaves "data"
// out.
Json getReturn(bool AStatus, const std::string& data, const std::string& AError) {
  Json env = Json::object();
  try {
    env["status"] = AStatus;
    if (!AStatus) {
      if (isBlank(AError)) {
        env["error"] = AError;
      } else {
        const std::string t = TranslateDbError(AError);
        // The error may itself be JSON. Plain text becomes "message" as it is; an object supplies
        // its own scalar "message", so {"message":"Falha"} gives "Falha". Other valid JSON, such
        // as a list, sets no "message", but "error" and "errorOriginal" are still filled.
        const Json parsed = parseOrDiscard(t);
        if (parsed.is_discarded()) {
          env["message"] = t;
        } else if (parsed.is_object()) {
          auto it = parsed.find("message");
          if (it != parsed.end() && readsAsText(*it)) env["message"] = textOf(*it);
        }
        env["error"] = t;
        env["errorOriginal"] = AError;
      }
    }
    if (!isBlank(data)) {
      const std::string d = TranslateDbError(data);
      Json parsed = parseOrDiscard(d);
      if (!parsed.is_discarded())
        env["data"] = std::move(parsed);
      else
        env["data"] = TranslateDbError(d);
    }
    addUpdateVersion(env);
    sentinelToNull(env);
    return env;
  } catch (const std::exception& e) {
    logFailure(env, e);
    return nullptr;
  }
}

Json getReturn(RequestRef ARequisaoHashCode, bool AStatus, Json* data, const std::string& AError) {
  if (!data) return arrayForm(ARequisaoHashCode, AStatus, Json(), false, AError);
  // Edits the caller's own object; the envelope then receives a copy. A null pointer gives {} as
  // data, while a pointer to a JSON null gives null.
  dropScalarPaging(*data);
  return arrayForm(ARequisaoHashCode, AStatus, *data, true, AError);
}

Json getReturn(RequestRef ARequisaoHashCode, bool AStatus, const Json& data, const std::string& AError) {
  // The copy keeps the caller's value unchanged, since the paging removal and the move below both
  // alter it.
  Json copy = data;
  dropScalarPaging(copy);
  return arrayForm(ARequisaoHashCode, AStatus, std::move(copy), true, AError);
}

Json getReturn(RequestRef ARequisaoHashCode, bool AStatus, Json&& data, const std::string& AError) {
  dropScalarPaging(data);
  return arrayForm(ARequisaoHashCode, AStatus, std::move(data), true, AError);
}

namespace {

// The object form around `data` (taken over; nullptr for none). When the
// paging block cannot go in, the data is answered as it came.
Json objectEnvelope(RequestRef ARequisaoHashCode, bool AStatus, Json* data, const std::string& AError) {
  Json env = Json::object();
  try {
    const TWqpaginate p = getPaginate(ARequisaoHashCode);
    env["status"] = AStatus;
    if (!AStatus) env["error"] = AError;
    if (data) {
      Json& d = *data;
      try {
        // Paging lives inside the data here, so a list or scalar cannot carry it. The throw goes
        // to the inner catch, which answers the bare data without "status". Without paging such
        // data is wrapped as usual.
        if (p.Fpaginate && !d.is_object()) throw std::runtime_error("paging needs the data to be an object");
        // Removes the member whatever its type, and also when the request does not page, unlike
        // dropScalarPaging, which spares objects and arrays.
        if (d.is_object()) d.erase("paginacao");
        if (p.Fpaginate) {
          Json pg;
          pg["total"] = std::to_string(p.Ftotal);
          pg["page"] = std::to_string(p.Fpage);
          pg["totalReg"] = std::to_string(p.FtotalReg);
          d["paginacao"] = std::move(pg);
        }
        // Moved only once the paging is in place, so that an earlier failure still finds the data
        // in d to return.
        env["data"] = std::move(d);
      } catch (const std::exception& e) {
        logFailure(env, e);
        return std::move(d);
      }
    } else {
      env["data"] = Json::object();
    }
    addUpdateVersion(env);
    sentinelToNull(env);
    return env;
  } catch (const std::exception& e) {
    logFailure(env, e);
    return nullptr;
  }
}

}  // namespace

Json getReturnObject(RequestRef ARequisaoHashCode, bool AStatus, const Json* marshalled,
                     const std::string& AError) {
  if (!marshalled) return objectEnvelope(ARequisaoHashCode, AStatus, nullptr, AError);
  // objectEnvelope edits and moves out what it is given, so the caller's const value must be
  // copied first.
  Json copy = *marshalled;
  return objectEnvelope(ARequisaoHashCode, AStatus, &copy, AError);
}

Json getReturnObject(RequestRef ARequisaoHashCode, bool AStatus, Json&& marshalled, const std::string& AError) {
  return objectEnvelope(ARequisaoHashCode, AStatus, &marshalled, AError);
}

// Message lookup runs from the most specific source to the least: the first entry of an error
// list, the answer's own message, a not-found text, a no-message text and at last the whole value.
Json GetRetorno(bool AStatus, const std::string& AJson, const Json* AData) {
  try {
    std::string text = AJson;
    // Text without braces or brackets is taken as a bare value. Escaped quotes are dropped and, if
    // no quote is left, it is quoted to become valid JSON: Erro interno becomes "Erro interno",
    // and 404 becomes the text "404".
    if (text.find('{') == std::string::npos && text.find('[') == std::string::npos) {
      replaceAll(text, "\\\"", "");
      if (text.find('"') == std::string::npos) text = "\"" + text + "\"";
    }
    // A JSON object in AData is the whole answer; AStatus and AJson then play no part.
    if (AData && AData->is_object()) return *AData;

    Json message;
    const Json wrapper = parseOrDiscard("{\"data\":" + text + "}");
    if (wrapper.is_discarded()) {
      // Unparsable text is still shown, stripped of JSON punctuation: "{Falha: [x]" becomes
      // "Falha: x".
      std::string m;
      for (char c : AJson)
        if (c != '[' && c != ']' && c != '{' && c != '}' && c != '"') m.push_back(c);
      message = m;
    } else {
      const Json& value = wrapper["data"];
      auto firstText = [](const Json& o) -> std::string {
        if (!o.is_object()) return {};
        // Empty or null members are passed over, so an empty "message" still lets "mensagem"
        // answer.
        for (const char* k : {"message", "mensage", "mensagem"}) {
          auto it = o.find(k);
          if (it != o.end() && readsAsText(*it)) {
            std::string t = textOf(*it);
            if (!t.empty()) return t;
          }
        }
        return {};
      };
      std::string m;
      if (value.is_object()) {
        for (const char* list : {"error", "erros"}) {
          auto it = value.find(list);
          if (it != value.end() && it->is_array() && !it->empty()) {
            // The first non-empty list ends the search even when its entry holds no text; the
            // lookup then falls back to the value itself. {"error":[{"message":"CNPJ
            // inválido"}],"message":"Falha"} gives "CNPJ inválido".
            m = firstText((*it)[0]);
            break;
          }
        }
      }
      if (m.empty()) m = firstText(value);
      if (!m.empty()) {
        message = m;
      } else if (upperAscii(AJson).find("NOT FOUND") != std::string::npos) {
        // The path is looked up in objects only. {"error":"Not Found","path":"/x"} has no list and
        // no message text, so it ends here as "URL não encontrada: /x".
        auto path = value.is_object() ? value.find("path") : value.end();
        message = (value.is_object() && path != value.end())
                      ? "URL não encontrada: " + textOf(*path)
                      : std::string("URL não encontrada.");
      } else if (AJson.find("No message available") != std::string::npos) {
        message = "Ocorreu um erro ao processar sua solicitação.";
      } else {
        // The value keeps its JSON type, so "message" can be an object or list here; for a bare
        // text it is that text.
        message = value;
      }
    }
    Json result;
    result["status"] = AStatus;
    result["message"] = std::move(message);
    return result;
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs({"[TReturnDefault.GetRetorno]", "", e.what()}, true);
    return nullptr;
  }
}

}  // namespace TReturnDefault
}  // namespace ov
