// One PIX batch run ("qrcodeall") of N open property-tax instalments in
// production against the fake bank over TLS (a throw-away CA the server
// trusts through "CABundle") answering every call after a delay; the run is
// timed from the request until its protocol row reaches status 2. Prints
// instalments per second, the most bank calls in flight, the TLS connections
// the bank accepted and the server's peak resident memory. Needs the test
// Firebird server (bench/pix_batch_bench.sh starts one).
//   pix_batch_bench WORKERS [INSTALMENTS] [DELAY_MS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "tests/support/fake_peer.h"
#include "tests/support/fake_pix_bank.h"
#include "tests/support/server_with_database.h"
#include "tests/support/test_certs.h"

namespace {

// VmHWM (kB) of the process whose environment names this program folder.
long peakKb(const std::string& home) {
  const std::string needle = "OMBRIAL_HOME=" + home;
  DIR* d = opendir("/proc");
  long kb = -1;
  // When /proc can't be opened the loop body never runs and the result stays -1.
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string pid = e->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // An environment that can't be read gives an empty string, so that process is passed over
    // below.
    std::ifstream env("/proc/" + pid + "/environ", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(env)), {});
    // Entries in environ end in a NUL byte; matching it too keeps a folder such as /tmp/a from
    // matching a process whose folder is /tmp/ab.
    if (all.find(needle + '\0') == std::string::npos) continue;
    std::ifstream st("/proc/" + pid + "/status");
    // The number starts after the 6 characters of "VmHWM:"; atol skips the blanks before it and
    // stops at the unit.
    for (std::string line; std::getline(st, line);)
      if (line.rfind("VmHWM:", 0) == 0) kb = std::atol(line.c_str() + 6);
  }
  if (d) closedir(d);
  return kb;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ov::test;
  const int workers = argc > 1 ? std::atoi(argv[1]) : 4;
  const int n = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int delay = argc > 3 ? std::atoi(argv[3]) : 50;
  if (!testServer()) {
    std::cerr << "no test Firebird server (OV_TEST_FB_*)\n";
    return 1;
  }
  // The same credential goes to the fake bank and into the KOV_PREFEITURA row below, so the two
  // must stay equal.
  const std::string basic = "Basic dGVzdGU6c2VncmVkbw==";
  const TestCertificates certs = makeTestCertificates();
  FakePixBank bank(basic, PeerTls{certs.certificatePem, certs.privateKeyPem});
  // Removes the CA file on every return from main. Declared before the server object, it is
  // destroyed after it, so the path in "CABundle" outlasts the server object. The process id keeps
  // runs side by side from sharing a file.
  struct CaFile {
    std::string path = "/tmp/ov-pix-bench-ca-" + std::to_string(getpid()) + ".pem";
    ~CaFile() { std::remove(path.c_str()); }
  } ca;
  // The temporary stream closes at the end of this statement, so the certificate is fully written
  // before the server starts.
  std::ofstream(ca.path) << certs.caPem;
  FakePeer hub, gateway, logStore;
  ServerWithDatabaseOptions o;
  o.loginPrefix = "pixbench";
  o.settings = {{"MessageHubAddress", hub.baseUrl()},     {"AuditGatewayAddress", gateway.baseUrl()},
                {"LogStoreAddress", logStore.baseUrl()},  {"PixOAuthAddress", bank.oauthUrl()},
                {"PixApiAddress", bank.apiUrl()},         {"PixBatchWorkers", std::to_string(workers)},
                {"CABundle", ca.path}};
  ServerWithDatabase s(o);
  if (!s.createDatabase()) return 1;
  auto db = s.attach();
  db->execute("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) "
              "VALUES (1, 'Maria da Conceição', 1, '52998224725')");
  db->execute("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, CREDENCIAL_DEV_APP_KEY, "
              "CREDENCIAL_BASIC_AUTHORIZATION) VALUES (1, 'P', 'K', '" + basic + "')");
  db->execute("INSERT INTO KOV_CONTROLE_IPTU (CIP_ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) "
              "VALUES (2025, 100101, 'pix@example.org')");
  db->execute("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(n) +
              ") DO BEGIN "
              "INSERT INTO KOV_IPTU (IPT_CODIGO, IPT_ANO, COB_CODIGO) VALUES (:I, 2025, 1); "
              "INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_DTVENCIMENTO, IPA_VTOTAL, "
              "IPA_CODIGODEBARRAS_S) VALUES (:I, 2025, 1, CURRENT_DATE + 30, 100 + :I, 'G' || :I); "
              "I = I + 1; END END");
  db.reset();
  s.startServer();
  if (s.token.empty()) {
    std::cerr << s.auth.body << s.process->output();
    return 1;
  }
  // Set after the start, so the delay slows no bank call the server might make while starting.
  bank.setDelay(std::chrono::milliseconds(delay));

  const auto t0 = std::chrono::steady_clock::now();
  auto a = s.call("GET", "/api/v1/ombrial/vorla/pix-bb/qrcodeall/2025/1/0");
  if (a.status != 200) {
    std::cerr << a.body << "\n";
    return 1;
  }
  const std::string id = a.json()["data"]["id"];
  int64_t status = 0;
  // A protocol row not yet there counts as 0 and keeps the wait going; a status other than 0 ends
  // it, failures included. Looking every 50 ms can add about that much to the measured time.
  while (status == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t = s.attach()->query("SELECT STATUS FROM TBL_PROTOCOLO_REQUISICOES WHERE ID = '" + id + "'");
    status = t.rowCount() ? t.at(0, 0).asInt64() : 0;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Counted after the clock is read, so this query doesn't weigh on the rate.
  const int64_t charged =
      s.attach()->query("SELECT COUNT(*) FROM KOV_IPTU_PARCELAS WHERE PIX_QRCODE IS NOT NULL").at(0, 0).asInt64();
  // Read while the server still runs, as its /proc entry goes when the process ends.
  const long kb = peakKb(s.process->home());
  std::printf("workers %d: %d instalments (%lld charged) in %.1f s = %.1f instalments/s; most calls in flight %d; "
              "bank TLS connections %zu for %zu calls; server peak resident memory %.0f MB (status %lld)\n",
              workers, n, static_cast<long long>(charged), secs, n / secs, bank.mostInFlight(),
              bank.peer.connectionCount(), bank.peer.requestCount(), kb / 1024.0, static_cast<long long>(status));
  // A finished status alone isn't enough: each seeded instalment must also have its QR code, or
  // the run exits with 1.
  return status == 2 && charged == n ? 0 : 1;
}
