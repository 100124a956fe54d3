// PIX charges end to end: the real server over a fresh database, a fake bank
// (OAuth and PIX API), a fake message hub, audit gateway and log store. One
// server runs in production with four batch workers, the other in the bank's
// test environment (a recognised development machine) with one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/web/url_codec.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"
#include "tests/support/fake_pix_bank.h"
#include "tests/support/server_with_database.h"

namespace ov::test {
namespace {

const std::string kBase = "/api/v1/ombrial/vorla/pix-bb/";
const std::string kBasic = "Basic dGVzdGU6c2VncmVkbw==";

struct Site {
  FakePixBank bank{kBasic};
  FakePeer hub{contracts::messageHub()}, gateway{contracts::auditGateway()}, logStore{contracts::logStore()},
      central{contracts::centralServer()}, check{contracts::developmentCheck()};
  std::unique_ptr<ServerWithDatabase> server;

  std::unique_ptr<db::Attachment> attach() const { return server->attach(); }
  void exec(const std::string& sql) const { attach()->execute(sql); }
  int64_t count(const std::string& sql) const { return attach()->query(sql).at(0, 0).asInt64(); }
  HttpResult get(const std::string& route) const { return server->call("GET", kBase + route); }

  // An open property-tax instalment of taxpayer 1, due today.
  void instalment(int ano, int codigo, int parcela, const std::string& total = "1234.50") const {
    exec("UPDATE OR INSERT INTO KOV_IPTU (IPT_CODIGO, IPT_ANO, COB_CODIGO) VALUES (" + std::to_string(codigo) + ", " +
         std::to_string(ano) + ", 1) MATCHING (IPT_CODIGO, IPT_ANO)");
    exec("INSERT INTO KOV_IPTU_PARCELAS (IPT_CODIGO, IPT_ANO, IPA_NUMERO, IPA_DTVENCIMENTO, IPA_VTOTAL, "
         "IPA_CODIGODEBARRAS_S) VALUES (" +
         std::to_string(codigo) + ", " + std::to_string(ano) + ", " + std::to_string(parcela) +
         ", CURRENT_DATE, " + total + ", 'G" + std::to_string(codigo) + "-" + std::to_string(parcela) + "')");
  }

  // The charges (creates and replacements) the bank got for a guide.
  size_t charges(const std::string& guide) const {
    size_t n = 0;
    for (const char* method : {"POST", "PUT"})
      for (const auto& r : bank.calls(method, "/pix-bb/v1/arrecadacao-qrcodes")) {
        const Json j = Json::parse(r.body, nullptr, false);
        if (j.is_object() && j.value("codigoGuiaRecebimento", "") == guide) ++n;
      }
    return n;
  }

