// One month's tax credit assessments on a seeded database (bench/submission_bench.sh
// makes it): lists the seven kinds unpaged through the dataset controller as
// the run does (statement, rows, records), puts them into a package and
// writes its JSON; then, per kind, times its own selection, its mark
// re-running that selection, its mark by the delivered sequences and its
// clearing, each rolled back. Writes the all-kinds text and each kind's
// mark to files, so fb_floor can run the first beside and isql show plans.
//   lancamentos_bench --database DB --ano 2025 --mes 3 [--floor-dir DIR] [--runs N]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/submission_bench_args.h"
#include "foundation/models/reflection.h"
#include "reporting/submission/entregues.h"
#include "reporting/submission/records/lancamentos_creditos_tributarios.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

int readAll(const ov::IConnectionPtr& conn, const std::string& sql) {
  auto ds = conn->GetDataSet(sql, true);
  int n = 0;
  for (auto& d = ds->DataSet(); !d.eof(); d.next()) ++n;
  return n;
}

const char* const kNomes[] = {"contribuicao", "iptu", "itbi", "iss", "alvara", "outros", "divida"};
const char* const kTabelas[] = {"KOV_CT_LANCAMENTOS", "KOV_IPTU",     "KOV_ITBI",  "KOV_ISS",
                                "KOV_ALVARA",         "KOV_OUT_LANC", "KOV_DATIVA"};

}  // namespace

int main(int argc, char** argv) {
  ov::bench::SubmissionBench b(argc, argv, "lancamentos_bench");
  const auto& conn = b.conn;
  const ov::RequestRef req(b.request);
  auto dao = ov::TLancamentosCreditosTributariosController::newDAO(nullptr, conn, req);
  if (!b.floorDir.empty()) {
    std::ofstream(b.floorDir + "/lancamentos.sql") << dao->doGetSelectList();
    for (ov::TTipoImposto t : ov::kTiposImposto)
      std::ofstream(b.floorDir + "/lancamentos_" + kNomes[t] + ".mark.sql") << dao->doSetRemessaID(900001, t);
  }

  double bestList = 1e30, bestJson = 0, bestTotal = 1e30;
  size_t bytes = 0;
  int count = 0;
  ov::submission::TChavesEntregues entregues;
  for (int r = 0; r < b.runs; ++r) {
    const auto t0 = Clock::now();
    auto list = ov::TLancamentosCreditosTributariosController::instance().listNoPaginate(req, conn);
    const double tList = since(t0);
    if (r == 0 && list) entregues.adicionar(*list);
    const auto t1 = Clock::now();
    ov::TESfingeParcialModelClass pacote;
    if (list) pacote.FlancamentosCreditosTributariosArray = std::move(list->ModelList());
    const std::string json = ov::TLibRtti::castObjectToJsonString(pacote, ov::tcjJson);
    const double tJson = since(t1);
    if (tList + tJson < bestTotal) {
      bestTotal = tList + tJson;
      bestList = tList;
      bestJson = tJson;
    }
    bytes = json.size();
    count = static_cast<int>(pacote.FlancamentosCreditosTributariosArray.size());
  }
  std::printf("%-14s %7s %9s %9s %9s %12s %10s\n", "listing", "records", "list s", "json s", "total s", "records/s",
              "json bytes");
  std::printf("%-14s %7d %9.3f %9.3f %9.3f %12.0f %10zu\n", "lancamentos", count, bestList, bestJson, bestTotal,
              count / bestTotal, bytes);

  std::printf("%-14s %7s %9s %9s %9s %9s %7s %7s\n", "kind", "rows", "select s", "mark s", "by-seq s", "clear s",
              "mark/sel", "marked");
  for (ov::TTipoImposto t : ov::kTiposImposto) {
    double bestSel = 1e30, bestMark = 1e30, bestSeq = 1e30, bestClear = 1e30;
    int rows = 0, marked = 0;
    const auto contar = [&](int id) {
      std::string sql = "SELECT COUNT(*) FROM ";
      sql.append(kTabelas[t]).append(" WHERE REMESSA_ID = ").append(std::to_string(id));
      auto ds = conn->GetDataSet(sql, true);
      return ds->DataSet().value(0).asInt();
    };
    for (int r = 0; r < b.runs; ++r) {
      // A rollback leaves its pages dirty in the server's cache, and the next
      // statement that needs buffers writes them out (synchronous writes): an
      // untimed read of the selection takes the earlier runs' rolled-back
      // marks off both timings, as in a run, where each mark is committed.
      readAll(conn, dao->doGetSelectList(t));
      auto t0 = Clock::now();
      rows = readAll(conn, dao->doGetSelectList(t));
      bestSel = std::min(bestSel, since(t0));

      conn->Starttransaction();
      t0 = Clock::now();
      conn->ExecuteSql(dao->doSetRemessaID(900001, t));
      bestMark = std::min(bestMark, since(t0));
      marked = contar(900001);
      t0 = Clock::now();
      conn->ExecuteSql(dao->doSetCancelaRemessaID(900001, t));
      bestClear = std::min(bestClear, since(t0));
      conn->RollBackTransaction();

      conn->Starttransaction();
      t0 = Clock::now();
      const std::string porSeq = dao->doSetRemessaID(900002, t, entregues.lancamentos[static_cast<size_t>(t)]);
      if (!porSeq.empty()) conn->ExecuteSql(porSeq);
      bestSeq = std::min(bestSeq, since(t0));
      conn->RollBackTransaction();
    }
    std::printf("%-14s %7d %9.3f %9.3f %9.3f %9.3f %7.2f %7d\n", kNomes[t], rows, bestSel, bestMark, bestSeq,
                bestClear, bestMark / bestSel, marked);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("peak resident memory %ld MB\n", u.ru_maxrss / 1024);
  return 0;
}
