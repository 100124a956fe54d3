// The list route writes its answer as the rows are read: the same bytes as
// the envelope of the whole list, projected as the post-processor would, in
// memory and over HTTP (where a large answer goes in chunks).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "api/tax-registry/kov_ola_parcelas.h"
#include "api/tax-registry/kov_prefeitura.h"
#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/database/field_types.h"
#include "foundation/process/server_config.h"
#include "platform/core/json_limits.h"
#include "platform/web/http_server.h"
#include "platform/web/middlewares.h"
#include "platform/web/zlib_codec.h"
#include "server/horse.h"
#include "server/request_log.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/http_call.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using Pairs = std::vector<std::pair<std::string, std::string>>;

web::Request makeRequest(const std::string& path, const Pairs& query, const Pairs& headers) {
  web::Request req;
  req.method = "GET";
  req.path = path;
  req.target = path;
  for (auto& [k, v] : query) req.query.add(k, v);
  for (auto& [k, v] : headers) req.headers.add(k, v);
  return req;
}

std::string target(const std::string& path, const Pairs& query) {
  std::string t = path;
  char sep = '?';
  for (auto& [k, v] : query) {
    t += sep;
    sep = '&';
    for (const std::string* s : {&k, &v}) {
      for (unsigned char c : *s) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        t += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
      }
      if (s == &k) t += '=';
    }
  }
  return t;
}

// The answer as the whole list, its envelope and the post-processor's
// projection made it.
template <class Controller>
std::string wholeListAnswer(const std::string& path, const Pairs& query, const Pairs& headers) {
  web::Request req = makeRequest(path, query, headers);
  auto rows = Controller::instance().list(RequestRef(req), nullptr);
  std::string text = TReturnDefault::getReturn(RequestRef(req), true, rows.get())
                         .dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto columns = ResponseProjection::RequestedColumns(req);
  if (!columns.empty()) {
    Json answer = parseJsonLimited(text);
    if (!answer.is_discarded() && ResponseProjection::Project(answer, columns))
      text = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return text;
}

class ListAnswerDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home = fs::temp_directory_path() / ("ov_list_answer_db_" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("OMBRIAL_HOME", home.c_str(), 1);
    static std::once_flag once;
    std::call_once(once, [] {
      // As the server's chain compresses the answers that go whole.
      Horse().use(web::compressionMiddleware(1024));
      TKovPrefeituraControllerClass::Registry();
      TKovOlaParcelasControllerClass::Registry();
    });
  }
  static void TearDownTestSuite() { fs::remove_all(home); }

  void SetUp() override {
    ServerConfig().DatabaseLocation = test::freshEmbeddedDatabase();
    ServerConfig().FirebirdVersion = 3;
    ServerConfig().UsePool = true;
    web::ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    server = std::make_unique<web::HttpServer>(Horse(), o);
    server->start();
  }
  void TearDown() override {
    server->stop();
    ServerConfig().PendingUpdateTime = 0;
    TFieldTypes::Replace({});
    TPoolManager::finalize();
  }

  static void run(const std::string& sql) { TLibFunctionsDatabase::newConnection()->ExecuteSql(sql); }

  // The route's answer, in memory and over HTTP (plain and gzip), against
  // the whole list's.
  template <class Controller>
  void expectSameAnswer(const std::string& path, const Pairs& query, const Pairs& headers = {}) {
    const std::string expected = wholeListAnswer<Controller>(path, query, headers);
    SCOPED_TRACE(target(path, query) + " " + expected.substr(0, 200));
    web::Request req = makeRequest(path, query, headers);
    web::Response res;
    Horse().dispatch(req, res);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, expected);

    const auto plain = test::httpCall(server->port(), "GET", target(path, query), headers);
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.body, expected);
    Pairs gzip = headers;
    gzip.emplace_back("Accept-Encoding", "gzip");
    const auto packed = test::httpCall(server->port(), "GET", target(path, query), gzip);
    EXPECT_EQ(packed.status, 200);
    if (expected.size() <= 1024) {
      EXPECT_EQ(packed.body, expected);
      return;
    }
    EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
    EXPECT_EQ(web::zDecompress(packed.body, web::ZFormat::Gzip, 1u << 30), expected);
  }

  static inline fs::path home;
  std::unique_ptr<web::HttpServer> server;
};

const std::string kPrefeitura = "/api/v2/ombrial/vorla/kov_prefeitura/";
const std::string kParcelas = "/api/v2/ombrial/vorla/kov_ola_parcelas/";