  // Log lines that hold `text`, in numbering order.
  std::vector<std::string> lines(const std::string& text) const {
    std::vector<std::pair<long, std::string>> found;
    for (const auto& r : logStore.requests()) {
      const Json j = Json::parse(r.body, nullptr, false);
      if (!j.is_object()) continue;
      const std::string content = j.value("CONTENT", "");
      if (content.find(text) == std::string::npos) continue;
      found.emplace_back(std::strtol(content.c_str() + 1, nullptr, 10), content);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
  }

  // Waits until the protocol row leaves status 0 (or the time runs out).
  int64_t finalStatus(const std::string& id, int seconds = 30) const {
    for (int i = 0; i < seconds * 10; ++i) {
      auto t = attach()->query("SELECT STATUS FROM TBL_PROTOCOLO_REQUISICOES WHERE ID = '" + id + "'");
      if (t.rowCount() == 1 && t.at(0, 0).asInt64() != 0) return t.at(0, 0).asInt64();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }
};

void start(Site& s, bool homologacao, const std::string& prefix, int workers,
           const std::map<std::string, std::string>& extra = {}) {
  ServerWithDatabaseOptions o;
  o.loginPrefix = prefix;
  o.settings = {{"MessageHubAddress", s.hub.baseUrl()},
                {"AuditGatewayAddress", s.gateway.baseUrl()},
                {"AuditGatewayTestAddress", s.gateway.baseUrl()},
                {"LogStoreAddress", s.logStore.baseUrl()},
                {"PixBatchWorkers", std::to_string(workers)}};
  o.settings.insert(extra.begin(), extra.end());
  if (homologacao) {
    static const std::filesystem::path marker = std::filesystem::temp_directory_path() / "ov-pix-e2e-WQ.INI";
    std::ofstream(marker) << "[WQ]\n";
    o.settings["DevelopmentMarkerFile"] = marker.string();
    o.settings["DevelopmentCheckAddress"] = s.check.baseUrl();
    o.settings["PixOAuthTestAddress"] = s.bank.oauthUrl();
    o.settings["PixApiTestAddress"] = s.bank.apiUrl();
    o.settings["PixTestBasicAuthorization"] = kBasic;
    o.settings["PixTestDevAppKey"] = "HK";
    o.settings["PixTestPixKey"] = "homologacao@example.org";
    o.options = {{"Ambiente", "1"}};
  } else {
    o.settings["PixOAuthAddress"] = s.bank.oauthUrl();
    o.settings["PixApiAddress"] = s.bank.apiUrl();
  }
  s.server = std::make_unique<ServerWithDatabase>(o);
  if (!s.server->createDatabase()) {
    s.server.reset();
    return;
  }
  s.exec("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF, COB_EMAIL) "
         "VALUES (1, 'Maria da Conceição', 1, '52998224725', 'maria@example.org')");
  s.exec("INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME, COB_PESSOA, JUR_CNPJ) "
         "VALUES (2, 'Padaria Pão Quente', 0, '11222333000181')");
  // Production credentials: the developer key K and the Basic value.
  s.exec("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, CREDENCIAL_DEV_APP_KEY, CREDENCIAL_BASIC_AUTHORIZATION) "
         "VALUES (1, 'Prefeitura', 'K', '" + kBasic + "')");
  for (int ano : {2022, 2023, 2024, 2025, 2026, 2027})
    s.exec("INSERT INTO KOV_CONTROLE_IPTU (CIP_ANO, API_NUMERO_CONVENIO, API_CHAVE_PIX) VALUES (" +
           std::to_string(ano) + ", 100101, 'pix@example.org')");
  s.server->startServer();
}

// Sites of each test's own: a server keeps its bank token, its log lines and
// the bank's charges from one call to the next.
class PixBBE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    prod = std::make_unique<Site>();
    // Sixty charges at once wait on a slow token below: the bound on calls
    // in flight to the bank (its own test follows) is lifted past them, and
    // those beyond the database's places wait for one as long as a busy
    // machine's first connections take.
    start(*prod, false, "pixprod", 4,
          {{"OutsideMaxCallsPerService", "62"}, {"OutsideMaxCalls", "62"}, {"DbPoolWaitSeconds", "60"}});
    if (!prod->server) GTEST_SKIP() << kNoServerReason;
    homolog = std::make_unique<Site>();
    homolog->check.on("POST /checkMaquina", PeerReply{200, {}, "{}"});
    start(*homolog, true, "pixhom", 1);
    for (Site* s : {prod.get(), homolog.get()})
      ASSERT_FALSE(s->server->token.empty()) << s->server->auth.body << s->server->process->output();
  }

