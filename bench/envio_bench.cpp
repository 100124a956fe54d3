// One whole submission run of a month on the seeded database
// (bench/submission_bench.sh makes it, part "run"): the run as the server
// queues it, against the fake reporting service of the tests in a process of
// its own (it keeps every lot it receives), lots answered at once. Prints
// each stage's lots, rows and time (the run waits a second after each lot's
// query, as it does against the service) and this process's resident memory
// before the run and at its peak: what a run holds. Nothing is marked: the
// fake's finish names no online remittance.
//   envio_bench --database DB [--ano Y] [--mes M]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/submission_bench_args.h"
#include "reporting/submission/esfinge_envio.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "tests/support/fake_reporting_service.h"

namespace {

using Clock = std::chrono::steady_clock;

double residentMb(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  double kb = 0;
  while (f && std::fgets(line, sizeof line, f))
    if (std::string(line).rfind(field, 0) == 0) kb = std::atof(line + std::string(field).size());
  if (f) std::fclose(f);
  return kb / 1024.0;
}

// The fake service in a child process: its settings go to the parent on
// `out`; it runs until the parent closes `until`.
[[noreturn]] void serveFake(int out, int until) {
  using ov::test::FakeReportingService;
  FakeReportingService fake;
  fake.numberLots(1);
  fake.script(FakeReportingService::kPackageKey, {{200, {}, R"({"chavePacote":"BENCH"})"}});
  fake.script(FakeReportingService::kFinish, {{200, {}, R"({"codigoRegistroInformacao":"BENCH","restricoesCONs":[]})"}});
  ov::Json settings = ov::Json::object();
  for (const auto& [k, v] : fake.settings()) settings[k] = v;
  const std::string text = settings.dump() + "\n";
  if (::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(1);
  ::close(out);
  char c;
  while (::read(until, &c, 1) > 0) {
  }
  ::_exit(0);
}

struct Stage {
  std::string name;
  Clock::time_point start;
  double seconds = 0;
  int lots = 0;
  std::string last;  // the last progress hint: rows sent of the total
};

}  // namespace

int main(int argc, char** argv) {
  // The fake first, before this process starts a thread of its own.
  int settingsPipe[2], lifePipe[2];
  if (::pipe(settingsPipe) != 0 || ::pipe(lifePipe) != 0) return 1;
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child == 0) {
    ::close(settingsPipe[0]);
    ::close(lifePipe[1]);
    serveFake(settingsPipe[1], lifePipe[0]);
  }
  ::close(settingsPipe[1]);
  ::close(lifePipe[0]);
  std::string text;
  char buf[512];
  for (ssize_t n; text.find('\n') == std::string::npos && (n = ::read(settingsPipe[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  const ov::Json settings = ov::Json::parse(text, nullptr, false);
  if (!settings.is_object()) return 1;
  for (const auto& [k, v] : settings.items()) {
    std::string name = "OV_";
    for (char c : k) name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    ::setenv(name.c_str(), v.get<std::string>().c_str(), 1);
  }

  using namespace ov;
  bench::SubmissionBench b(argc, argv, "envio_bench");
  ServerConfig().Ambiente = 0;
  b.conn->ExecuteSql(
      "UPDATE OR INSERT INTO ESFINGE_CONFIG (COD_UG, NOME, TOKEN_HOMOLOGACAO, TOKEN_PRODUCAO, AMBIENTE) "
      "VALUES (101, 'Bench', 'TH', 'TP', 0) MATCHING (COD_UG)");
  TRequestContent req = b.request;
  req.Fparams["codigoug"] = "101";

  std::vector<Stage> stages;
  std::string last;
  submission::setProgressSender([&](const std::string& AMessage, const TRequestContent&, bool) {
    const Json m = Json::parse(AMessage, nullptr, false);
    if (!m.is_object() || !m.contains("message")) return;
    last = m.value("type", "") + ": " + m["message"].get<std::string>();
    const std::string message = m["message"].get<std::string>();
    const auto now = Clock::now();
    if (message.rfind("Selecionando", 0) == 0 || message.rfind("Atualizando", 0) == 0) {
      if (!stages.empty() && stages.back().seconds == 0)
        stages.back().seconds = std::chrono::duration<double>(now - stages.back().start).count();
      if (message.rfind("Selecionando", 0) == 0) stages.push_back(Stage{message, now});
    } else if (message.rfind("Enviando", 0) == 0 && !stages.empty()) {
      ++stages.back().lots;
      stages.back().last = message;
    }
  });

  const double before = residentMb("VmRSS:");
  const auto t0 = Clock::now();
  submission::executarEnvio(req);
  const auto t1 = Clock::now();
  const double total = std::chrono::duration<double>(t1 - t0).count();
  const double peak = residentMb("VmHWM:");
  if (!stages.empty() && stages.back().seconds == 0)
    stages.back().seconds = std::chrono::duration<double>(t1 - stages.back().start).count();

  std::printf("%-62s %5s %9s  %s\n", "stage", "lots", "seconds", "last hint");
  for (const Stage& s : stages)
    std::printf("%-62s %5d %9.2f  %s\n", s.name.c_str(), s.lots, s.seconds, s.last.c_str());
  std::printf("whole run %.1f s; ended with \"%s\"\n", total, last.c_str());
  std::printf("resident memory before the run %.1f MB, peak %.1f MB\n", before, peak);

  ::close(lifePipe[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return last.rfind("finish:", 0) == 0 ? 0 : 1;
}
