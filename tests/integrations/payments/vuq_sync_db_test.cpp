// A synchronisation pass over PESSOAS in a fresh embedded database: what the
// provider reads, and what reaches a fake people registry and is counted.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "integrations/payments/people-registry/vorla_vuq_provider.h"
#include "integrations/payments/people-registry/vuq_sync.h"
#include "integrations/payments/people-registry/vuq_sync_provider.h"
#include "tests/integrations/payments/people_registry_home.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_people_registry.h"
#include "tests/support/firebird_test_db.h"

namespace ov::payments {
namespace {

// Sincronizar takes the complete header value, "Bearer " included; the tests expect it unchanged
// in Authorization.
const std::string kToken = "Bearer tok.en.x";

// Each test gets its own database with six rows and a provider in the shared registry. Since that
// registry outlives the fixture object, TearDown() has to empty it again.
class VuqSyncDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before newConnection(), so that the connection opens on the fresh database.
    test::useFreshEmbeddedDatabase();
    conn = TLibFunctionsDatabase::newConnection();
    // Row 1 fills the columns and has blanks to trim. Row 2 is barred, with NUMERO 0. Row 3 has
    // bad check digits and a blank STATUS. Row 6 has digits only and a trade name but no legal
    // name. Rows 4 and 5 fall below the 11 characters the selection asks for, so a full read gives
    // 1, 2, 3 and 6.
    for (const char* sql : {
             "INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME, NOME_FANTASIA, RUA, NUMERO, COMPLEMENTO, BAIRRO, CIDADE, "
             "ESTADO, CEP, EMAIL, TELEFONE, IE, STATUS, DATA_CADASTRO, DATA_CAD_ALTERACAO) VALUES (1, "
             "' 11.222.333/0001-81 ', ' Comércio Vale ', 'Vale', 'Av. Brasil', 1200, 'Sala 3', 'Centro', "
             "'São Vicente', 'ms', '79000-100', 'c@example.org', '(67) 3321-4455', '28.345', 'a', '2023-05-02', "
             "'2025-01-10 08:00:00')",
             "INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME, NUMERO, STATUS, DATA_CADASTRO) "
             "VALUES (2, '529.982.247-25', 'Maria', 0, 'I', '2024-02-10')",
             "INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME, STATUS, DATA_CADASTRO) "
             "VALUES (3, '123.456.789-00', 'Errado', '  ', '2025-02-01')",
             // Too short to be a document: never selected.
             "INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME) VALUES (4, '123.456', 'Curto')",
             "INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME) VALUES (5, NULL, 'Sem documento')",
             "INSERT INTO PESSOAS (CODIGO, CNPJ_CPF, NOME_FANTASIA) VALUES (6, '04252011000110', 'Oficina')",
         })
      conn->ExecuteSql(sql);
    // TVuqSync::Sincronizar is not handed a provider; it depends on the one registered here.
    TVuqSyncRegistry::Registrar(std::make_shared<TVorlaVuqProvider>());
  }
  void TearDown() override {
    conn.reset();
    TVuqSyncRegistry::Liberar();
  }

  // Calls the provider directly, without the registry, so these tests see the rows before any
  // validation or sending. lidos optionally receives the count that Coletar returns beside the
  // list.
  std::vector<TVuqPessoa> coletar(const TVuqFiltro& filtro, int32_t* lidos = nullptr) {
    std::vector<TVuqPessoa> pessoas;
    const int32_t n = TVorlaVuqProvider().Coletar(*conn, filtro, pessoas);
    if (lidos) *lidos = n;
    return pessoas;
  }
  // OrigemCodigo carries PESSOAS.CODIGO, so a list of codes shows both which rows were selected
  // and in what order.
  static std::vector<int32_t> codigos(const std::vector<TVuqPessoa>& pessoas) {
    std::vector<int32_t> c;
    for (const auto& p : pessoas) c.push_back(p.OrigemCodigo);
    return c;
  }

  IConnectionPtr conn;
};

