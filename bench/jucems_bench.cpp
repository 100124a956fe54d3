// The commercial-registry collection over batches of 50 realistic companies
// from a scripted registry on loopback, intervals 0, against the database
// named by OV_BENCH_DB ("host/port:path", SYSDBA's password in
// OV_DBADMINPASSWORD). bench/jucems_bench.sh drives it.
//
//   jucems_bench seed <batches> : registers the companies the runs change
//                                 (25 per batch), untimed
//   jucems_bench run <batches> <run> : times one collection of <batches>
//                                 batches, each 25 new companies and the 25
//                                 seeded ones with changed names
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/requests/request_copy.h"
#include "integrations/commercial-registry/jucems_controller.h"
#include "tests/support/fake_jucems.h"

namespace {

using ov::Json;

// Yields 14 digits: 2 for the group, 6 for n, three zeros and the last three digits of n. cnpj(11,
// 37) gives 11000037000037. The group wraps at 100 and n must stay below 1000000 to keep the
// length.
std::string cnpj(int group, int n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%06d000%03d", group % 100, n, n % 1000);
  return buf;
}

// prefix + n + "R" + run, by appends.
std::string ident(const char* prefix, int n, int run) {
  std::string s = prefix;
  s += std::to_string(n);
  s += 'R';
  s += std::to_string(run);
  return s;
}

std::string nome(const char* prefix, int n) {
  std::string s = prefix;
  s += std::to_string(n);
  return s;
}

// Opening hours Monday to Friday.
void cincoDias(Json& company) {
  Json dias = Json::array();
  for (const char* dia : {"SEG", "TER", "QUA", "QUI", "SEX"})
    dias.push_back(Json{{"dia", dia}, {"horaInicio", "08:00"}, {"horaFim", "18:00"}});
  company["horariosFuncionamento"]["tipoHorariosFuncionamento"] = std::move(dias);
}

// Seeding gives 25 entries and a run 50, since each pass of a run adds a changed company and a new
// one. main counts companies by the same figures.
Json batch(int b, int run, bool seeding) {
  Json entries = Json::array();
  for (int i = 0; i < 25; ++i) {
    // Numbers companies across batches: b = 2 and i = 3 give 53. Seed and run reach the same n, so
    // cnpj(1, n) finds the seeded company again.
    const int n = b * 25 + i;
    // The new name carries the run and not n, so a later run with another number changes the names
    // once more.
    Json changed = ov::test::FakeJucems::company(
        cnpj(1, n), seeding ? nome("EMPRESA ANTIGA ", n) : nome("EMPRESA RENOMEADA ", run), 9051);
    cincoDias(changed);
    entries.push_back(ov::test::FakeJucems::entry(ident("S", n, run), changed));
    if (seeding) continue;
    Json fresh = ov::test::FakeJucems::company(cnpj(10 + run, n), nome("EMPRESA NOVA ", n), 9051);
    cincoDias(fresh);
    // Eleven digits that differ by run and company: run 1 and n = 53 give 70000100053.
    fresh["socios"]["socio"][0]["cnpjCpfSocio"] = std::to_string(70000000000LL + run * 100000 + n);
    entries.push_back(ov::test::FakeJucems::entry(ident("N", n, run), fresh));
  }
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !std::getenv("OV_BENCH_DB")) {
    std::fprintf(stderr, "usage: OV_BENCH_DB=host/port:path jucems_bench seed|run <batches> [run]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const int batches = std::atoi(argv[2]);
  const int run = argc > 3 ? std::atoi(argv[3]) : 1;
  ov::test::FakeJucems registry;
  // These variables must be set before Settings::reload() below; the final 1 replaces any value
  // already in the environment.
  setenv("OV_JUCEMSBATCHINTERVALSECONDS", "0", 1);
  setenv("OV_JUCEMSBATCHPAUSEMILLISECONDS", "0", 1);
  setenv("OV_CABUNDLE", registry.caFile().c_str(), 1);
  ov::Settings::reload();
  ov::ServerConfig().DatabaseLocation = std::getenv("OV_BENCH_DB");
  ov::ServerConfig().FirebirdVersion = 3;
  {
    auto conn = ov::TLibFunctionsDatabase::newConnection();
    // Empties the table so that the row inserted next, which points at the scripted registry, is
    // the only one. OV_BENCH_DB must therefore name a database whose rows here may be lost.
    conn->ExecuteSql("DELETE FROM KOV_PREFEITURA");
    conn->ExecuteSql(
        "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CMUNICIPIO, JUCEMS_ACESSO_CHAVE, "
        "JUCEMS_ACESSO_SENHA, JUCEMS_ACESSO_URL) VALUES (1, 'Bench', '9051', 'k', 's', ?)",
        {ov::Value(registry.baseUrl())});
    conn->ExecuteSql("UPDATE OR INSERT INTO KOV_CONFIGURACOES (CODIGO, INSCRICAO) VALUES (1, 1000) MATCHING (CODIGO)");
  }
  const bool seeding = mode == "seed";
  // All batches are built and queued before the clock starts.
  for (int b = 0; b < batches; ++b) registry.queueBatch(batch(b, run, seeding));

  ov::TRequestContent copy;
  const auto start = std::chrono::steady_clock::now();
  ov::TControllerJucems::setIdentificadores(copy);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const int companies = batches * (seeding ? 25 : 50);
  const size_t fetched = registry.calls("recuperaEstabelecimentos").size();
  // One request more than the batches is expected, the last one finding the queue empty: 4 batches
  // make 5 calls. Any other count returns 1, so no speed is printed for an incomplete collection.
  if (fetched != static_cast<size_t>(batches) + 1) {
    std::fprintf(stderr, "the collection asked %zu batches, expected %d\n", fetched, batches + 1);
    return 1;
  }
  std::printf("%s: %d companies in %.2f s: %.1f companies/s\n", mode.c_str(), companies, secs, companies / secs);
  return 0;
}