  std::unique_ptr<Site> prod, homolog;
};

TEST_F(PixBBE2e, ProductionChargeTokenReuseRenewalAndReplacement) {
  Site& s = *prod;
  s.instalment(2025, 77, 1, "1234.5");
  s.gateway.clearRequests();

  auto a = s.get("qrcode/2025/1/0/77/1/5");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["status"], true);
  EXPECT_EQ(a.json()["data"]["codigoConciliacaoSolicitante"], "TX1");
  EXPECT_FALSE(a.json()["data"].contains("codigoBarras"));
  EXPECT_EQ(s.bank.tokenRequests(), 1);
  const auto lookups = s.bank.calls("GET", "/pix-bb/v1/arrecadacao-qrcodes");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_NE(lookups[0].query.find("codigoGuiaRecebimento=G77-1"), std::string::npos) << lookups[0].query;
  const auto posts = s.bank.calls("POST", "/pix-bb/v1/arrecadacao-qrcodes");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].query, "gw-dev-app-key=K");
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer T1");
  const Json body = posts[0].json();
  EXPECT_EQ(body["valorOriginalSolicitacao"], "1234.50");
  EXPECT_FALSE(body.contains("dataVencimentoSolicitacao"));
  EXPECT_FALSE(body.contains("codigoConciliacaoSolicitante"));
  EXPECT_EQ(body["codigoGuiaRecebimento"], "G77-1");

  auto row = s.attach()->query("SELECT PIX_IDCONCILIACAO, PIX_ESTADO_SOLICITACAO FROM KOV_IPTU_PARCELAS "
                               "WHERE IPT_CODIGO = 77 AND IPT_ANO = 2025 AND IPA_NUMERO = 1");
  EXPECT_EQ(row.at(0, 0).asText(), "TX1");
  EXPECT_EQ(row.at(0, 1).asText(), "ATIVA");
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM KOV_QRCODE_LOG WHERE CODIGO_IMPOSTO = 77 AND USUARIO = 5 AND "
                    "CODIGO_BARRAS = 'G77-1'"),
            1);
  ASSERT_TRUE(s.gateway.waitForRequests(1, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(s.gateway.requestCount(), 1u);
  const std::string audit = s.gateway.requests()[0].body;
  EXPECT_NE(audit.find("PIXBB"), std::string::npos);
  EXPECT_NE(audit.find("gw-dev-app-key=***"), std::string::npos) << audit;
  EXPECT_EQ(audit.find("gw-dev-app-key=K"), std::string::npos);
  EXPECT_EQ(audit.find("dGVzdGU6c2VncmVkbw"), std::string::npos);

  // The token is reused; the bank holds the charge, so it is replaced.
  auto b = s.get("qrcode/2025/1/0/77/1/5");
  ASSERT_EQ(b.status, 200) << b.body;
  EXPECT_EQ(s.bank.tokenRequests(), 1);
  const auto puts = s.bank.calls("PUT", "/pix-bb/v1/arrecadacao-qrcodes/TX1");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].query, "gw-dev-app-key=K");

  // A revoked token: one new one.
  s.bank.revoke("T1");
  auto c = s.get("qrcode/2025/1/0/77/1/5");
  ASSERT_EQ(c.status, 200) << c.body;
  EXPECT_EQ(s.bank.tokenRequests(), 2);

  // A bank that refuses every token: renewed once, then the bank's answer.
  s.bank.setRefuseAll(true);
  auto d = s.get("qrcode/2025/1/0/77/1/5");
  EXPECT_EQ(d.status, 403) << d.body;
  EXPECT_EQ(d.json()["status"], false);
  EXPECT_LE(s.bank.tokenRequests(), 5);

  // No secret in any log line.
  for (const auto& l : s.lines("TPixBB")) {
    EXPECT_EQ(l.find("dGVzdGU6c2VncmVkbw"), std::string::npos) << l;
    EXPECT_EQ(l.find("Bearer T"), std::string::npos) << l;
    EXPECT_EQ(l.find("gw-dev-app-key=K"), std::string::npos) << l;
  }
}

TEST_F(PixBBE2e, RefusalsStoreNothing) {
  Site& s = *prod;
  s.instalment(2025, 78, 1);
  auto baixar = s.get("baixar/2025/1/0/78/1");
  EXPECT_EQ(baixar.status, 403);
  EXPECT_EQ(baixar.json()["error"], "Não implementado") << baixar.body;
  for (const char* rota : {"qrcode/2025/1/0/1%20OR%201=1/1/0", "qrcode/2025/1/0/78/99999999999/0",
                           "qrcode/2025/um/0/78/1/0", "consultar/2025/1/0/78;/1"}) {
    auto r = s.get(rota);
    EXPECT_EQ(r.status, 403) << rota << ": " << r.body;
  }
  EXPECT_EQ(s.bank.peer.requestCount(), 0u) << "no bank call for refused route values";

  // Bank answers that are not a charge.
  for (const char* answer : {"<html>erro</html>", "{}", R"({"codigoConciliacaoSolicitante":"TXZ"})"}) {
    s.bank.setChargeAnswer(201, answer);
    auto r = s.get("qrcode/2025/1/0/78/1/0");
    EXPECT_EQ(r.status, 403) << answer << ": " << r.body;
  }
  s.bank.setChargeAnswer(0, "");
  s.bank.refuseGuide("G78-1");
  auto refused = s.get("qrcode/2025/1/0/78/1/0");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.json()["data"]["erros"][0]["mensagem"], "Guia recusada") << refused.body;
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM KOV_IPTU_PARCELAS WHERE IPT_CODIGO = 78 AND PIX_IDCONCILIACAO IS NOT NULL"),
            0);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM KOV_QRCODE_LOG WHERE CODIGO_IMPOSTO = 78"), 0);

  // A lookup the bank cannot answer reports the bank's message.
  auto consulta = s.get("consultar/2025/1/0/78/1");
  EXPECT_EQ(consulta.status, 403);
  EXPECT_EQ(consulta.json()["data"]["erros"][0]["mensagem"], "Guia não encontrada") << consulta.body;
  auto missing = s.get("qrcode/2025/1/0/999/1/0");
  EXPECT_EQ(missing.status, 403);
  EXPECT_EQ(missing.json()["error"], "Imposto não localizado no Banco de Dados.") << missing.body;
}

