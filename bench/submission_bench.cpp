// One month's package preparation on a seeded database (bench/submission_bench.sh
// makes it): runs the work-table loads of the package's data access, each
// in a transaction of its own, and prints keys inserted per second; writes
// the distinct selection of each movement load to a file, so fb_floor can
// run it as a plain SELECT DISTINCT beside.
//   submission_bench --database DB --ano 2025 --mes 3 [--floor-dir DIR] [--runs N]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/submission_bench_args.h"
#include "reporting/submission/esfinge_parcial_dao.h"

namespace {

// "SELECT DISTINCT ... ) U" of an "INSERT ... SELECT 'X', ... FROM ( <here> ) X WHERE ...".
std::string distinctPart(const std::string& insert) {
  const auto from = insert.find("FROM ( ") + 7;
  const auto end = insert.rfind(") ");
  return insert.substr(from, end - from);
}

}  // namespace

int main(int argc, char** argv) {
  ov::bench::SubmissionBench b(argc, argv, "submission_bench");
  const auto& conn = b.conn;
  const std::string& floorDir = b.floorDir;
  const int runs = b.runs;
  ov::TRequestContent& req = b.request;
  ov::TESfingeParcialDAOClass dao;
  dao.setObjectcs(nullptr, conn, ov::RequestRef(req));

  struct Load {
    const char* name;
    std::string clear, load;
  } loads[] = {
      {"rubricas", dao.doLimpaTmpRubrica(), dao.doCarregaTmpRubrica()},
      {"imoveis", dao.doLimpaTmpMovimentacao(), dao.doCarregaTmpMovimentacaoImoveis()},
      {"contribuintes", dao.doLimpaTmpMovimentacao(), dao.doCarregaTmpMovimentacaoContribuintes()},
  };
  for (const auto& l : loads) {
    if (!floorDir.empty() && std::string(l.name) != "rubricas") {
      std::ofstream(floorDir + "/" + l.name + ".sql") << distinctPart(l.load);
      std::ofstream(floorDir + "/" + l.name + ".insert.sql") << l.load;
    }
    double best = 1e30;
    int rows = 0;
    for (int r = 0; r < runs; ++r) {
      conn->Starttransaction();
      conn->ExecuteSql(l.clear);
      const auto t0 = std::chrono::steady_clock::now();
      rows = conn->ExecuteSql(l.load);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      conn->RollBackTransaction();
      if (s < best) best = s;
    }
    std::printf("%-14s %9d keys  %8.3f s  %12.0f keys/s\n", l.name, rows, best, rows / best);
  }
  return 0;
}
