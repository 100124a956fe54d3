// One month's write-offs and discounts on a seeded database (bench/submission_bench.sh
// makes it): lists each selection unpaged as the run does (the three dataset
// controllers, the active-debt agreement discounts through their data
// access), puts the records into a package and writes its JSON; then times
// each mark: re-running the selection, by the delivered sequential numbers,
// and the clearing, each rolled back. Writes each selection's text to a
// file, so fb_floor can run it beside (and the re-running mark's, for its
// plan).
//   baixas_bench --database DB --ano 2025 --mes 3 [--floor-dir DIR] [--runs N]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "bench/submission_bench_args.h"
#include "foundation/lib_rtti.h"
#include "reporting/submission/baixas_creditos_tributarios.h"

namespace {

using Clock = std::chrono::steady_clock;
using ListPtr = std::unique_ptr<ov::TBaixasCreditosTributariosArrayListClass>;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The selection, its unpaged listing and its three marking statements.
struct Selecao {
  const char* name;
  const char* table;
  const char* column;
  std::function<std::string()> select;
  std::function<ListPtr()> list;
  std::function<std::string(int32_t)> marcar;
  std::function<std::string(int32_t, const std::vector<int32_t>&)> marcarEntregues;
  std::function<std::string(int32_t)> limpar;
};

template <class Controller, class DAO>
Selecao selecao(const char* name, const char* table, const char* column, DAO& dao, ov::RequestRef req,
                const ov::IConnectionPtr& conn, bool viaDAO = false) {
  dao.setObjectcs(nullptr, conn, req);
  Selecao s{name,
            table,
            column,
            [&dao] { return dao.doGetSelectList(); },
            {},
            [&dao](int32_t id) { return dao.doSetRemessaID(id); },
            [&dao](int32_t id, const std::vector<int32_t>& e) { return dao.doSetRemessaID(id, e); },
            [&dao](int32_t id) { return dao.doSetCancelaRemessaID(id); }};
  if (viaDAO)
    s.list = [&dao] { return dao.doSimpleList(false); };
  else
    s.list = [req, conn] { return Controller::instance().listNoPaginate(req, conn); };
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  ov::bench::SubmissionBench b(argc, argv, "baixas_bench");
  const auto& conn = b.conn;
  const std::string& floorDir = b.floorDir;
  const int runs = b.runs;
  const ov::RequestRef req(b.request);

  ov::TBaixasCreditosTributariosDAOClass cancelamentos;
  ov::TBaixasCreditosTributariosDescontosDAOClass descontos;
  ov::TBaixasCreditosTributariosDescontosAcordoDebitoDAOClass debito;
  ov::TBaixasCreditosTributariosDescontosAcordoDividaDAOClass divida;
  Selecao selecoes[] = {
      selecao<ov::TBaixasCreditosTributariosController>("cancelamentos", "IPC_ITEM", "REMESSA_BAIXA_ID", cancelamentos, req, conn),
      selecao<ov::TBaixasCreditosTributariosDescontosController>("descontos", "IPC_ITEM", "REMESSA_ID", descontos, req, conn),
      selecao<ov::TBaixasCreditosTributariosDescontosDebitoController>("acordo_debito", "KOV_ACORDO_RATEIO_PAGAMENTO", "REMESSA_ID", debito, req, conn),
      selecao<ov::TBaixasCreditosTributariosController>("acordo_divida", "KOV_DATIVA_PARC_DETALHES_ACORDO", "REMESSA_ID", divida, req, conn, true),
  };

  std::printf("%-14s %7s %9s %9s %9s %12s %10s %9s %9s %9s\n", "selection", "records", "list s", "json s",
              "total s", "records/s", "json bytes", "mark s", "by-num s", "clear s");
  for (auto& s : selecoes) {
    if (!floorDir.empty()) {
      std::ofstream(floorDir + "/" + s.name + ".sql") << s.select();
      std::ofstream(floorDir + "/" + s.name + ".mark.sql") << s.marcar(900001);
    }
    double bestList = 1e30, bestJson = 0, bestTotal = 1e30;
    size_t bytes = 0;
    int count = 0;
    std::vector<int32_t> entregues;
    for (int r = 0; r < runs; ++r) {
      const auto t0 = Clock::now();
      ListPtr list = s.list();
      const double tList = since(t0);
      const auto t1 = Clock::now();
      ov::TESfingeParcialModelClass pacote;
      if (list) pacote.FbaixasCreditosTributariosArray = std::move(list->ModelList());
      const std::string json = ov::TLibRtti::castObjectToJsonString(pacote, ov::tcjJson);
      const double tJson = since(t1);
      if (tList + tJson < bestTotal) {
        bestTotal = tList + tJson;
        bestList = tList;
        bestJson = tJson;
      }
      bytes = json.size();
      count = static_cast<int>(pacote.FbaixasCreditosTributariosArray.size());
      if (r == 0) {
        ov::TBaixasCreditosTributariosArrayListClass entregue;
        entregue.FModelArray = std::move(pacote.FbaixasCreditosTributariosArray);
        entregues = ov::submission::sequenciaisEntregues(entregue);
      }
    }
    // Marks, each in a transaction rolled back; best of the runs.
    const auto contar = [&](int id) {
      std::string sql = "SELECT COUNT(*) FROM ";
      sql.append(s.table).append(" WHERE ").append(s.column).append(" = ").append(std::to_string(id));
      auto ds = conn->GetDataSet(sql, true);
      return ds->DataSet().value(0).asInt();
    };
    double bestMark = 1e30, bestByNum = 1e30, bestClear = 1e30;
    int marked = 0, markedByNum = 0;
    for (int r = 0; r < runs; ++r) {
      conn->Starttransaction();
      auto t = Clock::now();
      conn->ExecuteSql(s.marcar(900001));
      bestMark = std::min(bestMark, since(t));
      marked = contar(900001);
      t = Clock::now();
      conn->ExecuteSql(s.limpar(900001));
      bestClear = std::min(bestClear, since(t));
      conn->RollBackTransaction();

      conn->Starttransaction();
      t = Clock::now();
      const std::string byNum = s.marcarEntregues(900002, entregues);
      if (!byNum.empty()) conn->ExecuteSql(byNum);
      bestByNum = std::min(bestByNum, since(t));
      markedByNum = contar(900002);
      conn->RollBackTransaction();
    }
    std::printf("%-14s %7d %9.3f %9.3f %9.3f %12.0f %10zu %9.3f %9.3f %9.3f\n", s.name, count, bestList, bestJson,
                bestTotal, count / bestTotal, bytes, bestMark, bestByNum, bestClear);
    std::printf("  marked %d rows re-running the selection, %d by the %zu delivered numbers\n", marked, markedByNum,
                entregues.size());
  }
  return 0;
}
