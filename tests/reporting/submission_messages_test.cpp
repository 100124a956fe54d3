// Progress messages, the reading of service failures, lot error texts, the
// lot records and the route-value check of the submission (no database).
#include <gtest/gtest.h>

#include "foundation/models/reflection.h"
#include "reporting/submission/dravunel_esfinge_controller.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "reporting/submission/records/lote_records.h"

namespace ov {
namespace {

using namespace submission;

// Replaces the installed progress sender with one that keeps each message parsed, next to its log
// flag, so sent_ and logged_ grow together in sending order.
class SubmissionMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    // setProgressSender hands back the sender it replaces, which TearDown needs. Json::parse
    // throws on malformed text, so a message that is not JSON never reaches sent_.
    previous_ = setProgressSender([this](const std::string& m, const TRequestContent&, bool log) {
      sent_.push_back(Json::parse(m));
      logged_.push_back(log);
    });
  }
  // The lambda holds this fixture's address, so it must be uninstalled before the fixture is
  // destroyed; a later message would otherwise write into dead vectors.
  void TearDown() override { setProgressSender(previous_); }

  std::vector<Json> sent_;
  std::vector<bool> logged_;
  TRequestContent req_;
  TProgressSender previous_;
};

TEST_F(SubmissionMessages, MessagesStayValidJsonWhateverTheText) {
  for (const std::string text : {"Carregando rubricas", "a \"quoted\" \\ text", "linha\nnova", ""}) {
    const std::string m = mensagem(kHint, text);
    const Json j = Json::parse(m);
    EXPECT_EQ(j, (Json{{"type", "hint"}, {"message", text}}));
  }
  EXPECT_EQ(mensagem(kHint, "Carregando rubricas"), R"({"type":"hint","message":"Carregando rubricas"})");
  // A text that is itself a JSON string goes in as its value.
  EXPECT_EQ(mensagemJsonTexto(kError, R"( "[TCE] falhou \"x\"" )"), mensagem(kError, "[TCE] falhou \"x\""));
  // An opening quote with no closing one is not a JSON string, so the text is kept as it stands
  // and its quote escaped.
  EXPECT_EQ(mensagemJsonTexto(kAbort, R"("aberto)"), mensagem(kAbort, "\"aberto"));
  EXPECT_EQ(mensagemFinish(Json{{"codigoRegistroInformacao", "R\"1"}}),
            R"({"type":"finish","message":"Envio finalizado.", "cons":{"codigoRegistroInformacao":"R\"1"}})");
  EXPECT_TRUE(Json::accept(mensagemFinish(Json::object())));

  hint(req_, "h");
  subHint(req_, "PROCESSADO");
  erro(req_, "e");
  abort(req_, "a");
  ASSERT_EQ(sent_.size(), 4u);
  EXPECT_EQ(sent_[1], (Json{{"type", "sub-hint"}, {"message", "PROCESSADO"}}));
  // Of these four senders only subHint passes false for the log flag.
  EXPECT_EQ(logged_, (std::vector<bool>{true, false, true, true}));
}

