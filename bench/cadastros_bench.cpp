// One month's register stages on a seeded database (bench/submission_bench.sh
// makes it): taxpayers, properties and ownership, sent in lots of 5,000.
// After loading the month's work tables as a run does, for each stage, in
// rounds: the whole stage as the run reads it (its selection read once on a
// cursor, counted by the same statement, cut into lots of 5,000 with each
// lot's JSON written, the keys noted) and, in turn with it, the selection
// read unpaged through the same dataset controller (rows and records, the
// time the stage is held to); the heap the stage held at most while a lot
// was out. Once, the stage as it was read before: page after page, each
// page running the selection again with FIRST/SKIP and a window count.
// Then each mark committed (re-running the selection, by the delivered
// keys, the clearing), the seed restored after each. Writes the stage's
// statement (<stage>.stage.sql), the selection (<stage>.sql) and the
// re-running marks (<stage>.mark.sql) for fb_floor and the plans.
//   cadastros_bench --database DB --ano 2025 --mes 3 [--floor-dir DIR] [--runs N] [--rounds N]

#include "bench/submission_bench_common.h"
#include "platform/core/allocator.h"
#include "reporting/submission/entregues.h"
#include "reporting/submission/esfinge_envio.h"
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

// What reading a whole stage gave.
struct StageRead {
  int records = 0, lots = 0;
  double seconds = 0;
  double heapMb = 0;  // the most the heap held beyond its start while a lot was out
};

double heapInUseMb() {
  const AllocatorFigures f = allocatorFigures();
  return static_cast<double>(f.smallAllocated + f.largeAllocated) / (1024.0 * 1024.0);
}

struct Stage {
  const char* name;
  size_t etapa;  // its place in the run's stages
  std::function<std::string(TRequestContent&)> select;
  // Lists everything (no paging header) into the package; adds the keys to
  // the delivered ones when given.
  std::function<Listed(TRequestContent&, submission::TChavesEntregues*)> list;
  // The stage as it was read before, page after page; the seconds.
  std::function<double(TRequestContent&, int&, int&)> pageByPage;
  std::function<Statements(int32_t)> mark;
  std::function<Statements(int32_t, const submission::TChavesEntregues&)> markDelivered;
  std::function<Statements(int32_t)> clear;
  std::function<int(bench::SubmissionBench&, int32_t)> count;
};

