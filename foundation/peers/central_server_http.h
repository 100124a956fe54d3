#pragma once
// The HTTP side of TWqServer: the central application server's REST methods
// ("/datasnap/rest/TWqClienteServer/..."), its SQL service, the download of
// a file in parts, and the development network's machine check. The pieces
// that only shape texts are declared here so they can be checked apart.
//
// Neither the Basic credential nor the SQL text (which travels inside the
// address) ever reaches a log line: failures are reported without them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/datetime.h"

namespace ov::WqCentral {

// File names and data inside central-server paths: standard Base64 with
// every "/" written as "!wq!", and back.
std::string encodePayload(std::string_view AText);
std::string decodePayload(std::string_view APayload);

// GET "http://" + path.ini address + ":" + port + "/datasnap/rest/
// TWqClienteServer/" + APath, Basic user = the product id, password =
// HashSenha(product id, now). The content whatever the status; transport
// failures raise.
std::string requestClienteServer(const std::string& APath);

// The central server's base address from "path.ini"; raises "Servidor
// central não configurado (...)" when it names no host or a bad port.
std::string centralBaseUrl();
// Where the central server's address was looked for when it is not usable;
// nothing when it is.
std::optional<std::string> centralServerMissing();
// The same for the SQL service named by the client configuration ("WQ_IP"
// before its first ";", "WQ_PortHttp").
std::optional<std::string> sqlServiceMissing();
// The SQL service's base address; raises "Serviço SQL do servidor central
// não configurado (...)" when AHost and APort make no usable address.
std::string sqlServiceBaseUrl(const std::string& AHost, const std::string& APort);

// Runs ASql on the central SQL service at AHost:APort (GET ".../TWqServer/
// ConsultaSql/json/" + the SQL in Base64, Basic user = the Unix time in
// seconds, password = HashSenha of it). On status 200/201 with a JSON
// object: the text "ENT_CODIGOS" of its first row, or nothing when absent;
// another status or a body that is no object gives nothing; an object of
// another shape raises. Transport failures raise without the address.
std::optional<std::string> consultaEntidades(const std::string& AHost, const std::string& APort,
                                             const std::string& ASql);

// The text of {"result":["text"]} (the first element when the answer is
// that JSON; otherwise the characters between the first 12 and the last 3),
// without surrounding blanks.
std::string resultText(std::string_view AAnswer);

// "PropertsFile/" answer: 14 digits YYYYMMDDhhmmss, one separator, the
// number of parts. Nothing when shorter than 14 characters (the file is not
// on the server); a date or count that does not convert gives 0 and 0.
struct FileProperties {
  DateTime date;
  int64_t parts = 0;
};
std::optional<FileProperties> parseProperties(std::string_view AAnswer);

// A "GetFile/" answer in the shape {"result":["hex"]}: bare hexadecimal
// answers (no "RESULT" in any letter case) are wrapped into it.
std::string wrapPart(std::string AAnswer);
// The file's bytes from its wrapped parts, in order: each part's hexadecimal
// pairs; a pair that is not hexadecimal repeats the last good byte (0 when
// there was none), so the digest check rejects the file.
std::string decodeParts(const std::vector<std::string>& AParts);

// Fetches the AParts parts of AServerName (several at once) and writes them
// to ATarget, replacing it. A part that fails stays empty.
bool DownloadFile(const std::string& AServerName, const std::string& ATarget, int64_t AParts, bool AShow);

// The central server's status method (TWqServer::checkStatus).
bool checkStatus();

// The development-machine test itself (TWqServer::IsMaquinaTolvera decides it
// once): the marker file exists and the check service answers 200.
bool checkMaquina();

// The first 8 digits of /etc/machine-id in upper case; empty on any error.
std::string volumeSerial(const std::string& AMachineIdFile = "/etc/machine-id");

}  // namespace ov::WqCentral
