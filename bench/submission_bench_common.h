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
#include "foundation/models/reflection.h"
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

// Runs AStatements in a transaction and commits it, as a run commits each
// mark; the seconds it took, commit included.
inline double committed(SubmissionBench& ABench, const std::vector<std::string>& AStatements) {
  const auto t = Clock::now();
  ABench.conn->Starttransaction();
  for (const std::string& sql : AStatements)
    if (!sql.empty()) ABench.conn->ExecuteSql(sql);
  ABench.conn->CommitTransaction();
  return since(t);
}

// The median of AValues (0 for none).
inline double median(std::vector<double> AValues) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// A listing, its statement through the layer and the raw floor of the same
// text, taken in turn (floor, statement, listing, floor, ...) so that all
// three see the same minute of a machine whose load moves: the best of each,
// and the median of each round's listing against its own floor.
struct Interleaved {
  double floor = 1e30, statement = 1e30, listing = 1e30;
  long floorRows = 0;
  std::vector<double> rounds;  // each round's listing time over its floor's

  // AList runs the listing and returns its seconds.
  template <class Fn>
  void measure(SubmissionBench& ABench, const std::string& ASql, Fn&& AList) {
    const auto raw = ABench.floor(ASql);
    for (int r = 0; r < ABench.rounds; ++r) {
      auto t = Clock::now();
      floorRows = raw->run();
      const double f = since(t);
      floor = std::min(floor, f);
      t = Clock::now();
      ABench.conn->GetDataSet(ASql, true);
      statement = std::min(statement, since(t));
      const double l = AList();
      listing = std::min(listing, l);
      rounds.push_back(l / f);
    }
  }

  // The listing's records per second as a share of the floor's rows per
  // second: best against best, and the median of the rounds.
  double ofFloor(int ARecords) const {
    return floorRows > 0 ? 100.0 * (ARecords / listing) / (static_cast<double>(floorRows) / floor) : 0;
  }
  double ofFloorPaired(int ARecords) const {
    const double m = median(rounds);
    return floorRows > 0 && m > 0 ? 100.0 * ARecords / static_cast<double>(floorRows) / m : 0;
  }
};

// One kind of mark over the rounds: each round reads the selection, as a run
// lists before it marks, then runs the mark committed; both timed.
struct Rounds {
  std::vector<double> selections, marks;

  void add(SubmissionBench& ABench, const std::string& ASelection, const std::vector<std::string>& AMark) {
    const auto t = Clock::now();
    ABench.conn->GetDataSet(ASelection, true);
    selections.push_back(since(t));
    marks.push_back(committed(ABench, AMark));
  }
  double best() const { return marks.empty() ? 0 : *std::min_element(marks.begin(), marks.end()); }
  // Each mark over the selection read right before it.
  std::vector<double> ratios() const {
    std::vector<double> r;
    for (size_t i = 0; i < marks.size(); ++i) r.push_back(marks[i] / selections[i]);
    return r;
  }
};