// The batch texts of one run, in the order the run sent them.
std::vector<std::string> runTexts(const Site& s, const std::vector<std::string>& markers) {
  std::vector<std::string> out;
  for (const auto& l : s.lines("[TPixBB.qrCodeAll]"))
    for (const auto& m : markers)
      if (l.find(m) != std::string::npos) {
        out.push_back(m);
        break;
      }
  return out;
}

TEST_F(PixBBE2e, BatchTextsInListOrderWithOneAndFourWorkers) {
  for (Site* s : {prod.get(), homolog.get()}) {
    for (int codigo : {80, 81, 82}) s->instalment(2024, codigo, 1);
    s->bank.refuseGuide("G81-1");
    s->bank.setDelay(std::chrono::milliseconds(30));
    auto a = s->get("qrcodeall/2024/1/0");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.json()["data"]["status"], 0);
    const std::string id = a.json()["data"]["id"];
    EXPECT_EQ(s->finalStatus(id), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::vector<std::string> esperado = {"Inicilização da rotina de geração de QrCodes.",
                                               "IPTU - Gerando Registro: 80 - parcela: 1",
                                               "Falha ao atualizar parcela do Registro: 81 - parcela: 1",
                                               "IPTU - Gerando Registro: 82 - parcela: 1",
                                               "Processo de geração de QrCode para IPTU finalizado."};
    EXPECT_EQ(runTexts(*s, esperado), esperado);
    // The hub got every step of the run's record for the requesting user.
    std::vector<std::string> hub;
    for (const auto& r : s->hub.requests()) {
      const Json j = Json::parse(r.body, nullptr, false);
      if (!j.is_object() || !j.contains("data") || !j["data"].is_object()) continue;
      const Json m = j["data"].value("message", Json());
      if (m.is_object() && m.value("data", Json()).is_object() && m["data"].value("id", "") == id)
        hub.push_back(m["data"].value("responseContent", ""));
    }
    for (const auto& t : esperado) EXPECT_NE(std::find(hub.begin(), hub.end(), t), hub.end()) << t;
    EXPECT_EQ(s->count("SELECT COUNT(*) FROM KOV_IPTU_PARCELAS WHERE IPT_ANO = 2024 AND PIX_QRCODE IS NOT NULL"), 2);
  }
}

TEST_F(PixBBE2e, BatchEdgesAndBoundedCalls) {
  Site& s = *prod;
  // A kind without a batch run is refused before any record is opened.
  const std::string protocolos = "SELECT COUNT(*) FROM TBL_PROTOCOLO_REQUISICOES";
  const int64_t antes = s.count(protocolos);
  for (const char* rota : {"qrcodeall/2025/-1/0", "qrcodeall/2024/3/0", "qrcodeall/2024/0/0"}) {
    auto r = s.get(rota);
    EXPECT_EQ(r.status, 400) << rota << ": " << r.body;
    EXPECT_EQ(r.json()["error"], "Geração de QrCodes em lote existe apenas para o imposto 1 (IPTU) e o 5 (Taxa de Lixo).")
        << r.body;
  }
  EXPECT_EQ(s.count(protocolos), antes);
  // An empty selection ends at 4.
  auto vazio = s.get("qrcodeall/2031/1/0");
  ASSERT_EQ(vazio.status, 200) << vazio.body;
  EXPECT_EQ(s.finalStatus(vazio.json()["data"]["id"]), 4);
  EXPECT_EQ(s.get("qrcodeall/2024/1/abc").status, 403);

  // Two runs at once never have more bank calls in flight than workers.
  for (int codigo = 100; codigo < 106; ++codigo) {
    s.instalment(2022, codigo, 1);
    s.instalment(2023, codigo, 1);
  }
  s.bank.setDelay(std::chrono::milliseconds(150));
  auto r1 = s.get("qrcodeall/2022/1/0");
  auto r2 = s.get("qrcodeall/2023/1/0");
  ASSERT_EQ(r1.status, 200);
  ASSERT_EQ(r2.status, 200);
  EXPECT_EQ(s.finalStatus(r1.json()["data"]["id"], 60), 2);
  EXPECT_EQ(s.finalStatus(r2.json()["data"]["id"], 60), 2);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM KOV_IPTU_PARCELAS WHERE IPT_ANO IN (2022, 2023) AND PIX_QRCODE IS NULL"), 0);
  EXPECT_LE(s.bank.mostInFlight(), 4);
  EXPECT_GE(s.bank.mostInFlight(), 2);
  EXPECT_EQ(s.count(protocolos + " WHERE STATUS = 0"), 0) << "every run ended its record";
}

