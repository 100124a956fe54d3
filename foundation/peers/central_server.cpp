/*
 * Holds the client configuration file in memory as lines, answers lookups from them, computes the
 * entity group through the central server and writes the lines back. Readers take the current list
 * as a shared pointer; IniServidor and SetCodigosEstrtuturantes fill a list of their own without
 * holding gMutex and then put it in place under that lock. Lookups through loaded() read the file
 * on first use, while ReadValue and IsGroupEntities see just what is already loaded. The remaining
 * calls send payload-encoded arguments to the central server and cut its answers into text or a
 * table.
 */
#include "foundation/peers/central_server.h"
#include "platform/core/ascii.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <strings.h>
#include <vector>

#include "foundation/database/client_dataset_xml.h"
#include "foundation/database/database.h"
#include "foundation/logging/logs.h"
#include "foundation/peers/central_server_http.h"
#include "foundation/peers/outside_peers.h"
#include "foundation/process/server_config.h"
#include "platform/core/concat.h"
#include "platform/core/text_codec.h"
#include "platform/os/program_folder.h"

namespace ov {
namespace {

// The file as a list of lines, looked up the way a string list's Values
// are: the first line whose name (the text before "=") equals the key,
// letter case ignored. Lines are kept in the file's own encoding.
struct ClientList {
  std::vector<std::string> lines;

  // The whole name must match: "WQ_IP=a" is found by "wq_ip" but not by "WQ", and blanks before
  // "=" count as part of the name. The length test also keeps strncasecmp inside the key. With
  // duplicate names the first line wins, for get and set alike.
  std::optional<size_t> indexOf(const std::string& key) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      size_t eq = lines[i].find('=');
      if (eq == std::string::npos) continue;
      if (eq == key.size() && strncasecmp(lines[i].data(), key.data(), eq) == 0) return i;
    }
    return std::nullopt;
  }
  std::string get(const std::string& key) const {
    auto i = indexOf(key);
    // Decoding happens on reading, so untouched lines go back to the file with their own bytes. An
    // absent key and an empty value give the same answer.
    return i ? toUtf8Lenient(lines[*i].substr(lines[*i].find('=') + 1)) : std::string();
  }
  // An empty value removes the line, as the list does.
  void set(const std::string& key, const std::string& value) {
    auto i = indexOf(key);
    if (value.empty()) {
      if (i) lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*i));
      return;
    }
    // A replaced line takes the caller's spelling of the key and keeps its position in the file.
    std::string line = key + "=" + utf8ToLatin1(value);
    if (i)
      lines[*i] = line;
    else
      lines.push_back(line);
  }
  std::string text() const {
    std::string t;
    // IniServidor strips the "\r" again when it reads, so repeated writes do not lengthen the
    // lines.
    for (const auto& l : lines) t += l + "\r\n";
    return t;
  }
};

std::mutex gMutex;
std::shared_ptr<const ClientList> gList;  // replaced whole, never changed in place
TWqServerCentral gCentral;
std::atomic<bool> gGroupReady{false};

// The pointer keeps its list alive for the caller even when clear or a new computation replaces
// gList meanwhile. Null means that nothing is loaded.
std::shared_ptr<const ClientList> snapshot() {
  std::lock_guard lock(gMutex);
  return gList;
}

// The functions are copied under the lock and run by the callers after it is released, so a slow
// request does not hold up readers of the list. Each member has its own default, so a test can
// replace one and keep the other.
TWqServerCentral central() {
  TWqServerCentral c;
  {
    std::lock_guard lock(gMutex);
    c = gCentral;
  }
  if (!c.requestClienteServer) c.requestClienteServer = WqCentral::requestClienteServer;
  if (!c.consultaEntidades) c.consultaEntidades = WqCentral::consultaEntidades;
  return c;
}

std::shared_ptr<const ClientList> loaded() {
  auto list = snapshot();
  if (!list) {
    TWqServer::IniServidor();
    list = snapshot();
  }
  return list;
}