TEST_F(ListAnswerDb, EveryFormOfTheListIsTheWholeListsAnswer) {
  // Texts the JSON escapes, the NULL sentinel in each form, secrets set and
  // empty, missing dates and numbers, Latin-1 letters; then enough plain
  // rows to pass the size past which an answer goes in chunks.
  run("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_RUA, PRE_NUMERO, PRE_SLOGAN, PRE_BAIRRO, "
      "CREDENCIAL_CLIENT_SECRET, JUCEMS_ACESSO_SENHA, DATAMOD) VALUES (1, 'São José \"aspas\" \\ barra' || "
      "ASCII_CHAR(9) || ASCII_CHAR(10) || ASCII_CHAR(1), '-987654321', -987654321, '  -987654321 ', 'ÿª°ÇÃ', "
      "'segredo', '', '2024-03-15')");
  run("INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_CODIGOPREDMS, DATAMOD) VALUES (2, 'Vila', NULL, NULL)");
  run("EXECUTE BLOCK AS DECLARE I INTEGER = 3; BEGIN WHILE (I <= 2500) DO BEGIN "
      "INSERT INTO KOV_PREFEITURA (PRE_CODIGO, PRE_NOME, PRE_RUA, PRE_NUMERO, PRE_BAIRRO, PRE_CIDADE, PRE_ESTADO, "
      "PRE_CEP, PRE_CNPJ, PRE_EMAIL, PRE_TELEFONE, PRE_CMUNICIPIO, PRE_SLOGAN, CREDENCIAL_CLIENT_ID, DATAMOD) "
      "VALUES (:I, IIF(MOD(:I, 2) = 1, 'Distrito ', 'Vila ') || :I, 'Rua das Acácias', :I, 'Centro', "
      "'São Vicente do Vale', 'MS', '79000-000', '00.000.000/0001-91', 'contato@example.org', '(67) 3000-0000', "
      "'5000000', 'Trabalho e progresso para todos os moradores do município', 'cliente-' || :I, "
      "DATEADD(:I DAY TO DATE '2020-01-01')); I = I + 1; END END");
  run("INSERT INTO KOV_OLA_PARCELAS (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLP_VALOR, OLP_TAXA, OLP_JURO, "
      "OLP_MULTA, OLP_INDICE, OLP_DTVENCIMENTO, OLP_CODIGODEBARRAS) VALUES (1, 1, 2024, 1, 1234.50, 100.00, 0.10, "
      "-987654321.00, 1e20, '2024-05-10', '8169000000')");
  run("INSERT INTO KOV_OLA_PARCELAS (OLP_NUMERO, CIP_CODIGO, CIP_ANO, OLA_CODIGO, OLP_INDICE) "
      "VALUES (2, 1, 2024, 1, 0.30000000000000004)");

  const Pairs paged = {{"WQ-Paginate", "true"}, {"offset", "7"}, {"page", "2"}};
  const struct {
    Pairs query;
    Pairs headers;
  } cases[] = {
      {{}, {}},
      {{{"orderBy", "preCodigo"}}, paged},
      {{}, {{"WQ-Paginate", "true"}, {"offset", "10"}, {"page", "400"}}},
      {{{"preNome", "EQUALS('ninguem')"}}, {}},
      {{{"preCodigo", "1-2"}}, {}},
      {{{"[r0]", "preCodigo"}, {"[r1]", "preNome"}}, {}},
      {{{"[r0]", "preNome"}, {"[r1]", "preCodigo"}, {"[r2]", "preNome"}, {"[r3]", "naoExiste"},
        {"[r4]", "credencialClientSecret"}, {"[r5]", "preNumero"}},
       {}},
      {{{"[r0]", "preNome.x"}, {"[r1]", "preCodigo"}, {"[r2]", "datamod[0]"}}, {}},
      {{{"[r1]", "preRua"}, {"[R2]", "preCodigo"}, {"orderBy", "preCodigo"}}, paged},
      {{{"[R0]", "preNome"}}, {}},
  };
  for (const auto& c : cases) expectSameAnswer<TKovPrefeituraControllerClass>(kPrefeitura, c.query, c.headers);

  // An update waits: the envelope says so, after "data", or before it once
  // projected.
  ServerConfig().PendingUpdateTime = 45000.5;
  expectSameAnswer<TKovPrefeituraControllerClass>(kPrefeitura, {});
  expectSameAnswer<TKovPrefeituraControllerClass>(kPrefeitura, {{"[r0]", "preCodigo"}});
  expectSameAnswer<TKovPrefeituraControllerClass>(kPrefeitura, {{"preNome", "EQUALS('ninguem')"}});
  ServerConfig().PendingUpdateTime = 0;

  expectSameAnswer<TKovOlaParcelasControllerClass>(kParcelas, {});
  expectSameAnswer<TKovOlaParcelasControllerClass>(kParcelas, {{"[r0]", "olpMulta"}, {"[r1]", "olpIndice"}});
}

}  // namespace
}  // namespace ov