TEST_F(PixBBE2e, OneBatchRunPerYearAndKindAtATime) {
  Site& s = *prod;
  for (int codigo : {140, 141, 142}) s.instalment(2027, codigo, 1);
  s.bank.setDelay(std::chrono::milliseconds(200));
  std::vector<HttpResult> r(5);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < r.size(); ++i) threads.emplace_back([&, i] { r[i] = s.get("qrcodeall/2027/1/0"); });
  for (auto& t : threads) t.join();
  std::string id;
  int recusados = 0;
  for (const auto& a : r) {
    if (a.status == 200) {
      EXPECT_TRUE(id.empty()) << "a second run was accepted";
      id = a.json()["data"]["id"];
    } else {
      EXPECT_EQ(a.status, 429) << a.body;
      EXPECT_EQ(a.json()["error"], "O processo de geração de QrCodes deste ano e imposto já está em andamento.");
      ++recusados;
    }
  }
  EXPECT_EQ(recusados, 4);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(s.finalStatus(id), 2);
  for (int codigo : {140, 141, 142}) EXPECT_EQ(s.charges("G" + std::to_string(codigo) + "-1"), 1u) << codigo;

  // Once it has ended, the next run of that year and kind is accepted.
  HttpResult seguinte;
  for (int i = 0; i < 50; ++i) {
    seguinte = s.get("qrcodeall/2027/1/0");
    if (seguinte.status != 429) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(seguinte.status, 200) << seguinte.body;
  EXPECT_EQ(s.finalStatus(seguinte.json()["data"]["id"]), 4) << "nothing left to charge";
}

TEST_F(PixBBE2e, ConcurrentChargesShareOneTokenAndOneCreatePerInstalment) {
  Site& s = *prod;
  const int codigos[] = {131, 132, 133};
  for (int codigo : codigos) s.instalment(2026, codigo, 1);
  // The cached token is refused and the new one is slow to come.
  s.bank.revokeIssued();
  s.bank.setTokenDelay(std::chrono::milliseconds(3000));
  std::vector<HttpResult> r(60);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < r.size(); ++i)
    threads.emplace_back([&, i] {
      r[i] = s.get("qrcode/2026/1/0/" + std::to_string(codigos[i % 3]) + "/1/" + std::to_string(i));
    });
  // While they wait for the bank, the database keeps serving other routes.
  for (int i = 0; i < 200 && s.bank.tokenRequests() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  for (int i = 0; i < 3; ++i) {
    auto outra = s.server->call("GET", "/api/v2/ombrial/vorla/kov_prefeitura/");
    EXPECT_EQ(outra.status, 200) << outra.body;
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(s.bank.tokenRequests(), 1);
  for (size_t i = 0; i < r.size(); ++i) {
    ASSERT_EQ(r[i].status, 200) << i << ": " << r[i].body;
    EXPECT_EQ(r[i].json()["data"]["codigoConciliacaoSolicitante"],
              r[i % 3].json()["data"]["codigoConciliacaoSolicitante"]);
  }
  for (int codigo : codigos) {
    EXPECT_EQ(s.charges("G" + std::to_string(codigo) + "-1"), 1u) << codigo;
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM KOV_IPTU_PARCELAS WHERE IPT_ANO = 2026 AND IPT_CODIGO = " +
                      std::to_string(codigo) + " AND PIX_QRCODE IS NOT NULL"),
              1);
  }
}