TEST_F(SubmissionMessages, ServiceFailuresBecomeErrorMessages) {
  const std::string deep = "{\"erro\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  struct Case {
    std::string failure;
    std::vector<std::string> errors;
    std::string abortText;
  } cases[] = {
      {"lock conflict on no wait transaction", {"[RETORNO TCE]: lock conflict on no wait transaction"}, ""},
      {R"(["a"])", {R"([RETORNO TCE]: ["a"])"}, ""},
      {R"({"erro":"E1","mensagenValidacaoCampos":[{"mensagem":"V1"},{"campo":"x"},{"mensagem":"V2"}],)"
       R"("mensagem":"[TCE] Pacote recusado"})",
       {"[RETORNO TCE]: E1", "[RETORNO TCE]: V1", "[RETORNO TCE]: V2", "[RETORNO TCE]: [TCE] Pacote recusado"},
       "[TCE] Pacote recusado"},
      {R"({"erros":[{"mensagem":"X1"}],"status":"ERRO"})", {"[RETORNO TCE]: X1"}, ""},
      // Nested past the reader's bound: taken as plain text, not a tree to write out again.
      {deep, {"[RETORNO TCE]: " + deep}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    // sent_ lasts for the whole test, so without this the texts of earlier cases would be compared
    // again.
    sent_.clear();
    // The return value is the answer's top-level mensagem, empty when there is none. The third
    // case sends E1, then V1 and V2 from the validation list, skipping the entry without a
    // mensagem, then the package text, which is also returned.
    EXPECT_EQ(trataRetornoTCE(req_, c.failure), c.abortText);
    std::vector<std::string> texts;
    for (const auto& m : sent_) {
      EXPECT_EQ(m["type"], "error");
      texts.push_back(m["message"]);
    }
    EXPECT_EQ(texts, c.errors);
  }
}

TEST(SubmissionLotErrors, TextNamesTheOffendingRecord) {
  auto parse = [](const std::string& json) {
    auto e = TLibRtti::CreateFromJson<TErrosModelClass>(json);
    return textoErroLote(*e);
  };
  EXPECT_EQ(parse(R"({"mensagem":"Documento inválido","objetoErro":{"numeroMatriculaContribuinte":42,)"
                  R"("nomeCompletoContribuinte":"ABC"}})"),
            "Documento inválido Contribuinte: 42-ABC");
  // A missing objetoErro and a null one both end in the same fixed text.
  EXPECT_EQ(parse(R"({"mensagem":"Falhou"})"), "Falhou Erro desconhecido");
  EXPECT_EQ(parse(R"({"mensagem":"Falhou","objetoErro":null})"), "Falhou Erro desconhecido");
  // With all parts filled the order is credit type, taxpayer, property, launch code, operation
  // code. No space follows the first semicolon, and the text is matched exactly.
  EXPECT_EQ(parse(R"({"mensagem":"M","objetoErro":{"detalhamentoTipoCredito":"IPTU","numeroMatriculaContribuinte":7,)"
                  R"("nomeCompletoContribuinte":"Ana","numeroMatriculaImovel":"01.5",)"
                  R"("codigoLancamentoCreditoTributario":"501","codigoSequencialOperacaoArrecadacao":"9001"}})"),
            "M detalhamentoTipoCredito: IPTU;Contribuinte: 7-Ana; matriculaImovel: 01.5;"
            " codigoLancamentoCreditoTributario: 501; codigoSequencialOperacaoArrecadacao: 9001");
  // The property part brings its own leading space, so with no taxpayer before it two spaces
  // follow M.
  EXPECT_EQ(parse(R"({"mensagem":"M","objetoErro":{"numeroMatriculaImovel":"01.5"}})"), "M  matriculaImovel: 01.5");
}