TEST_F(VuqSyncDb, ProviderReadsEachColumnTrimmed) {
  int32_t lidos = 0;
  const auto pessoas = coletar(TVuqFiltro{}, &lidos);
  EXPECT_EQ(lidos, 4);
  // An assertion rather than an expectation, because the checks below index into the list.
  ASSERT_EQ(codigos(pessoas), (std::vector<int32_t>{1, 2, 3, 6}));

  const TVuqPessoa& a = pessoas[0];
  // The provider trims the outer blanks but keeps the punctuation, and the state below stays lower
  // case. Normalising is left to the payload.
  EXPECT_EQ(a.Documento, "11.222.333/0001-81");
  EXPECT_EQ(a.RazaoSocial, "Comércio Vale");
  EXPECT_EQ(a.NomeFantasia, "Vale");
  EXPECT_EQ(a.Logradouro, "Av. Brasil");
  EXPECT_EQ(a.Numero, "1200");
  EXPECT_EQ(a.Complemento, "Sala 3");
  EXPECT_EQ(a.Bairro, "Centro");
  EXPECT_EQ(a.Municipio, "São Vicente");
  EXPECT_EQ(a.UF, "ms");
  EXPECT_EQ(a.CEP, "79000-100");
  EXPECT_EQ(a.Email, "c@example.org");
  EXPECT_EQ(a.Telefone1, "(67) 3321-4455");
  EXPECT_EQ(a.InscricaoEstadual, "28.345");
  EXPECT_EQ(a.OrigemSistema, 4);
  // The selection has no column for this code, so it stays 0, a value the payload leaves out.
  EXPECT_EQ(a.CodigoMunicipioIbge, 0);
  EXPECT_TRUE(a.Telefone2.empty());
  EXPECT_TRUE(a.OrigemGuid.empty());
  EXPECT_EQ(a.DataNascimento.value, 0.0);

  // STATUS: 'a' active, 'I' barred, blank or NULL unknown; NUMERO 0 is none.
  EXPECT_TRUE(a.TemInabilitado);
  EXPECT_FALSE(a.Inabilitado);
  EXPECT_TRUE(pessoas[1].TemInabilitado);
  EXPECT_TRUE(pessoas[1].Inabilitado);
  EXPECT_EQ(pessoas[1].Numero, "");
  // Inabilitado has a meaning only when TemInabilitado is true, so it is not checked for these two
  // people.
  EXPECT_FALSE(pessoas[2].TemInabilitado);
  EXPECT_FALSE(pessoas[3].TemInabilitado);
}