int32_t codigoEntidade(const ClientList& list) {
  auto code = parseInteger(list.get("ENT_CODIGO")).value_or(0);
  if (code != 0) return static_cast<int32_t>(code);
  // The answer is not stored in the list, so each call made while the file has no code asks the
  // server again. A transport failure passes on to the caller.
  auto call = central().requestClienteServer;
  // The answer is {"result":[n]}: the text between its first 11 and its
  // last 2 characters.
  std::string answer = call("getCodigoEntidade");
  // {"result":[57]} has 15 characters, so 2 are taken from position 11: "57". The size test keeps
  // the subtraction from wrapping below zero; a shorter answer ends as code 0.
  std::string inner = answer.size() > 13 ? answer.substr(11, answer.size() - 13) : std::string();
  return static_cast<int32_t>(parseInteger(inner).value_or(0));
}

int32_t codigoEntidadeQueue(const ClientList& list) {
  auto code = parseInteger(list.get("ENT_CODIGO_TOLVERA")).value_or(0);
  return code != 0 ? static_cast<int32_t>(code) : codigoEntidade(list);
}

void writeFile(const ClientList& list) {
  namespace fs = std::filesystem;
  fs::path p(TWqServer::ClientConfigFile());
  fs::create_directories(p.parent_path());
  // The text goes into a file beside the target that is then renamed over it, so a failed write
  // leaves the old configuration whole. The inner block closes the stream before the rename.
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot create file \"" + p.string() + "\"");
    out << list.text();
    if (!out.flush()) throw std::runtime_error("Cannot write file \"" + p.string() + "\"");
  }
  fs::rename(tmp, p);
}

std::mutex gFailureMutex;
std::string gLastGroupFailure;

// Whether AFailure differs from the last failure of the entity group (then
// remembered); an empty text (a success) forgets it.
bool groupFailureChanged(const std::string& AFailure) {
  // "x after 900 ms" and "x after 1200 ms" become the same kind. Comparing and storing under one
  // lock lets one of two threads failing alike report it.
  std::string kind = OutsidePeer::failureKind(AFailure);
  std::lock_guard lock(gFailureMutex);
  if (gLastGroupFailure == kind) return false;
  gLastGroupFailure = std::move(kind);
  return true;
}

// Fills the entity group into `list` and writes it to the file. On a
// failure `list` keeps what was put in it before, and the file is untouched.
// Answers whether it got that far.
bool computeGroup(ClientList& list) {
  try {
    // An existing value is kept as the fallback. Only a blank one is seeded with the queue code,
    // so that the list still holds this entity when the SQL call below fails.
    if (trimAscii(list.get("CODIGO_ENT_ESTRUTURANTES")).empty())
      list.set("CODIGO_ENT_ESTRUTURANTES", std::to_string(codigoEntidadeQueue(list)));
    // The code has passed through int32_t, so nothing but a number is put into the SQL text.
    const std::string queue = std::to_string(codigoEntidadeQueue(list));
    // One literal and appends: g++ 12 warns (-Warray-bounds) on long chains of "+".
    std::string sql =
        " SELECT "
        "       LIST(SE.ENT_CODIGO) AS ENT_CODIGOS "
        "  FROM JOP_ENTIDADE SE "
        " WHERE SE.ent_status='A'  AND EXISTS(SELECT "
        "                    SE1.ENT_SRVCIDADE "
        "               FROM JOP_ENTIDADE SE1 "
        "              WHERE SE.ENT_SRVCIDADE = SE1.ENT_SRVCIDADE "
        "                AND SE1.ENT_CODIGO = ";
    sql += queue;
    sql += ") ";
    std::string host = list.get("WQ_IP");
    // "hostA;hostB" gives "hostA"; without a ";" find answers npos and the whole text stays.
    host = host.substr(0, host.find(';'));
    auto call = central().consultaEntidades;
    // An answer without codes is not a failure: the earlier value stays, the file is written and
    // the group counts as ready. An exception skips the write.
    if (auto codes = call(host, list.get("WQ_PortHttp"), sql)) list.set("CODIGO_ENT_ESTRUTURANTES", *codes);
    writeFile(list);
    // Forgetting the last failure after a success lets the same failure be logged when it comes
    // back.
    groupFailureChanged({});
    return true;
  } catch (const OutsidePeer::NotConfigured&) {
    return false;  // named once by the start-up list
  } catch (const std::exception& e) {
    // A retry that fails the same way is not logged again.
    if (groupFailureChanged(e.what()))
      TLibFunctions::PrintLogs(Tlogs{"[TWqServer.SetCodigosEstrtuturantes]", std::string(e.what())}, true);
    return false;
  }
}