TEST(SubmissionLotRecords, PackageAndLotAnswersInWireOrder) {
  TFinalizarEnvioDTOModelClass p;
  p.FchavePacote = "K";
  p.FquantidadeCadastroContribuinte = 12;
  // The sentinel is written as null, while counts left unset are written as 0; the expected body
  // holds both.
  p.FquantidadeCertidaoDividaAtiva = kNullSentinel;
  const std::string body = TLibRtti::castObjectToJsonString(p, tcjJson);
  EXPECT_EQ(body,
            R"({"chavePacote":"K","quantidadeBaixaCreditosTributarios":0,"quantidadeCadastroContribuinte":12,)"
            R"("quantidadeCadastroImobiliario":0,"quantidadeCadastroPropriedadeImobiliaria":0,)"
            R"("quantidadeCertidaoDividaAtiva":null,"quantidadeCobrancaDividaAtiva":0,)"
            R"("quantidadeDiarioGeralArrecadacao":0,"quantidadeEstornoReceitaDiarioGeralArrecadacao":0,)"
            R"("quantidadeInicioPrazoPrescricional":0,"quantidadeLancamentoCreditosTributarios":0,)"
            R"("quantidadeRevisaoValorLancamentoCreditos":0,"quantidadeSituacaoCobrancaDividaAtiva":0})");

  auto lote = TLibRtti::CreateFromJson<TRetornoLoteParcialModelClass>(R"({"numeroLote":null,"situacao":"RECEBIDO"})");
  EXPECT_EQ(lote->FnumeroLote, 0);

  // The quoted totalRegistros comes back out as null, while the absent identificadorRemessa
  // becomes 0 and the absent dataEnvio an empty string.
  auto q = TLibRtti::CreateFromJson<TTConsultaLoteRetornoModelClass>(
      R"({"situacao":"PROCESSADO","numeroLote":7,"totalRegistros":"-987654321"})");
  EXPECT_FALSE(q->FretornoErros);
  EXPECT_EQ(TLibRtti::castObjectToJson(*q),
            Json::parse(R"({"dataEnvio":"","identificadorRemessa":0,"numeroLote":7,"retornoErros":null,)"
                        R"("situacao":"PROCESSADO","totalRegistros":null})"));
  // An empty erros list still creates the retornoErros object, unlike the absent key above.
  auto e = TLibRtti::CreateFromJson<TTConsultaLoteRetornoModelClass>(
      R"({"retornoErros":{"erros":[],"status":"ERRO"},"situacao":"COM_ERRO"})");
  ASSERT_TRUE(e->FretornoErros);
  EXPECT_TRUE(e->FretornoErros->FerrosArray.empty());
  EXPECT_EQ(e->FretornoErros->Fmensagem, "");
}

// Each refused row has one bad value, so the name in the message can be pinned. Absent values
// raise no error by themselves: the first row has no id and passes, the second has no lote.
TEST(SubmissionRouteValues, OnlyValidatedValuesPass) {
  // A lote of -7 is refused, while id may be negative and is held to 32 bits: 2147483647 passes,
  // 2147483648 and -2147483649 do not.
  struct Case {
    std::map<std::string, std::string> params;
    std::string error;  // empty: valid
  } cases[] = {
      {{{"ano", "2025"}, {"mes", "03"}, {"lote", "7"}}, ""},
      {{{"ano", "2025"}, {"mes", "3"}, {"id", "-1"}}, ""},
      {{{"ano", "2025"}, {"mes", "3"}, {"id", "2147483647"}}, ""},
      {{{"ano", "2025"}, {"mes", "03"}, {"lote", "7x"}}, "lote"},
      {{{"ano", "2025"}, {"mes", "03"}, {"lote", "-7"}}, "lote"},
      {{{"ano", "2025"}, {"mes", "03"}, {"lote", "99999999999"}}, "lote"},
      {{{"ano", "2025"}, {"mes", "13"}, {"lote", "7"}}, "mes"},
      {{{"ano", "20250"}, {"mes", "03"}, {"lote", "7"}}, "ano"},
      {{{"ano", "2025 OR 1=1"}, {"mes", "03"}, {"id", "1"}}, "ano"},
      {{{"ano", "2025"}, {"mes", "03"}, {"id", "abc"}}, "id"},
      {{{"ano", "2025"}, {"mes", "03"}, {"id", "2147483648"}}, "id"},
      {{{"ano", "2025"}, {"mes", "03"}, {"id", "-2147483649"}}, "id"},
      {{{"ano", "2025"}, {"mes", "03"}, {"id", ""}}, "id"},
  };
  for (const auto& c : cases) {
    web::Request r;
    r.params = c.params;
    if (c.error.empty()) {
      EXPECT_NO_THROW(validarRota(r));
      continue;
    }
    try {
      validarRota(r);
      // ADD_FAILURE records the failure without leaving the loop, so the remaining rows are still
      // checked.
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "Parâmetro inválido: " + c.error);
    }
  }
}

}  // namespace
}  // namespace ov
