// One month's register stages on a seeded database (bench/submission_bench.sh
// makes it): taxpayers, properties and ownership, listed as the run lists
// them, in pages of 5,000. After loading the month's work tables as a run
// does, for each stage: the first page (statement, rows, records, package
// JSON; best of the runs, in turn with the raw floor of the very paged
// statement), the whole stage page by page (once), the selection unpaged,
// and each mark committed (re-running the selection, by the delivered keys,
// the clearing), the seed restored after each. Writes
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

// The re-running mark and the clearing of a stage with an urban and a rural table.
template <class Controller>
void urbanAndRural(Stage& s, bench::SubmissionBench& b) {
  s.mark = [&b](int32_t id) {
    auto d = daoOf<Controller>(b);
    return Statements{d->doSetRemessaUrbano(id), d->doSetRemessaRural(id)};
  };
  s.clear = [&b](int32_t id) {
    auto d = daoOf<Controller>(b);
    return Statements{d->doSetCancelaRemessaIDUrbano(id), d->doSetCancelaRemessaIDRural(id)};
  };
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
    urbanAndRural<C>(s, b);
    s.markDelivered = [&b](int32_t id, const submission::TChavesEntregues& e) {
      auto d = daoOf<C>(b);
      return Statements{d->doSetRemessaUrbano(id, e.imoveisUrbanos), d->doSetRemessaRural(id, e.imoveisRurais)};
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
    urbanAndRural<C>(s, b);
    s.markDelivered = [&b](int32_t id, const submission::TChavesEntregues& e) {
      auto d = daoOf<C>(b);
      return Statements{d->doSetRemessaUrbano(id, e.propriedadesUrbanas), d->doSetRemessaRural(id, e.propriedadesRurais)};
    };
    s.count = [](bench::SubmissionBench& x, int32_t id) {
      return bench::countRows(x, "KOV_IMOVEL_PROPRIETARIO", "REMESSA_ID", id) +
             bench::countRows(x, "KOV_IMOVEL_RURAL", "REMESSA_PROPRIETARIO_ID", id);
    };
  }

  std::printf("%-17s %7s %8s %8s %8s %10s %10s %8s %8s %7s | %6s %7s %9s | %8s %8s %8s %8s\n", "stage", "records",
              "page s", "json s", "total s", "records/s", "json bytes", "stmt s", "floor s", "floor%", "pages",
              "stage", "stage s", "select s", "mark s", "by-key s", "clear s");
  for (Stage& s : stages) {
    TRequestContent page = b.request;
    page.Fheader["wq-paginate"] = "true";
    page.Fheader["offset"] = std::to_string(kPage);
    page.Fheader["page"] = "1";
    b.floorText(s.name, s.select(b.request));
    b.floorText(std::string(s.name) + ".mark", s.mark(900001).front());

    // The first page, best of the runs, in turn with the raw floor of the
    // very paged statement and that statement read through the database
    // layer alone (no records): the three see the same minute of the machine.
    const std::string pageSql = base_dao_detail::wrapForPaging(RequestRef(page), s.select(page));
    double bestPage = 0, bestJson = 0;
    Listed first;
    bench::Interleaved best;
    best.measure(b, pageSql, [&] {
      const auto t = bench::Clock::now();
      first = s.list(page, nullptr);
      const double total = bench::since(t);
      if (bestPage == 0 || total < bestPage + bestJson) {
        bestPage = total - first.json;
        bestJson = first.json;
      }
      return total;
    });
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

    // The selection unpaged (the time the marks are held to), then each mark
    // as a run pays it, committed; after it the rows are cleared, committed
    // and counted (the count collects the versions the mark and the clearing
    // left, untimed), so that every timed mark starts from the committed
    // seed, right after the selection was read, as a run lists before it
    // marks. (Marks rolled back instead left dead versions and dirty pages
    // that the next statements paid for.)
    double bestSelect = 1e30, bestMark = 1e30, bestByKey = 1e30, bestClear = 1e30;
    std::vector<double> markX, byKeyX;  // each mark over the selection read right before it
    int marked = 0, markedByKey = 0;
    TRequestContent all = b.request;
    const auto selection = [&] {
      const auto t = bench::Clock::now();
      const double json = s.list(all, nullptr).json;
      const double took = bench::since(t) - json;
      bestSelect = std::min(bestSelect, took);
      return took;
    };
    for (int r = 0; r < b.runs; ++r) {
      double before = selection();
      const double mark = bench::committed(b, s.mark(900001));
      bestMark = std::min(bestMark, mark);
      markX.push_back(mark / before);
      marked = s.count(b, 900001);
      bestClear = std::min(bestClear, bench::committed(b, s.clear(900001)));
      s.count(b, 900001);

      before = selection();
      const double byKey = bench::committed(b, s.markDelivered(900002, delivered));
      bestByKey = std::min(bestByKey, byKey);
      byKeyX.push_back(byKey / before);
      markedByKey = s.count(b, 900002);
      bench::committed(b, s.clear(900002));
      s.count(b, 900002);
    }
    std::printf("%-17s %7d %8.3f %8.3f %8.3f %10.0f %10zu %8.3f %8.3f %6.0f%% | %6d %7d %9.3f | %8.3f %8.3f %8.3f "
                "%8.3f\n",
                s.name, records, bestPage, bestJson, best.listing, records / best.listing, bytes, best.statement,
                best.floor, best.ofFloor(records), pages, stageRecords, stageTime, bestSelect, bestMark, bestByKey,
                bestClear);
    std::printf("  median of %d rounds: page %.0f%% of its floor; marks %.2fx re-running, %.2fx by keys, each over the "
                "selection listed right before it\n",
                b.rounds, best.ofFloorPaired(records), bench::median(markX), bench::median(byKeyX));
    std::printf("  marked %d rows re-running the selection, %d by the delivered keys; the floor read %ld rows\n",
                marked, markedByKey, best.floorRows);
  }
  std::printf("peak resident memory %.1f MB\n", bench::peakResidentMb());
  return 0;
}
