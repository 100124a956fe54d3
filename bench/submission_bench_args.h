#pragma once
// The start every submission benchmark shares (bench/submission_bench.sh runs
// them on its seeded database): "--database DB [--ano Y] [--mes M]
// [--floor-dir DIR] [--runs N]", a connection to DB and a request copy of
// the period.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "foundation/lib_functions_database.h"
#include "foundation/request_content.h"
#include "foundation/server_config.h"

namespace ov::bench {

struct SubmissionBench {
  std::string database, ano = "2025", mes = "3", floorDir;
  int runs = 3;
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
    }
    if (database.empty()) {
      std::cerr << "usage: " << name << " --database DB [--ano Y] [--mes M] [--floor-dir DIR] [--runs N]\n";
      std::exit(2);
    }
    ServerConfig().DatabaseLocation = database;
    ServerConfig().FirebirdVersion = 3;
    conn = TLibFunctionsDatabase::newConnection();
    request.Fparams["ano"] = ano;
    request.Fparams["mes"] = mes;
  }

  // <floor dir>/<name>.sql, for fb_floor and the plans; nothing without a folder.
  void floorText(const std::string& name, const std::string& sql) const {
    if (!floorDir.empty()) std::ofstream(floorDir + "/" + name + ".sql") << sql;
  }
};

}  // namespace ov::bench