TEST_F(PixBBE2e, LookupBeforeAChargeSendsTheBodysGuideAndNeverStopsTheCharge) {
  Site& s = *prod;
  // The lookup asks for the guide the charge carries: one with characters
  // that travel escaped in a query, one that the body carries as null.
  const std::string guias[] = {"G 151/+&=%é", "-987654321"};
  for (int i = 0; i < 2; ++i) {
    s.bank.reset();
    const int codigo = 160 + i;
    s.instalment(2025, codigo, 1);
    s.exec("UPDATE KOV_IPTU_PARCELAS SET IPA_CODIGODEBARRAS_S = '" + guias[i] +
           "' WHERE IPT_CODIGO = " + std::to_string(codigo));
    s.bank.hold(guias[i], "TXH", "2025-01-02T03:04:05");
    // The null marker goes out as null, as every wire record writes it: the
    // bank refuses a charge without its guide.
    if (i == 1) expectBreach("the body lacks \"codigoGuiaRecebimento\"");
    auto a = s.get("qrcode/2025/1/0/" + std::to_string(codigo) + "/1/0");
    if (i == 0) ASSERT_EQ(a.status, 200) << a.body;
    else EXPECT_NE(a.status, 200) << a.body;
    const auto lookups = s.bank.calls("GET", "/pix-bb/v1/arrecadacao-qrcodes");
    auto cobrancas = s.bank.calls("PUT", "/pix-bb/v1/arrecadacao-qrcodes/TXH");
    for (auto& post : s.bank.calls("POST", "/pix-bb/v1/arrecadacao-qrcodes")) cobrancas.push_back(post);
    ASSERT_EQ(lookups.size(), 1u);
    ASSERT_EQ(cobrancas.size(), 1u);
    Json corpo = cobrancas[0].json();
    const Json& guia = corpo["codigoGuiaRecebimento"];
    web::QueryParams q;
    web::parseQuery(lookups[0].query, q);
    EXPECT_EQ(q.get("codigoGuiaRecebimento"), guia.is_string() ? guia.get<std::string>() : "") << guias[i];
    EXPECT_EQ(q.get("numeroConvenio"), std::to_string(corpo["numeroConvenio"].get<int64_t>()));
  }

  // A lookup the bank refuses in any way leaves the create standing.
  s.instalment(2025, 152, 1);
  for (int status : {401, 403, 500}) {
    s.bank.reset();
    s.bank.setLookupStatus(status);
    auto b = s.get("qrcode/2025/1/0/152/1/0");
    EXPECT_EQ(b.status, 200) << status << ": " << b.body;
    EXPECT_EQ(s.charges("G152-1"), 1u) << status;
    EXPECT_EQ(s.bank.calls("POST", "/pix-bb/v1/arrecadacao-qrcodes").size(), 1u) << status;
  }
}

TEST_F(PixBBE2e, RefusedChargeRenewsTheTokenAndIsSentOnceMore) {
  Site& s = *prod;
  s.instalment(2025, 153, 1);
  // One refusal: a new token and the same charge again, without a new lookup.
  s.bank.refuseCharges(1);
  auto a = s.get("qrcode/2025/1/0/153/1/0");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(s.charges("G153-1"), 2u);
  EXPECT_EQ(s.bank.calls("GET", "/pix-bb/v1/arrecadacao-qrcodes").size(), 1u);
  EXPECT_EQ(s.bank.tokenRequests(), 2) << "the first token and its renewal";

  // Refused every time: one renewal, then the bank's refusal, nothing stored.
  s.bank.reset();
  s.instalment(2025, 154, 1);
  s.bank.refuseCharges(100);
  auto b = s.get("qrcode/2025/1/0/154/1/0");
  EXPECT_EQ(b.status, 403) << b.body;
  EXPECT_EQ(b.json()["status"], false);
  EXPECT_EQ(s.charges("G154-1"), 2u);
  EXPECT_EQ(s.bank.tokenRequests(), 1);
  EXPECT_EQ(s.count("SELECT COUNT(*) FROM KOV_IPTU_PARCELAS WHERE IPT_CODIGO = 154 AND PIX_QRCODE IS NOT NULL"), 0);
}