// Times each listing (rows read, records built, package JSON written; best
// of the runs, in turn with the raw floor of its text and its statement read
// through the database layer alone, see Interleaved) and each mark as a run
// pays it, committed: re-running the selection, by the numbers the listing
// delivered (each after its selection, see Rounds), and the clearing, once a
// round. After each mark the rows are cleared and committed and counted (the
// count reads the versions the mark and the clearing left and collects them,
// untimed), so that every timed mark starts from the committed seed. (Marks
// rolled back instead left dead versions and dirty pages that the next
// statements paid for.)
// Writes each selection (<name>.sql) and its re-running mark (<name>.mark.sql)
// for fb_floor and the plans. APackage is the package's array of these
// records; ADelivered reads the delivered numbers of a list.
template <class List, class Array>
void measureListings(SubmissionBench& ABench, std::vector<Listing<List>>& AListings,
                     Array TESfingeParcialModelClass::*APackage,
                     std::vector<int32_t> (*ADelivered)(const List&)) {
  std::printf("%-14s %7s %9s %9s %9s %12s %10s %9s %9s %7s %9s %9s %9s\n", "selection", "records", "list s",
              "json s", "total s", "records/s", "json bytes", "stmt s", "floor s", "floor%", "mark s", "by-num s",
              "clear s");
  for (auto& s : AListings) {
    ABench.floorText(s.name, s.select());
    ABench.floorText(std::string(s.name) + ".mark", s.mark(900001));
    double bestList = 0, bestJson = 0;
    size_t bytes = 0;
    int records = 0;
    std::vector<int32_t> delivered;
    const std::string sql = s.select();
    Interleaved best;
    best.measure(ABench, sql, [&] {
      const auto t0 = Clock::now();
      std::unique_ptr<List> list = s.list();
      const double tList = since(t0);
      const auto t1 = Clock::now();
      TESfingeParcialModelClass package;
      if (list) package.*APackage = std::move(list->FModelArray);
      const std::string json = TLibRtti::castObjectToJsonString(package, tcjJson);
      const double tJson = since(t1);
      if (bestList == 0 || tList + tJson < bestList + bestJson) {
        bestList = tList;
        bestJson = tJson;
      }
      bytes = json.size();
      records = static_cast<int>((package.*APackage).size());
      if (delivered.empty()) {
        List sent;
        sent.FModelArray = std::move(package.*APackage);
        delivered = ADelivered(sent);
      }
      return tList + tJson;
    });
    Rounds again, byNum;  // the marks re-running the selection and by the delivered numbers
    double bestClear = 1e30;
    int marked = 0, markedByNum = 0;
    for (int r = 0; r < ABench.rounds; ++r) {
      again.add(ABench, sql, {s.mark(900001)});
      marked = countRows(ABench, s.table, s.column, 900001);
      bestClear = std::min(bestClear, committed(ABench, {s.clear(900001)}));
      countRows(ABench, s.table, s.column, 900001);

      byNum.add(ABench, sql, {s.markDelivered(900002, delivered)});
      markedByNum = countRows(ABench, s.table, s.column, 900002);
      committed(ABench, {s.clear(900002)});
      countRows(ABench, s.table, s.column, 900002);
    }
    std::printf("%-14s %7d %9.3f %9.3f %9.3f %12.0f %10zu %9.3f %9.3f %6.0f%% %9.3f %9.3f %9.3f\n", s.name, records,
                bestList, bestJson, best.listing, records / best.listing, bytes, best.statement, best.floor,
                best.ofFloor(records), again.best(), byNum.best(), bestClear);
    const std::vector<double> againX = again.ratios(), byNumX = byNum.ratios();
    std::printf("  median of %d rounds: listing %.0f%% of its floor; marks %.2fx re-running, %.2fx by numbers, each over "
                "the selection read right before it (from %.2f to %.2fx, and %.2f to %.2fx)\n",
                ABench.rounds, best.ofFloorPaired(records), median(againX), median(byNumX),
                *std::min_element(againX.begin(), againX.end()), *std::max_element(againX.begin(), againX.end()),
                *std::min_element(byNumX.begin(), byNumX.end()), *std::max_element(byNumX.begin(), byNumX.end()));
    std::vector<double> selections = again.selections;
    selections.insert(selections.end(), byNum.selections.begin(), byNum.selections.end());
    const double medSelection = median(selections);
    std::printf("  medians: selection %.3f s, re-running mark %.3f s (%.2fx), by numbers %.3f s (%.2fx)\n", medSelection,
                median(again.marks), median(again.marks) / medSelection, median(byNum.marks),
                median(byNum.marks) / medSelection);
    std::printf("  marked %d rows re-running the selection, %d by the %zu delivered numbers; the floor read %ld rows\n",
                marked, markedByNum, delivered.size(), best.floorRows);
  }
}

}  // namespace ov::bench
