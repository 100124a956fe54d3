#pragma once
// What the tax data submission benchmarks share beyond their start
// (bench/submission_bench_args.h): timing, the month's work tables, and the
// measure of unpaged listings with their marks.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/submission_bench_args.h"
#include "foundation/lib_rtti.h"
#include "reporting/submission/esfinge_parcial_dao.h"
#include "reporting/submission/records/esfinge_records.h"

namespace ov::bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Peak resident memory of this process so far, in MB.
inline double peakResidentMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Loads the month's work tables (rubrics, movement keys) with the package's
// own statements and commits them, as a run does before its stages, so that
// fb_floor on its own attachment reads the same rows.
inline void loadWorkTables(SubmissionBench& ABench) {
  TESfingeParcialDAOClass dao;
  dao.setObjectcs(nullptr, ABench.conn, RequestRef(ABench.request));
  ABench.conn->Starttransaction();
  for (const std::string& sql : {dao.doLimpaTmpRubrica(), dao.doCarregaTmpRubrica(), dao.doLimpaTmpMovimentacao(),
                                 dao.doCarregaTmpMovimentacaoImoveis(), dao.doCarregaTmpMovimentacaoContribuintes()})
    ABench.conn->ExecuteSql(sql);
  ABench.conn->CommitTransaction();
}

// Rows of ATable whose AColumn is AId.
inline int countRows(SubmissionBench& ABench, const std::string& ATable, const std::string& AColumn, int AId) {
  std::string sql = "SELECT COUNT(*) FROM ";
  sql.append(ATable).append(" WHERE ").append(AColumn).append(" = ").append(std::to_string(AId));
  auto ds = ABench.conn->GetDataSet(sql, true);
  return ds->DataSet().value(0).asInt();
}

// One unpaged selection as the run lists it, and its three marking statements.
template <class List>
struct Listing {
  const char* name;
  const char* table;   // the marked table and column, to count what a mark stamped
  const char* column;
  std::function<std::string()> select;
  std::function<std::unique_ptr<List>()> list;
  std::function<std::string(int32_t)> mark;
  std::function<std::string(int32_t, const std::vector<int32_t>&)> markDelivered;
  std::function<std::string(int32_t)> clear;
};

// A listing through the dataset controller's listNoPaginate (or, with
// AViaDAO, its data access alone); ADao stays bound to the connection.
template <class Controller, class DAO>
Listing<typename DAO::ListType> listing(const char* AName, const char* ATable, const char* AColumn, DAO& ADao,
                                        SubmissionBench& ABench, bool AViaDAO = false) {
  ADao.setObjectcs(nullptr, ABench.conn, RequestRef(ABench.request));
  Listing<typename DAO::ListType> l{AName,
                                    ATable,
                                    AColumn,
                                    [&ADao] { return ADao.doGetSelectList(); },
                                    {},
                                    [&ADao](int32_t id) { return ADao.doSetRemessaID(id); },
                                    [&ADao](int32_t id, const std::vector<int32_t>& e) { return ADao.doSetRemessaID(id, e); },
                                    [&ADao](int32_t id) { return ADao.doSetCancelaRemessaID(id); }};
  if (AViaDAO) {
    l.list = [&ADao] { return ADao.doSimpleList(false); };
  } else {
    const IConnectionPtr conn = ABench.conn;
    TRequestContent* req = &ABench.request;
    l.list = [conn, req] { return Controller::instance().listNoPaginate(RequestRef(*req), conn); };
  }
  return l;
}

// Times each listing (rows read, records built, package JSON written; best
// of the runs; beside it, in turn, its statement read through the database
// layer alone, so that the records' own cost shows apart from the
// statement's, which moves with the machine's load) and each mark in a transaction rolled back: re-running the
// selection, by the numbers the listing delivered, and the clearing. Writes
// each selection (<name>.sql) and its re-running mark (<name>.mark.sql) for
// fb_floor and the plans. APackage is the package's array of these records;
// ADelivered reads the delivered numbers of a list.
template <class List, class Array>
void measureListings(SubmissionBench& ABench, std::vector<Listing<List>>& AListings,
                     Array TESfingeParcialModelClass::*APackage,
                     std::vector<int32_t> (*ADelivered)(const List&)) {
  std::printf("%-14s %7s %9s %9s %9s %12s %10s %9s %9s %9s %9s\n", "selection", "records", "list s", "json s",
              "total s", "records/s", "json bytes", "stmt s", "mark s", "by-num s", "clear s");
  for (auto& s : AListings) {
    ABench.floorText(s.name, s.select());
    ABench.floorText(std::string(s.name) + ".mark", s.mark(900001));
    double bestList = 1e30, bestJson = 0, bestTotal = 1e30, bestStatement = 1e30;
    size_t bytes = 0;
    int records = 0;
    std::vector<int32_t> delivered;
    const std::string sql = s.select();
    for (int r = 0; r < ABench.runs; ++r) {
      const auto ts = Clock::now();
      ABench.conn->GetDataSet(sql, true);
      bestStatement = std::min(bestStatement, since(ts));
      const auto t0 = Clock::now();
      std::unique_ptr<List> list = s.list();
      const double tList = since(t0);
      const auto t1 = Clock::now();
      TESfingeParcialModelClass package;
      if (list) package.*APackage = std::move(list->FModelArray);
      const std::string json = TLibRtti::castObjectToJsonString(package, tcjJson);
      const double tJson = since(t1);
      if (tList + tJson < bestTotal) {
        bestTotal = tList + tJson;
        bestList = tList;
        bestJson = tJson;
      }
      bytes = json.size();
      records = static_cast<int>((package.*APackage).size());
      if (r == 0) {
        List sent;
        sent.FModelArray = std::move(package.*APackage);
        delivered = ADelivered(sent);
      }
    }
    double bestMark = 1e30, bestByNum = 1e30, bestClear = 1e30;
    int marked = 0, markedByNum = 0;
    for (int r = 0; r < ABench.runs; ++r) {
      // A rollback leaves pages dirty in the server's cache, and the next
      // statement that needs buffers writes them out (synchronous writes):
      // the selection, read untimed first as a run lists before it marks,
      // takes that cost off the mark, which in a run follows committed work.
      ABench.conn->GetDataSet(sql, true);
      ABench.conn->Starttransaction();
      auto t = Clock::now();
      ABench.conn->ExecuteSql(s.mark(900001));
      bestMark = std::min(bestMark, since(t));
      marked = countRows(ABench, s.table, s.column, 900001);
      t = Clock::now();
      ABench.conn->ExecuteSql(s.clear(900001));
      bestClear = std::min(bestClear, since(t));
      ABench.conn->RollBackTransaction();

      ABench.conn->Starttransaction();
      t = Clock::now();
      const std::string byNum = s.markDelivered(900002, delivered);
      if (!byNum.empty()) ABench.conn->ExecuteSql(byNum);
      bestByNum = std::min(bestByNum, since(t));
      markedByNum = countRows(ABench, s.table, s.column, 900002);
      ABench.conn->RollBackTransaction();
    }
    std::printf("%-14s %7d %9.3f %9.3f %9.3f %12.0f %10zu %9.3f %9.3f %9.3f %9.3f\n", s.name, records, bestList,
                bestJson, bestTotal, records / bestTotal, bytes, bestStatement, bestMark, bestByNum, bestClear);
    std::printf("  marked %d rows re-running the selection, %d by the %zu delivered numbers\n", marked, markedByNum,
                delivered.size());
  }
}

}  // namespace ov::bench