TEST_F(PixBBE2e, ACreateWhoseAnswerIsLostIsLookedUpNeverSentAgain) {
  Site& s = *prod;
  const std::string base = "/pix-bb/v1/arrecadacao-qrcodes";
  auto sent = [&](const char* method, const std::string& path, const std::string& guide) {
    size_t n = 0;
    for (const auto& r : s.bank.calls(method, path))
      if (Json::parse(r.body, nullptr, false).value("codigoGuiaRecebimento", "") == guide) ++n;
    return n;
  };
  for (int codigo = 171; codigo <= 173; ++codigo) {
    s.bank.reset();
    s.instalment(2025, codigo, 1);
    const std::string guide = "G" + std::to_string(codigo) + "-1", route = "qrcode/2025/1/0/" + std::to_string(codigo) + "/1/0";
    // The bank acts on the create, read on the connection the lookup kept,
    // and closes it without answering.
    s.bank.dropCreates(1);
    auto a = s.get(route);
    EXPECT_EQ(a.status, 403) << a.body;
    EXPECT_EQ(Json::parse(a.body, nullptr, false).value("status", true), false) << a.body;
    EXPECT_EQ(sent("POST", base, guide), 1u) << "the create went out once";
    EXPECT_EQ(s.count("SELECT COUNT(*) FROM KOV_IPTU_PARCELAS WHERE IPT_ANO = 2025 AND IPT_CODIGO = " +
                      std::to_string(codigo) + " AND PIX_QRCODE IS NOT NULL"),
              0);

    // Asked again: the lookup finds the charge the bank made, which is
    // replaced rather than created twice.
    auto b = s.get(route);
    ASSERT_EQ(b.status, 200) << b.body;
    const std::string txid = b.json()["data"]["codigoConciliacaoSolicitante"];
    EXPECT_EQ(sent("POST", base, guide), 1u);
    EXPECT_EQ(sent("PUT", base + "/" + txid, guide), 1u) << txid;
    EXPECT_EQ(s.attach()
                  ->query("SELECT PIX_IDCONCILIACAO FROM KOV_IPTU_PARCELAS WHERE IPT_ANO = 2025 AND IPT_CODIGO = " +
                          std::to_string(codigo))
                  .at(0, 0)
                  .asText(),
              txid);
  }
}

// A bank that hangs: the charges past the bound on calls in flight to it get
// a 503 at once, and routes that need no bank keep their time meanwhile.
TEST(PixBBHangingBankE2e, ChargesPastTheBoundGet503AndOtherRoutesKeepTheirTime) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  Site s;
  start(s, false, "pixhang", 4);
  if (!s.server) GTEST_SKIP() << kNoServerReason;
  ASSERT_FALSE(s.server->token.empty()) << s.server->auth.body << s.server->process->output();
  for (int codigo = 181; codigo <= 188; ++codigo) s.instalment(2025, codigo, 1);
  // A process's first list sets up what later ones reuse and takes most of a
  // second on a busy machine: done before the rounds, which time the others.
  ASSERT_EQ(s.server->call("GET", "/api/v2/ombrial/vorla/kov_prefeitura/").status, 200);

  // More charges than the server has request threads (64), in two rounds.
  constexpr int kCharges = 80;
  for (int round = 0; round < 2; ++round) {
    s.bank.reset();
    s.bank.setHanging(true);
    std::vector<HttpResult> charges(kCharges);
    std::vector<Clock::duration> took(kCharges);
    std::vector<std::thread> clients;
    for (int i = 0; i < kCharges; ++i)
      clients.emplace_back([&, i] {
        const auto t0 = Clock::now();
        charges[i] = s.get("qrcode/2025/1/0/" + std::to_string(181 + i % 8) + "/1/" + std::to_string(i));
        took[i] = Clock::now() - t0;
      });
    // Let go of the bank after a while, whatever the routes below do.
    std::thread release([&] {
      std::this_thread::sleep_for(8s);
      s.bank.setHanging(false);
    });
    std::this_thread::sleep_for(300ms);
    // Meanwhile: the memory figures (no database), the login, a list.
    std::vector<std::pair<std::string, Clock::duration>> slow;
    const auto until = Clock::now() + 3s;
    while (Clock::now() < until) {
      for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
               {"GET", "/diag/memory"}, {"GET", "/api/v1/ombrial/authTemp"},
               {"GET", "/api/v2/ombrial/vorla/kov_prefeitura/"}}) {
        const auto t0 = Clock::now();
        const HttpResult r = target == "/diag/memory" ? s.server->process->call(method, target)
                                                      : s.server->call(method, target);
        const auto d = Clock::now() - t0;
        EXPECT_LT(r.status, 300) << target << ": " << r.body;
        if (d >= 1s) slow.emplace_back(target, d);
      }
      std::this_thread::sleep_for(100ms);
    }
    release.join();
    for (auto& c : clients) c.join();
    for (const auto& [target, d] : slow)
      ADD_FAILURE() << "round " << round << ": " << target << " took "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(d).count() << " ms";

    int refused = 0;
    for (int i = 0; i < kCharges; ++i) {
      const HttpResult& r = charges[i];
      if (r.status == 200) continue;
      ++refused;
      ASSERT_EQ(r.status, 503) << i << ": " << r.body;
      EXPECT_EQ(r.header("Retry-After"), "5");
      const Json j = Json::parse(r.body, nullptr, false);
      EXPECT_EQ(j.value("message", ""), "Um serviço externo não está respondendo a tempo. Tente novamente em instantes.")
          << r.body;
      EXPECT_NE(j.value("errorOriginal", "").find("16 chamadas"), std::string::npos) << r.body;
      EXPECT_LT(took[i], 3s) << i;
    }
    // The bound (16 by default) let that many wait on the bank; the rest
    // were turned away without a call.
    EXPECT_EQ(refused, kCharges - 16) << "round " << round;
    EXPECT_LE(s.bank.tokenRequests(), 1);
  }
  // All is well once the bank answers.
  EXPECT_EQ(s.get("qrcode/2025/1/0/181/1/0").status, 200);
}

