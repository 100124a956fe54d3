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
// file has none, the entity group's SQL service) go through TWqServerCentral:
// the HTTP client of foundation/peers/central_server_http.h unless a test puts its
// own functions in place.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ov {

class TMemTable;

// The kind of file handed to UpdateFile (carried, not used).
enum TTypeFile { tfExe, tfFr3, tfNone };

// An empty member means the HTTP client's own call.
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
  // Whether the last computation of the entity group reached the SQL
  // service and wrote the file (false until the list is loaded).
  static bool EntityGroupReady();
  // Drops the list; the next use reads the file again.
  static void clear();

  // Brings AArquivoCliente up to the central server's copy of
  // AArquivoServidor (a path below the server's repository, "\" folded to
  // ""): only when the local file is missing or, with AVerifyDateFile, its
  // MD5 differs, and only when the server's copy is newer. The file is
  // fetched into AArquivoCliente + ".new" and takes the local name only when
  // its MD5 equals the server's. Answers whether the download matched; never
  // raises. Nothing fetched is ever run.
  static bool UpdateFile(const std::string& AArquivoServidor, const std::string& AArquivoCliente,
                         bool AVerifyDateFile, TTypeFile ATypeFile, bool Aprintlog);
  // A development machine of the maker: the marker file exists (setting
  // "DevelopmentMarkerFile") and the development network's "/checkMaquina"
  // (setting "DevelopmentCheckAddress") answers 200. Decided once per process.
  static bool IsMaquinaTolvera();

  // Members for the suite's clients; no route of this server calls them.
  //
  // Whether the central server answers its status method with "status"
  // true (GET ".../TWqClienteServer/checkStatus", 1 s time-out, setting
  // "CentralServerStatusWord" as Basic user and password). Any failure, and
  // an empty setting (nothing is asked then), gives false.
  static bool checkStatus();
  // The central server's data of ASource ("GetDadosSource/"): the answer
  // less its first 13 and last 4 characters, decoded from its payload form
  // when more than 10 characters remain. Transport failures raise.
  static std::string GetSourceData(const std::string& ASource);
  // The creditor of a CNPJ ("consultacredor/"), cut as GetSourceData, loaded
  // into cds as a client data set's XML data (foundation/
  // client_dataset_xml.h); cds is emptied first and stays empty when the
  // answer carries no data. A null cds is logged and nothing is asked.
  static void ConsultaCredor(TMemTable* cds, bool Inserindo, const std::string& CNPJ);
  // The same for the data of Value ("GetDadosSource/"); false for a null cds
  // or any failure, with the failure logged.
  static bool ConsultaSourceXML(TMemTable* cds, const std::string& Value);
  // Sends a creditor's data ("postcredor/"); the answer is not read.
  static void PostCredor(const std::string& User, const std::string& Dados);

  // The value of a key of the loaded list (empty when absent or not loaded).
  static std::string ReadValue(const std::string& AKey);

  static void SetCentral(TWqServerCentral ACentral);
};

}  // namespace ov
