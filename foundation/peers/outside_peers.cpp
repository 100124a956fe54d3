/*
 * Keeps a process-wide list of named checks and turns the ones that report a place into log lines.
 * The checks built by setting and allOf run when the lines are made and not when they are added,
 * so they see the settings and environment of that moment.
 */
#include "foundation/peers/outside_peers.h"

#include <mutex>

#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"

namespace ov {

namespace OutsidePeers {
namespace {

struct Entry {
  std::string name;
  Check check;
};

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
};

// Never destroyed: a late log line may still read it at exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

bool add(std::string AName, Check ACheck) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (auto& e : r.entries)
    if (e.name == AName) {
      // The replaced service keeps its place in the order of the lines.
      e.check = std::move(ACheck);
      return true;
    }
  r.entries.push_back({std::move(AName), std::move(ACheck)});
  return true;
}

Check setting(std::string AProduction, std::string ATest) {
  return [production = std::move(AProduction), test = std::move(ATest)]() -> std::optional<std::string> {
    const uint8_t ambiente = ServerConfig().Ambiente.load();
    const std::string* key = ambiente == 0 ? &production : ambiente == 1 ? &test : nullptr;
    if (!key || key->empty()) return "Ambiente " + std::to_string(ambiente);
    // The answer names the setting to fill in, not the value found there.
    if (OutsidePeer::namesHost(Settings::get(*key, ""))) return std::nullopt;
    return *key;
  };
}

// With three checks of which two report "A" and "C", the answer is "A, C". An empty list counts as
// usable.
Check allOf(std::vector<Check> AChecks) {
  return [checks = std::move(AChecks)]() -> std::optional<std::string> {
    std::string where;
    for (const auto& c : checks) {
      if (auto w = c()) {
        if (!where.empty()) where += ", ";
        where += *w;
      }
    }
    if (where.empty()) return std::nullopt;
    return where;
  };
}

std::string unconfiguredLine(std::string_view AName, std::string_view AWhere) {
  std::string line(AName);
  line += " não configurado (";
  line += AWhere;
  line += "): não será chamado";
  return line;
}

std::vector<std::string> unconfiguredLines() {
  // Works on a copy so the mutex is free while the checks run; a check may then call add without a
  // deadlock.
  std::vector<Entry> entries;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    entries = r.entries;
  }
  std::vector<std::string> lines;
  for (const auto& e : entries) {
    std::optional<std::string> where;
    // A check that raises counts as not usable, with its error text as the place. An entry without
    // a check gives no line.
    try {
      where = e.check ? e.check() : std::optional<std::string>();
    } catch (const std::exception& ex) {
      where = ex.what();
    }
    if (where) lines.push_back(unconfiguredLine(e.name, *where));
  }
  return lines;
}

void logUnconfigured() {
  for (const auto& line : unconfiguredLines()) TLibFunctions::PrintLogs(Tlogs{Value("[Tserver.ListenCallback]"), Value(line)}, true);
}

void clear() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.entries.clear();
}

}  // namespace OutsidePeers
}  // namespace ov