TEST_F(PixBBE2e, StatusCheckLogsDocumentsThatDiffer) {
  Site& s = *prod;
  const std::string ano = "EXTRACT(YEAR FROM CURRENT_DATE)";
  s.exec("UPDATE OR INSERT INTO KOV_OUTROS (CIP_CODIGO, CIP_ANO, API_NUMERO_CONVENIO) VALUES (702, " + ano +
         ", 100105) MATCHING (CIP_CODIGO, CIP_ANO)");
  const struct {
    int ola, cob;
    const char* tx;
  } rows[] = {{1, 1, "TXP"}, {2, 2, "TXC"}, {3, 1, "TXM"}};
  for (const auto& r : rows) {
    s.exec("UPDATE OR INSERT INTO KOV_OUT_LANC (CIP_CODIGO, CIP_ANO, OLA_CODIGO, COB_CODIGO) VALUES (702, " + ano +
           ", " + std::to_string(r.ola) + ", " + std::to_string(r.cob) + ") MATCHING (CIP_CODIGO, CIP_ANO, OLA_CODIGO)");
    s.exec("UPDATE OR INSERT INTO KOV_OLA_PARCELAS (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLP_VTOTAL, "
           "PIX_IDCONCILIACAO) VALUES (1, 702, " + ano + ", " + std::to_string(r.ola) + ", 10, '" + r.tx +
           "') MATCHING (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO)");
  }
  s.bank.payer("TXP", "11144477735", "");
  s.bank.payer("TXC", "", "4252011000110");
  s.bank.payer("TXM", "52998224725", "");
  auto a = s.get("statusPix");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.json()["data"], "checando");
  for (int i = 0; i < 100 && s.lines("Fim").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto cpf = s.lines("CPF_BB:");
  ASSERT_EQ(cpf.size(), 1u);
  EXPECT_NE(cpf[0].find("CPF: 52998224725 CPF_BB: 11144477735 OLA_CODIGO: 1"), std::string::npos) << cpf[0];
  const auto cnpj = s.lines("CNPJDEVEDOR_BB:");
  ASSERT_EQ(cnpj.size(), 1u);
  EXPECT_NE(cnpj[0].find("CNPJDEVEDOR: 11222333000181 CNPJDEVEDOR_BB: 04252011000110 OLA_CODIGO: 2"),
            std::string::npos)
      << cnpj[0];
  bool arquivo = false;
  for (const auto& r : s.logStore.requests())
    if (r.body.find("CPF_BB") != std::string::npos) arquivo = r.body.find("bblog/outlog.txt") != std::string::npos;
  EXPECT_TRUE(arquivo);
  EXPECT_EQ(s.bank.calls("GET", "/pix-bb/v1/arrecadacao-qrcodes/").size(), 3u);
}

TEST_F(PixBBE2e, TestEnvironmentAlwaysPostsWithTheTestAccount) {
  Site& s = *homolog;
  s.instalment(2025, 90, 1);
  for (int i = 0; i < 2; ++i) {
    auto a = s.get("qrcode/2025/1/0/90/1/0");
    ASSERT_EQ(a.status, 200) << a.body;
  }
  EXPECT_EQ(s.bank.calls("GET", "/pix-bb/v1/arrecadacao-qrcodes").size(), 0u);
  const auto posts = s.bank.calls("POST", "/pix-bb/v1/arrecadacao-qrcodes");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].query, "gw-dev-app-key=HK");
  EXPECT_EQ(posts[0].json()["codigoSolicitacaoBancoCentralBrasil"], "homologacao@example.org");
  EXPECT_LE(s.bank.tokenRequests(), 1);
  EXPECT_EQ(s.bank.calls("POST", "/oauth/token").size() <= 1u, true);
}

}  // namespace
}  // namespace ov::test