// A data answer of the central server, {"result":[["<payload>"]]}, less its
// first 13 and last 4 characters; a payload when more than 10 remain.
std::string cutAnswer(const std::string& AAnswer) {
  // In {"result":[["ABCDEFGHIJKL"]]}, 29 characters long, the 12 from position 13 are the payload.
  // At 17 characters or fewer there is nothing between the two ends.
  return AAnswer.size() > 17 ? AAnswer.substr(13, AAnswer.size() - 17) : std::string();
}

// Loads the XML data of a data answer into cds, emptied first.
void loadSource(TMemTable& cds, const std::string& APath) {
  // The table is emptied before the request, so a request that raises does not leave the previous
  // rows behind.
  cds = TMemTable();
  const std::string cut = cutAnswer(central().requestClienteServer(APath));
  if (cut.size() <= 10) return;
  const std::string xml = WqCentral::decodePayload(cut);
  if (!xml.empty()) TLibFunctions::LoadXmlData(cds, xml);
}

std::string systemId() { return std::to_string(ServerConfig().SystemId); }

}  // namespace

std::string TWqServer::ClientConfigFile() {
  return joinPath(programsFolder(), "Tolvera\\ServidorApl\\WQSCliente.ini");
}

void TWqServer::IniServidor() {
  if (snapshot()) return;
  auto list = std::make_shared<ClientList>();
  std::ifstream in(ClientConfigFile(), std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    list->lines.push_back(line);
  }
  // This must run without gMutex: computeGroup calls central(), which locks that mutex, and
  // std::mutex cannot be locked twice by one thread. Two threads may therefore both load the file;
  // the test under the lock keeps the first list and drops the second.
  const bool ready = computeGroup(*list);
  std::lock_guard lock(gMutex);
  if (!gList) {
    gList = std::move(list);
    gGroupReady = ready;
  }
}

void TWqServer::pathDatabase(bool ACustomPath) {
  auto& config = ServerConfig();
  int32_t version = 2;
  std::string text;
  try {
    // This runs for a custom path too, where its one effect is that the list gets loaded.
    auto list = loaded();
    if (!ACustomPath) {
      text = list->get(std::to_string(config.SystemId));
      if (trimAscii(config.CustomPath.get()).empty()) config.CustomPath = text;
    } else {
      text = config.DatabaseLocation;
    }
    // "srv:base.fdb|5" gives the location "srv:base.fdb" and version 5. Without "|" the text stays
    // as it is with version 2, which also stands in for a number that cannot be read.
    size_t bar = text.find('|');
    if (bar != std::string::npos) {
      version = static_cast<int32_t>(parseInteger(text.substr(bar + 1)).value_or(2));
      text = trimAscii(text.substr(0, bar));
    }
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{"[TWqServer.pathDatabase]:", std::string(e.what())}, config.ShowLogs.load());
    text.clear();
    version = 2;
  }
  config.DatabaseLocation = text;
  config.FirebirdVersion = version;
}

std::string TWqServer::pathRepositorio() { return loaded()->get("REPOSITORIO"); }

