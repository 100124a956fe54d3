#pragma once
// The suite's client configuration, "WQSCliente.ini" in the programs folder's
// "Tolvera\ServidorApl": the database location of this product (by system
// id, with its Firebird major version after "|"), the entity codes, the
// shared repository folder and the entity group.
//
// The file is read once per process into a list of lines; a value is found by
// its key in any line "key=value" (sections are ordinary lines no key
// matches), so the file comes back written as it was read, plus the entity
// group. pathDatabase hands the location over to the connection factory
// through ServerConfig().DatabaseLocation and FirebirdVersion.
//
// The calls to the suite's central application server (entity code when the
// file has none, the entity group's SQL service) go through TWqServerCentral,
// which the central-server client installs; until it does, they fail as an
// unreachable server would.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ov {

struct TWqServerCentral {
  // GET "/datasnap/rest/TWqClienteServer/" + APath on the central server;
  // answers the response content whatever the status, raises on transport
  // failures.
  std::function<std::string(const std::string& APath)> requestClienteServer;
  // Runs ASql on the SQL service at AHost:APort ("WQ_IP" before its first
  // ";", "WQ_PortHttp") and answers the text of "ENT_CODIGOS" of the first
  // row, or nothing when the answer (status 200/201, JSON shape) has none;
  // raises on transport failures.
  std::function<std::optional<std::string>(const std::string& AHost, const std::string& APort,
                                           const std::string& ASql)>
      consultaEntidades;
};

class TWqServer {
 public:
  // Full name of the client configuration file.
  static std::string ClientConfigFile();

  // Loads the file when no list exists (a missing file gives an empty list),
  // then computes the entity group and writes the list back.
  static void IniServidor();
  // Sets the database location and the Firebird major version (2 unless the
  // text says otherwise after "|"). With ACustomPath the location already in
  // ServerConfig().DatabaseLocation is only split. Never raises.
  static void pathDatabase(bool ACustomPath);
  static std::string pathRepositorio();
  // ENT_CODIGO; when 0 or not a number, the central server's answer.
  static int32_t getCodigoEntidade();
  // ENT_CODIGO_TOLVERA; when 0 or not a number, getCodigoEntidade.
  static int32_t getCodigoEntidadeQueue();
  // Computes CODIGO_ENT_ESTRUTURANTES and writes the list back to the file.
  // Failures are logged; the file is then left as it was.
  static void SetCodigosEstrtuturantes();
  // Whether AId is one of CODIGO_ENT_ESTRUTURANTES (comma-bounded match).
  static bool IsGroupEntities(int32_t AId);
  // Drops the list; the next use reads the file again.
  static void clear();

  // The value of a key of the loaded list (empty when absent or not loaded).
  static std::string ReadValue(const std::string& AKey);

  static void SetCentral(TWqServerCentral ACentral);
};

}  // namespace ov
