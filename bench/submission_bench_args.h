#pragma once
// The start every submission benchmark shares (bench/submission_bench.sh runs
// them on its seeded database): "--database DB [--ano Y] [--mes M]
// [--floor-dir DIR] [--runs N] [--rounds N]" (runs: of each timed step, best
// kept; rounds: of a listing in turn with its floor), a connection to DB, a request copy of the
// period, and the raw floor of a text beside the bench's own figures.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "bench/fb_floor_raw.h"
#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "foundation/requests/request_copy.h"

namespace ov::bench {

struct SubmissionBench {
  std::string database, ano = "2025", mes = "3", floorDir;
  int runs = 3, rounds = 7;
  IConnectionPtr conn;
  TRequestContent request;

  // Exits with the usage text when the database is missing.
  SubmissionBench(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string k = argv[i], v = argv[i + 1];
      if (k == "--database") database = v;
      else if (k == "--ano") ano = v;
      else if (k == "--mes") mes = v;
      else if (k == "--floor-dir") floorDir = v;
      else if (k == "--runs") runs = std::stoi(v);
      else if (k == "--rounds") rounds = std::stoi(v);
    }
    if (database.empty()) {
      std::cerr << "usage: " << name << " --database DB [--ano Y] [--mes M] [--floor-dir DIR] [--runs N] "
                   "[--rounds N]\n";
      std::exit(2);
    }
    ServerConfig().DatabaseLocation = database;
    ServerConfig().FirebirdVersion = 3;
    conn = TLibFunctionsDatabase::newConnection();
    request.Fparams["ano"] = ano;
    request.Fparams["mes"] = mes;
  }

  // The raw floor (bench/fb_floor's statement) of ASql on an attachment of
  // its own, as SYSDBA (or ISC_USER) with the password in ISC_PASSWORD.
  std::unique_ptr<RawFloor> floor(const std::string& ASql) const {
    const char* user = std::getenv("ISC_USER");
    const char* password = std::getenv("ISC_PASSWORD");
    return std::make_unique<RawFloor>(database, user ? user : "SYSDBA", password ? password : "", ASql);
  }

  // <floor dir>/<name>.sql, for fb_floor and the plans; nothing without a folder.
  void floorText(const std::string& name, const std::string& sql) const {
    if (!floorDir.empty()) std::ofstream(floorDir + "/" + name + ".sql") << sql;
  }
};

}  // namespace ov::bench