int32_t TWqServer::getCodigoEntidade() { return codigoEntidade(*loaded()); }

int32_t TWqServer::getCodigoEntidadeQueue() { return codigoEntidadeQueue(*loaded()); }

void TWqServer::SetCodigosEstrtuturantes() {
  auto list = loaded();
  // Other threads may be reading the current list, so the work is done on a copy. The copy is put
  // in place even after a failure, because it may hold the seeded code; gGroupReady records which
  // case it was.
  auto copy = std::make_shared<ClientList>(*list);
  const bool ready = computeGroup(*copy);
  std::lock_guard lock(gMutex);
  gList = std::move(copy);
  gGroupReady = ready;
}

bool TWqServer::EntityGroupReady() { return gGroupReady; }

bool TWqServer::IsGroupEntities(int32_t AId) {
  auto list = snapshot();
  // The added commas make whole codes match: in ",12,345," the code 345 is found and 34 is not.
  // This needs a list without blanks around its commas. With nothing loaded the text is ",,",
  // which matches no code.
  const std::string group = concat(",", list ? list->get("CODIGO_ENT_ESTRUTURANTES") : std::string(), ",");
  return group.find(concat(",", std::to_string(AId), ",")) != std::string::npos;
}

void TWqServer::clear() {
  groupFailureChanged({});  // a new start logs its first failure again
  std::lock_guard lock(gMutex);
  gList.reset();
  gGroupReady = false;
}

std::string TWqServer::ReadValue(const std::string& AKey) {
  // This reads the snapshot and not loaded(), so a lookup does not start the file reading and the
  // requests that come with it.
  auto list = snapshot();
  return list ? list->get(AKey) : std::string();
}

bool TWqServer::checkStatus() { return WqCentral::checkStatus(); }

std::string TWqServer::GetSourceData(const std::string& ASource) {
  const std::string cut = cutAnswer(central().requestClienteServer("GetDadosSource/" + WqCentral::encodePayload(ASource)));
  // A remainder of 10 characters or fewer is handed back undecoded, where loadSource takes it as
  // no data.
  return cut.size() > 10 ? WqCentral::decodePayload(cut) : cut;
}

void TWqServer::ConsultaCredor(TMemTable* cds, bool Inserindo, const std::string& CNPJ) {
  if (!cds) {
    TLibFunctions::PrintLogs(Tlogs{"TWqServer.ConsultaCredor", "O ClientDataSet usado como parâmetro é inválido!"}, true);
    return;
  }
  // A failed request raises to the caller here, while ConsultaSourceXML logs it and answers false.
  loadSource(*cds, "consultacredor/" + systemId() + "/" + (Inserindo ? "1" : "0") + "/b64/" +
                       WqCentral::encodePayload(CNPJ));
}

bool TWqServer::ConsultaSourceXML(TMemTable* cds, const std::string& Value) {
  if (!cds) {
    TLibFunctions::PrintLogs(Tlogs{"TWqServer.ConsultaSourceXML", "O ClientDataSet usado como parâmetro é inválido!"},
                             true);
    return false;
  }
  try {
    loadSource(*cds, "GetDadosSource/" + WqCentral::encodePayload(Value));
    // True means that the request and the loading did not raise; the table may still be empty.
    return true;
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{"TWqServer.ConsultaSourceXML", std::string(e.what())}, true);
    return false;
  }
}

void TWqServer::PostCredor(const std::string& User, const std::string& Dados) {
  central().requestClienteServer("postcredor/0/" + systemId() + "/" + WqCentral::encodePayload(User) + "/" +
                                 WqCentral::encodePayload(Dados));
}

void TWqServer::SetCentral(TWqServerCentral ACentral) {
  std::lock_guard lock(gMutex);
  // Work that has already taken its copy through central() finishes with the earlier functions.
  gCentral = std::move(ACentral);
}

}  // namespace ov