template <class Controller, class Array>
Stage stage(const char* AName, size_t AEtapa, bench::SubmissionBench& ABench,
            Array TESfingeParcialModelClass::*APackage) {
  Stage s{AName, AEtapa};
  const IConnectionPtr conn = ABench.conn;
  s.select = [conn](TRequestContent& r) { return Controller::newDAO(nullptr, conn, RequestRef(r))->doGetSelectList(); };
  s.list = [conn, APackage](TRequestContent& r, submission::TChavesEntregues* e) {
    auto list = Controller::instance().listNoPaginate(RequestRef(r), conn);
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
  // Each page: the selection run again under FIRST/SKIP with the window
  // count, its records filled and its lot's JSON written, as the run did.
  s.pageByPage = [conn](TRequestContent& r, int& pages, int& records) {
    using Model = typename Controller::DAOPtr::element_type::ModelType;
    const std::string select = Controller::newDAO(nullptr, conn, RequestRef(r))->doGetSelectList();
    const auto t = bench::Clock::now();
    pages = records = 0;
    for (int64_t total = 1; static_cast<int64_t>(pages) * kPage < total;) {
      // Appended, not added up: g++ 12 warns (a false stringop-overflow) on
      // the temporaries of a sum that starts with a literal.
      std::string sql = " SELECT  first ";
      sql += std::to_string(kPage);
      sql += " skip ";
      sql += std::to_string(static_cast<int64_t>(pages) * kPage);
      sql += " COUNT(*) OVER() QTD_REGISTROS,  TMP.* FROM (";
      sql += select;
      sql += ") TMP ";
      auto ds = conn->GetDataSet(sql, true);
      TMemTable& rows = ds->DataSet();
      if (rows.IsEmpty()) break;
      total = rows.FieldByName("QTD_REGISTROS").asInt64();
      std::vector<std::unique_ptr<Model>> models;
      TDAOFunctions::FillArray(models, rows);
      std::string lot = "[";
      for (const auto& m : models) {
        if (lot.size() > 1) lot.push_back(',');
        TLibRtti::appendObjectJson(*m, lot, false);
      }
      lot.push_back(']');
      ++pages;
      records += static_cast<int>(models.size());
    }
    return bench::since(t);
  };
  return s;
}

// The whole stage as the run reads it, through the run's own reading.
StageRead readStage(const Stage& AStage, TRequestContent ARequest, const IConnectionPtr& AConnection,
                    submission::TChavesEntregues* ADelivered) {
  ARequest.Fheader["wq-paginate"] = "true";
  ARequest.Fheader["offset"] = std::to_string(kPage);
  StageRead r;
  const double heapBefore = heapInUseMb();
  const auto t = bench::Clock::now();
  auto reading = submission::etapasEnvio().at(AStage.etapa).listar(ARequest, AConnection, true);
  for (;;) {
    submission::TLoteListado lote = reading->proximoLote(kPage);
    if (lote.linhas <= 0) break;
    r.heapMb = std::max(r.heapMb, heapInUseMb() - heapBefore);
    r.records += lote.linhas;
    ++r.lots;
    if (ADelivered) lote.entregar(*ADelivered);
  }
  r.seconds = bench::since(t);
  return r;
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
    stages.push_back(stage<C>("reg_contribuintes", 0, b, &TESfingeParcialModelClass::FcadastrosContribuintesArray));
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
    stages.push_back(stage<C>("reg_imoveis", 1, b, &TESfingeParcialModelClass::FcadastrosImobiliariosArray));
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
    stages.push_back(
        stage<C>("reg_propriedades", 2, b, &TESfingeParcialModelClass::FcadastrosPropriedadesImobiliariasArray));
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

  std::printf("%-17s %7s %5s %9s %9s %7s %7s %6s | %9s %7s | %9s %8s %8s %8s\n", "stage", "records", "lots",
              "unpaged s", "stage s", "best x", "median", "heap", "before s", "x", "select s", "mark s", "by-key s",
              "clear s");
  for (Stage& s : stages) {
    b.floorText(s.name, s.select(b.request));
    b.floorText(std::string(s.name) + ".mark", s.mark(900001).front());
    b.floorText(std::string(s.name) + ".stage",
                " SELECT COUNT(*) OVER() QTD_REGISTROS, TMP.* FROM (" + s.select(b.request) + ") TMP ");

    // The stage as the run reads it and the selection unpaged through the
    // same controller, in turn (which goes first alternates), so both see
    // the same minute of the machine.
    submission::TChavesEntregues delivered;
    StageRead read;
    double bestUnpaged = 1e30, bestStage = 1e30, heap = 0;
    std::vector<double> ratios;
    TRequestContent all = b.request;
    for (int r = 0; r < b.rounds; ++r) {
      double unpaged = 0;
      const auto listUnpaged = [&] {
        const auto t = bench::Clock::now();
        const double json = s.list(all, nullptr).json;
        unpaged = bench::since(t) - json;
      };
      if (r % 2) listUnpaged();
      read = readStage(s, b.request, b.conn, r == 0 ? &delivered : nullptr);
      if (r % 2 == 0) listUnpaged();
      bestUnpaged = std::min(bestUnpaged, unpaged);
      bestStage = std::min(bestStage, read.seconds);
      heap = std::max(heap, read.heapMb);
      ratios.push_back(read.seconds / unpaged);
    }
    // Once, as a stage was read before.
    int pages = 0, pageRecords = 0;
    TRequestContent paged = b.request;
    const double pageByPage = s.pageByPage(paged, pages, pageRecords);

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
    std::printf("%-17s %7d %5d %9.3f %9.3f %6.2fx %6.2fx %4.0fMB | %9.3f %6.1fx | %9.3f %8.3f %8.3f %8.3f\n",
                s.name, read.records, read.lots, bestUnpaged, bestStage, bestStage / bestUnpaged, bench::median(ratios),
                heap, pageByPage, pageByPage / bestUnpaged, bestSelect, bestMark, bestByKey, bestClear);
    std::printf("  %d rounds; before: %d pages, %d records; marks %.2fx re-running, %.2fx by keys (medians over the "
                "selection listed right before each)\n",
                b.rounds, pages, pageRecords, bench::median(markX), bench::median(byKeyX));
    std::printf("  marked %d rows re-running the selection, %d by the delivered keys\n", marked, markedByKey);
  }
  std::printf("peak resident memory %.1f MB\n", bench::peakResidentMb());
  return 0;
}
