// One month's register stages on a seeded database (bench/submission_bench.sh
// makes it): taxpayers, properties and ownership, listed as the run lists
// them, in pages of 5,000. After loading the month's work tables as a run
// does, for each stage: the first page (statement, rows, records, package
// JSON; best of the runs), the whole stage page by page (once), the
// selection unpaged, and each mark in a transaction rolled back
// (re-running the selection, by the delivered keys, the clearing). Writes
// the paged statement (<stage>.page.sql), the selection (<stage>.sql) and
// the re-running marks (<stage>.mark.sql) for fb_floor and the plans.
//   cadastros_bench --database DB --ano 2025 --mes 3 [--floor-dir DIR] [--runs N]
#include "bench/submission_bench_common.h"
#include "reporting/submission/entregues.h"
#include "reporting/submission/records/cadastros.h"

namespace {

using namespace ov;
using Statements = std::vector<std::string>;
constexpr int kPage = 5000;

// What one listing gave: records, and the package JSON's time and size.
struct Listed {
  int records = 0;
  double json = 0;
  size_t bytes = 0;
};

struct Stage {
  const char* name;
  std::function<std::string(TRequestContent&)> select;
  // Lists one page (or, with no paging header, everything) into the package;
  // adds the keys to the delivered ones when given.
  std::function<Listed(TRequestContent&, submission::TChavesEntregues*)> list;
  std::function<Statements(int32_t)> mark;
  std::function<Statements(int32_t, const submission::TChavesEntregues&)> markDelivered;
  std::function<Statements(int32_t)> clear;
  std::function<int(bench::SubmissionBench&, int32_t)> count;
};

template <class Controller, class Array>
Stage stage(const char* AName, bench::SubmissionBench& ABench, Array TESfingeParcialModelClass::*APackage) {
  Stage s{AName};
  const IConnectionPtr conn = ABench.conn;
  s.select = [conn](TRequestContent& r) { return Controller::newDAO(nullptr, conn, RequestRef(r))->doGetSelectList(); };
  s.list = [conn, APackage](TRequestContent& r, submission::TChavesEntregues* e) {
    const bool paged = r.Fheader.count("wq-paginate") > 0;
    auto list = paged ? Controller::instance().list(RequestRef(r), conn)
                      : Controller::instance().listNoPaginate(RequestRef(r), conn);
    Listed l;
    if (!list) return l;
    if (e) e->adicionar(*list);
    const auto t = bench::Clock::now();
    TESfingeParcialModelClass package;
    package.*APackage = std::move(list->FModelArray);
    l.bytes = TLibRtti::castObjectToJsonString(package, tcjJson).size();
    l.json = bench::since(t);
    l.records = static_cast<int>((package.*APackage).size());
    return l;
  };
  return s;
}

template <class Controller>
auto daoOf(bench::SubmissionBench& ABench) {
  return Controller::newDAO(nullptr, ABench.conn, RequestRef(ABench.request));
}

Statements join(Statements a, const Statements& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void run(bench::SubmissionBench& b, const Statements& sqls) {
  for (const auto& sql : sqls)
    if (!sql.empty()) b.conn->ExecuteSql(sql);
}

}  // namespace

int main(int argc, char** argv) {
  bench::SubmissionBench b(argc, argv, "cadastros_bench");
  bench::loadWorkTables(b);

  std::vector<Stage> stages;
  stages.reserve(3);
  {
    using C = TCadastrosContribuintesController;
    stages.push_back(stage<C>("reg_contribuintes", b, &TESfingeParcialModelClass::FcadastrosContribuintesArray));
    Stage& s = stages.back();
    s.mark = [&b](int32_t id) { return Statements{daoOf<C>(b)->doSetRemessa(id)}; };
    s.markDelivered = [&b](int32_t id, const submission::TChavesEntregues& e) {
      return Statements{daoOf<C>(b)->doSetRemessa(id, e.contribuintes)};
    };
    s.clear = [&b](int32_t id) { return Statements{daoOf<C>(b)->doSetCancelaRemessaID(id)}; };
    s.count = [](bench::SubmissionBench& x, int32_t id) {
      return bench::countRows(x, "KOV_CONTRIBUINTES", "REMESSA_ID", id);
    };
  }
  {
    using C = TCadastrosImobiliarioController;
    stages.push_back(stage<C>("reg_imoveis", b, &TESfingeParcialModelClass::FcadastrosImobiliariosArray));
    Stage& s = stages.back();
    s.mark = [&b](int32_t id) {
      auto d = daoOf<C>(b);
      return Statements{d->doSetRemessaUrbano(id), d->doSetRemessaRural(id)};
    };
    s.markDelivered = [&b](int32_t id, const submission::TChavesEntregues& e) {
      auto d = daoOf<C>(b);
      return Statements{d->doSetRemessaUrbano(id, e.imoveisUrbanos), d->doSetRemessaRural(id, e.imoveisRurais)};
    };
    s.clear = [&b](int32_t id) {
      auto d = daoOf<C>(b);
      return Statements{d->doSetCancelaRemessaIDUrbano(id), d->doSetCancelaRemessaIDRural(id)};
    };
    s.count = [](bench::SubmissionBench& x, int32_t id) {
      return bench::countRows(x, "KOV_IMOVEL", "REMESSA_ID", id) +
             bench::countRows(x, "KOV_IMOVEL_RURAL", "REMESSA_ID", id);
    };
  }
  {
    using C = TcadastrosPropriedadesImobiliariasController;
    stages.push_back(stage<C>("reg_propriedades", b, &TESfingeParcialModelClass::FcadastrosPropriedadesImobiliariasArray));
    Stage& s = stages.back();
    s.mark = [&b](int32_t id) {
      auto d = daoOf<C>(b);
      return Statements{d->doSetRemessaUrbano(id), d->doSetRemessaRural(id)};
    };
    s.markDelivered = [&b](int32_t id, const submission::TChavesEntregues& e) {
      auto d = daoOf<C>(b);
      return join(d->doSetRemessaUrbano(id, e.propriedadesUrbanas), d->doSetRemessaRural(id, e.propriedadesRurais));
    };
    s.clear = [&b](int32_t id) {
      auto d = daoOf<C>(b);
      return Statements{d->doSetCancelaRemessaIDUrbano(id), d->doSetCancelaRemessaIDRural(id)};
    };
    s.count = [](bench::SubmissionBench& x, int32_t id) {
      return bench::countRows(x, "KOV_IMOVEL_PROPRIETARIO", "REMESSA_ID", id) +
             bench::countRows(x, "KOV_IMOVEL_RURAL", "REMESSA_PROPRIETARIO_ID", id);
    };
  }

  std::printf("%-17s %7s %8s %8s %8s %10s %10s %8s | %6s %7s %9s | %8s %8s %8s %8s\n", "stage", "records",
              "page s", "json s", "total s", "records/s", "json bytes", "stmt s", "pages", "stage", "stage s",
              "select s", "mark s", "by-key s", "clear s");
  for (Stage& s : stages) {
    TRequestContent page = b.request;
    page.Fheader["wq-paginate"] = "true";
    page.Fheader["offset"] = std::to_string(kPage);
    page.Fheader["page"] = "1";
    b.floorText(s.name, s.select(b.request));
    b.floorText(std::string(s.name) + ".mark", s.mark(900001).front());

    // The first page, best of the runs; beside it, in turn, the same paged
    // statement read through the database layer alone (no records), so that
    // the records' own cost shows apart from the statement's, which moves
    // with the machine's load from one minute to the next.
    const std::string pageSql = base_dao_detail::wrapForPaging(RequestRef(page), s.select(page));
    double bestPage = 1e30, bestJson = 0, bestStatement = 1e30;
    Listed first;
    for (int r = 0; r < b.runs; ++r) {
      auto t = bench::Clock::now();
      b.conn->GetDataSet(pageSql, true);
      bestStatement = std::min(bestStatement, bench::since(t));
      t = bench::Clock::now();
      first = s.list(page, nullptr);
      const double total = bench::since(t);
      if (total < bestPage + bestJson) {
        bestPage = total - first.json;
        bestJson = first.json;
      }
    }
    b.floorText(std::string(s.name) + ".page", pageSql);
    const int records = first.records;
    const size_t bytes = first.bytes;

    // The whole stage page by page, once, keeping what it delivered.
    submission::TChavesEntregues delivered;
    int pages = 0, stageRecords = 0;
    const auto t0 = bench::Clock::now();
    for (int n = 1;; ++n) {
      page.Fheader["page"] = std::to_string(n);
      const int got = s.list(page, &delivered).records;
      if (got == 0) break;
      ++pages;
      stageRecords += got;
      if (got < kPage) break;
    }
    const double stageTime = bench::since(t0);

    // The selection unpaged, then the marks.
    double bestSelect = 1e30, bestMark = 1e30, bestByKey = 1e30, bestClear = 1e30;
    int marked = 0, markedByKey = 0;
    for (int r = 0; r < b.runs; ++r) {
      TRequestContent all = b.request;
      auto t = bench::Clock::now();
      const double json = s.list(all, nullptr).json;
      bestSelect = std::min(bestSelect, bench::since(t) - json);

      b.conn->Starttransaction();
      t = bench::Clock::now();
      run(b, s.mark(900001));
      bestMark = std::min(bestMark, bench::since(t));
      marked = s.count(b, 900001);
      t = bench::Clock::now();
      run(b, s.clear(900001));
      bestClear = std::min(bestClear, bench::since(t));
      b.conn->RollBackTransaction();

      b.conn->Starttransaction();
      t = bench::Clock::now();
      run(b, s.markDelivered(900002, delivered));
      bestByKey = std::min(bestByKey, bench::since(t));
      markedByKey = s.count(b, 900002);
      b.conn->RollBackTransaction();
    }
    std::printf("%-17s %7d %8.3f %8.3f %8.3f %10.0f %10zu %8.3f | %6d %7d %9.3f | %8.3f %8.3f %8.3f %8.3f\n",
                s.name, records, bestPage, bestJson, bestPage + bestJson, records / (bestPage + bestJson), bytes,
                bestStatement, pages, stageRecords, stageTime, bestSelect, bestMark, bestByKey, bestClear);
    std::printf("  marked %d rows re-running the selection, %d by the delivered keys\n", marked, markedByKey);
  }
  std::printf("peak resident memory %.1f MB\n", bench::peakResidentMb());
  return 0;
}