TEST_F(VuqSyncDb, FiltersSelectTheRightRows) {
  struct Case {
    std::string name;
    TVuqFiltro filtro;
    std::vector<int32_t> codigos;
  };
  // A zero limit or offset and a default DateTime each mean that no such restriction applies.
  auto filtro = [](std::string doc, DateTime desde, int32_t limite, int32_t offset) {
    TVuqFiltro f;
    f.Documento = std::move(doc);
    f.DesdeData = desde;
    f.Limite = limite;
    f.Offset = offset;
    return f;
  };
  // The pages cut the ordered list 1, 2, 3, 6: skipping one and taking two gives 2 and 3, and
  // skipping three leaves 6. For the date, row 1 was created in 2023 but changed in January 2025,
  // and row 3 was created in February 2025. Row 2 dates from February 2024, and row 6 was given no
  // date.
  const std::vector<Case> cases = {
      {"a page", filtro("", DateTime(), 2, 1), {2, 3}},
      {"the last page", filtro("", DateTime(), 10, 3), {6}},
      {"a document typed with punctuation", filtro("52998224725", DateTime(), 0, 0), {2}},
      {"a document asked with punctuation", filtro("11.222.333/0001-81", DateTime(), 0, 0), {1}},
      // Created or changed since 31 December 2024.
      {"since a day", filtro("", encodeDateTime(2024, 12, 31), 0, 0), {1, 3}},
      {"SQL in the document", filtro("1' OR '1'='1", DateTime(), 0, 0), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(codigos(coletar(c.filtro)), c.codigos) << c.name;
}

TEST_F(VuqSyncDb, PassSendsValidPeopleAndCountsTheRest) {
  test::FakePeopleRegistry registry;
  // Makes row 2 an existing supplier, so that its POST is followed by a PATCH.
  registry.know("52998224725");
  // Points the configuration at the fake. It has to be in place before the pass starts and stay
  // alive until it ends.
  test::PeopleRegistryHome home({{"vuqUrl", registry.baseUrl()}});

  TVuqSyncResultado r = TVuqSync::Sincronizar(*conn, TVuqFiltro{}, kToken);
  // 4 read = 3 sent + 1 ignored. The POST and PATCH for row 2 count as one person sent.
  EXPECT_EQ(r.ToJson(), Json::parse(R"({"lidos":4,"enviados":3,"ignorados":1,"falhas":0,"consistente":true,
      "ocorrencias_truncadas":0,"ocorrencias":["123.456.789-00 | INVALID_DOCUMENT | recusado antes de enviar"]})"));

  std::vector<std::string> seen;
  for (const auto& req : registry.peer.requests()) {
    seen.push_back(req.method + " " + req.target);
    EXPECT_EQ(req.header("Authorization"), kToken);
  }
  // Requests follow the order of CODIGO: row 1, row 2 twice, then row 6. Row 3 leaves no trace
  // because it is refused before sending.
  EXPECT_EQ(seen, (std::vector<std::string>{"POST /api/v1/fornecedores", "POST /api/v1/fornecedores",
                                            "PATCH /api/v1/fornecedores/52998224725", "POST /api/v1/fornecedores"}));
  const Json first = registry.peer.requests()[0].json();
  EXPECT_EQ(first["document"], "11222333000181");
  EXPECT_EQ(first["uf"], "MS");
  EXPECT_EQ(first["ombrial"], Json::parse(R"({"cdfornecedor":1,"sistema":4,"inscricao_estadual":"28.345",
      "inabilitado":false})"));
}

TEST_F(VuqSyncDb, ServiceRefusalsAreFailuresWithTheirCode) {
  test::FakePeer peer(test::contracts::peopleRegistry());
  // Gives each valid row a different kind of failure: an error in the service's own JSON form for
  // row 1, a plain-text 500 for row 2, and a dropped connection for row 6. The pass has to carry
  // on after each of them.
  peer.on("POST /api/v1/fornecedores", [](const test::RecordedRequest& req) {
    const std::string doc = req.json()["document"];
    if (doc == "11222333000181") return test::serviceError(422, "VALIDATION_ERROR", "cep invalido");
    if (doc == "52998224725") return test::PeerReply{500, {{"Content-Type", "text/plain"}}, "falhou"};
    return test::PeerReply{200, {}, "", {}, true};  // the connection drops
  });
  test::PeopleRegistryHome home({{"vuqUrl", peer.baseUrl()}});

  TVuqSyncResultado r = TVuqSync::Sincronizar(*conn, TVuqFiltro{}, kToken);
  EXPECT_EQ(r.Lidos, 4);
  EXPECT_EQ(r.Enviados, 0);
  EXPECT_EQ(r.Ignorados, 1);
  EXPECT_EQ(r.Falhas, 3);
  EXPECT_TRUE(r.Consistente());
  // Three failures and one ignored person, in row order; index 2 is row 3, refused locally.
  ASSERT_EQ(r.Ocorrencias.size(), 4u);
  EXPECT_EQ(r.Ocorrencias[0], "11.222.333/0001-81 | VALIDATION_ERROR | cep invalido");
  // The answer carries no JSON to take a code from, so the code is built from the HTTP status and
  // the message stays empty.
  EXPECT_EQ(r.Ocorrencias[1], "529.982.247-25 | HTTP_500 | ");
  // rfind with position 0 tests for a prefix. The text after it describes the transport error, so
  // it is not fixed here.
  EXPECT_EQ(r.Ocorrencias[3].rfind("04252011000110 | TRANSPORT_ERROR | ", 0), 0u) << r.Ocorrencias[3];
}

TEST_F(VuqSyncDb, WithoutProviderNothingIsRead) {
  test::FakePeopleRegistry registry;
  test::PeopleRegistryHome home({{"vuqUrl", registry.baseUrl()}});
  // Undoes the registration made in SetUp(). TearDown() calls it again, so it must also accept an
  // empty registry.
  TVuqSyncRegistry::Liberar();
  EXPECT_FALSE(TVuqSyncRegistry::Disponivel());

  const TVuqSyncResultado r = TVuqSync::Sincronizar(*conn, TVuqFiltro{}, kToken);
  // A missing provider shows up only as an occurrence. No counter moves, so the result is still
  // consistent, and the line starts with " | " because there is no document to name.
  EXPECT_EQ(r.ToJson(), Json::parse(R"({"lidos":0,"enviados":0,"ignorados":0,"falhas":0,"consistente":true,
      "ocorrencias_truncadas":0,
      "ocorrencias":[" | NO_PROVIDER | Este servidor nao implementou coleta de pessoas para o VUQ"]})"));
  EXPECT_EQ(registry.peer.requestCount(), 0u);
}

}  // namespace
}  // namespace ov::payments
