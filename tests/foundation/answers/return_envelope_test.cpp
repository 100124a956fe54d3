/*
 * Compares whole JSON envelopes from RD::getReturn, its relatives and RD::GetRetorno with expected
 * values. The plain form, error translation and outside answers run as parameter tables, so a new
 * case there is a new row. The array and object forms are single tests that pass a request, a
 * request copy or an empty RequestRef, because paging figures come from request headers. The
 * pending update time in ServerConfig() and the log store's environment variable belong to the
 * whole process, so a value left behind would reach later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>

#include "foundation/answers/return_envelope.h"
#include "foundation/process/server_config.h"
#include "foundation/requests/request_copy.h"
#include "platform/core/datetime.h"
#include "platform/web/request.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"

using namespace ov;
namespace RD = ov::TReturnDefault;

namespace {

Json J(const char* text) { return Json::parse(text); }

// A live request that asks for page 2 and already carries its totals.
web::Request pagedRequest() {
  web::Request r;
  r.method = "GET";
  r.path = "/api/v2/ombrial/vorla/kov_contribuintes";
  // Header values are text. The array form turns these into the numbers 5, 47 and 2, while the
  // object form passes them on as texts.
  r.headers.add("WQ-Paginate", "true");
  r.headers.add("page", "2");
  r.headers.add("total", "5");
  r.headers.add("totalReg", "47");
  return r;
}

// Sets the pending update time for one scope. The destructor writes 0, the value at which no
// updateVersion member appears, and not the earlier value, so two scopes must not be nested. It
// also runs when a fatal assertion leaves the test early.
struct PendingUpdate {
  explicit PendingUpdate(double v) { ServerConfig().PendingUpdateTime = v; }
  ~PendingUpdate() { ServerConfig().PendingUpdateTime = 0; }
};

// Shared by the plain-form and translation tables, so a change of wording is made once. The
// comparison is exact, accents and final full stop included.
const char* kFkInsert = "Esse registro não pode ser inserido porque não existem os registros dependentes.";
const char* kDuplicate = "Esse registro não pode ser salvo/alterado, pois existem duplicidades de chave.";

}  // namespace

// ---- plain form -------------------------------------------------------------

struct PlainCase {
  // Printed on failure and also turned into the test's name, so two names must still differ once
  // spaces have become underscores.
  const char* name;
  bool status;
  std::string data;
  std::string error;
  Json expected;
};

// The fixture holds no state; it exists to tie the case type to the test body.
class PlainForm : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainForm, Envelope) {
  const auto& c = GetParam();
  // Json equality on ordered objects also checks the member order.
  EXPECT_EQ(RD::getReturn(c.status, c.data, c.error), c.expected) << c.name;
}

// Two lines, as one error text. The second line, about the missing reference target, is what
// selects the insert message; errorOriginal must return both lines unchanged.
const std::string kFkText =
    "violation of FOREIGN KEY constraint \"FK_PARCELA\" on table \"KOV_OLA_PARCELAS\"\n"
    "Foreign key reference target does not exist";
// The message is the line between the exception's name and the "At procedure" line; both of those
// must vanish from message and error but stay in errorOriginal.
const std::string kProcText =
    "exception 1\nEXCEPT_MSG_ERRO\nCPF já cadastrado para outro contribuinte\nAt procedure 'SP_GRAVA_CONTRIB' line: 12, "
    "col: 5";

// Two blanks as data leave the data member out, while two blanks as error are kept as they are,
// without message or errorOriginal. An error that is a JSON object lends its message member to the
// envelope, yet error still holds the full text; the array "[1]" has none, so no message appears.
// In the sentinel row -987654321, its quoted form and -987654321.0 become null, but -9876543210
// and "Cod -987654321" stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainForm,
    ::testing::Values(
        PlainCase{"json array data", true, "[1,2]", "", J(R"({"status":true,"data":[1,2]})")},
        PlainCase{"sentence data", true, "Gravado com sucesso", "", J(R"({"status":true,"data":"Gravado com sucesso"})")},
        PlainCase{"blank data", true, "  ", "", J(R"({"status":true})")},
        PlainCase{"foreign key on insert", false, "", kFkText,
                  Json{{"status", false}, {"message", kFkInsert}, {"error", kFkInsert}, {"errorOriginal", kFkText}}},
        PlainCase{"stored procedure message", false, "", kProcText,
                  Json{{"status", false},
                       {"message", "CPF já cadastrado para outro contribuinte"},
                       {"error", "CPF já cadastrado para outro contribuinte"},
                       {"errorOriginal", kProcText}}},
        PlainCase{"data text translated", true, "violation of PRIMARY or UNIQUE KEY constraint \"PK\"", "",
                  Json{{"status", true}, {"data", kDuplicate}}},
        PlainCase{"blank error", false, "", "  ", J(R"({"status":false,"error":"  "})")},
        PlainCase{"json error with message", false, "", R"({"message":"Token expirado","code":7})",
                  J(R"({"status":false,"message":"Token expirado","error":"{\"message\":\"Token expirado\",\"code\":7}",
                        "errorOriginal":"{\"message\":\"Token expirado\",\"code\":7}"})")},
        PlainCase{"json error without message", false, "", "[1]",
                  J(R"({"status":false,"error":"[1]","errorOriginal":"[1]"})")},
        PlainCase{"failure with data", false, R"({"id":3})", "erro simples",
                  J(R"({"status":false,"message":"erro simples","error":"erro simples","errorOriginal":"erro simples",
                        "data":{"id":3}})")},
        // Only whole values are the NULL sentinel.
        PlainCase{"sentinel values", true,
                  R"({"a":-987654321,"b":"-987654321","c":"x-987654321y","d":-9876543210,"e":[-987654321, 5],
                      "f":"Cod -987654321","g":-987654321.0})",
                  "",
                  J(R"({"status":true,"data":{"a":null,"b":null,"c":"x-987654321y","d":-9876543210,"e":[null,5],
                        "f":"Cod -987654321","g":null}})")}),
    [](const auto& info) {
      std::string n = info.param.name;
      // GoogleTest accepts only letters, digits and underscores in parameter names, so "json array
      // data" becomes "json_array_data". The cast matters because isalnum is undefined for
      // negative char values, which bytes outside ASCII can have.
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// ---- error translation --------------------------------------------------------

struct TranslateCase {
  std::string in;
  std::string out;
};

// Maps one raw error text to the text a user reads, without any envelope around it.
class Translate : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(Translate, Table) { EXPECT_EQ(RD::TranslateDbError(GetParam().in), GetParam().out); }

// Several rows differ by a detail that decides the answer. A foreign key violation gives the
// insert message when the text also says the reference target does not exist, and the delete
// message otherwise. An exception text loses its name and its "At ..." tail, on one line or on
// several, and the lines left are joined by a space: "Linha um\nlinha dois" gives "Linha um linha
// dois". Text that no rule knows is trimmed and its \r\n and \r become \n.
INSTANTIATE_TEST_SUITE_P(
    Rows, Translate,
    ::testing::Values(
        TranslateCase{"Error writing data to the connection.\nsend_packet",
                      "Foi detectado um erro de conexão com o Banco de Dados, verifique as configurações de rede!"},
        TranslateCase{"Error reading data from the connection.",
                      "Foi detectado um erro de conexão com o Banco de Dados, verifique as configurações de rede!"},
        TranslateCase{"'1,5x' is not a valid floating point value", "Valor digitado inválido!"},
        TranslateCase{"'25:61' is not a valid time", "Hora Inválida!"},
        TranslateCase{"'31/02/2024' is not a valid date", "Data Inválida, para cancelar pressione ESC."},
        TranslateCase{"Field required. Use Escape key to abandon changes",
                      "Preencha corretamente ou pressione <ESC>!"},
        TranslateCase{"violation of PRIMARY or UNIQUE KEY constraint \"PK_X\"", kDuplicate},
        TranslateCase{"VIOLATION OF FOREIGN KEY constraint\nreference target does not exist", kFkInsert},
        TranslateCase{"violation of FOREIGN KEY constraint \"FK_X\" on table \"T\"",
                      "Esse registro não pode ser excluído porque existem outros registros dependentes."},
        TranslateCase{"Dynamic SQL Error\nSQL error code = -104\nToken unknown - line 1, column 8\nFROMM",
                      "Conteúdo desconhecido: 'FROMM'."},
        TranslateCase{"There is no default printer currently selected",
                      "Impressora selecionada não é valida ou não está Ativa!"},
        TranslateCase{"Falha catastrófica",
                      "Não foi possível realizar esta operação. Houve um erro na conexão com o Banco de Dados. Feche o "
                      "sistema e tente novamente. Se o problema persistir, contate o suporte técnico."},
        TranslateCase{"lock time-out on wait transaction",
                      "Para efetuar a restauração do Backup é necessário que todos os usuários saiam do sistema."},
        TranslateCase{"exception 2\nEXCESSAO_FIREBIRD\nParcela já paga\nAt trigger 'TG_X'", "Parcela já paga"},
        TranslateCase{"EXCEPTION E_SALDO - Saldo insuficiente AT PROCEDURE P", "Saldo insuficiente"},
        TranslateCase{"exception 1\nEXCEPT_MSG_ERRO\nLinha um\nlinha dois", "Linha um linha dois"},
        TranslateCase{"  outro erro\r\nsegunda linha\rterceira  ", "outro erro\nsegunda linha\nterceira"}));

// ---- array form -----------------------------------------------------------

TEST(ArrayForm, NoDataWithPagingGivesEmptyObjectThenNumbers) {
  auto req = pagedRequest();
  // A null pointer still yields an empty data object. Paging stands beside data and after it, in
  // the order total, totalReg, page.
  EXPECT_EQ(RD::getReturn(req, true, nullptr),
            J(R"({"status":true,"data":{},"paginacao":{"total":5,"totalReg":47,"page":2}})"));
}

TEST(ArrayForm, FailureCarriesTheErrorUntranslated) {
  // An empty RequestRef means no paging member. The error goes out as given, and unlike the plain
  // form there is no message or errorOriginal beside it.
  EXPECT_EQ(RD::getReturn(RequestRef{}, false, Json::array(), "violation of FOREIGN KEY"),
            J(R"({"status":false,"error":"violation of FOREIGN KEY","data":[]})"));
}

TEST(ArrayForm, ScalarPagingMemberIsDroppedFromTheCallersData) {
  Json data = J(R"({"rows":[1,-987654321],"paginacao":"x"})");
  // Passing a pointer lets the call change the caller's object: the scalar "paginacao" is removed
  // from data itself, while the null for the sentinel shows up only in the envelope.
  auto env = RD::getReturn(RequestRef{}, true, &data);
  EXPECT_EQ(data, J(R"({"rows":[1,-987654321]})"));  // the sentinel pass leaves the caller's value alone
  EXPECT_EQ(env, J(R"({"status":true,"data":{"rows":[1,null]}})"));

  // An object under the same name counts as the caller's own data and survives, so the removal
  // depends on the member's type and not just on its name.
  Json nested = J(R"({"paginacao":{"keep":true}})");
  EXPECT_EQ(RD::getReturn(RequestRef{}, true, std::move(nested))["data"], J(R"({"paginacao":{"keep":true}})"));
}

TEST(ArrayForm, RequestCopyPagesToo) {
  TRequestContent copy;
  copy.FPathInfo = "/x";
  // The switch is spelled "wq-paginate" with "TRUE" here and "WQ-Paginate" with "true" in
  // pagedRequest; both must turn paging on.
  copy.Fheader = {{"wq-paginate", "TRUE"}, {"page", "3"}, {"total", "4"}, {"totalReg", "31"}};
  EXPECT_EQ(RD::getReturn(copy, true, Json::array())["paginacao"], J(R"({"total":4,"totalReg":31,"page":3})"));
}

// ---- object form ------------------------------------------------------------

TEST(ObjectForm, PagingGoesInsideDataAsTexts) {
  auto req = pagedRequest();
  TStatusInfo info;
  info.Fmsg = "ok";
  info.FVersionDetail.Fnumber = "2.3.0.1";
  info.Fambiente = {1, "Teste"};
  info.FlogAtivo = true;
  // The sentinel in a numeric field comes out as null, whereas unset text fields such as osVersion
  // come out as empty strings and are not dropped.
  info.FidJop = -987654321;
  // Member order is part of the expectation. Inside data the paging order is total, page,
  // totalReg, which differs from the array form.
  EXPECT_EQ(RD::getReturn(req, true, &info), J(R"({"status":true,"data":{
      "msg":"ok","osVersion":"","serverVersion":"",
      "versionDetail":{"number":"2.3.0.1","plataforma":"","name":""},
      "ambiente":{"id":1,"descricao":"Teste"},
      "baseVersion":"","logAtivo":true,"idJop":null,
      "paginacao":{"total":"5","page":"2","totalReg":"47"}}})"));
}

TEST(ObjectForm, NoObjectGivesEmptyDataAndOldPagingIsReplaced) {
  // The typed pointer selects the object overload; the array test passes a bare nullptr instead.
  const TStatusInfo* none = nullptr;
  EXPECT_EQ(RD::getReturn(RequestRef{}, false, none, "falhou"), J(R"({"status":false,"error":"falhou","data":{}})"));

  auto req = pagedRequest();
  // The old paging stands first here, but the result has it after id: it is removed and then added
  // anew, not overwritten in place.
  Json marshalled = J(R"({"paginacao":{"total":"1"},"id":1})");
  EXPECT_EQ(RD::getReturnObject(req, true, &marshalled),
            J(R"({"status":true,"data":{"id":1,"paginacao":{"total":"5","page":"2","totalReg":"47"}}})"));
}

TEST(ObjectForm, DataThatCannotTakePagingComesBackAsIsAndIsLogged) {
  // The fake peer must be running and its address set before the call below, since the call is
  // what sends the log entry.
  test::FakePeer store{test::contracts::logStore()};
  ::setenv("OV_LOGSTOREADDRESS", store.baseUrl().c_str(), 1);
  auto req = pagedRequest();
  Json marshalled = J(R"([{"id":1}])");
  // An array has no place for a named paging member, so the caller gets the bare array back,
  // without status or data around it.
  EXPECT_EQ(RD::getReturnObject(req, true, &marshalled), marshalled);
  // A fatal assertion, because requests()[0] below needs at least one entry.
  ASSERT_TRUE(store.waitForRequests(1));
  // The log text names getReturn although getReturnObject was called, and carries the start of the
  // envelope. A substring search leaves open what surrounds it.
  EXPECT_NE(store.requests()[0].json()["CONTENT"].get<std::string>().find(": TReturnDefault.getReturn  {\"status\":true"),
            std::string::npos);
  ::unsetenv("OV_LOGSTOREADDRESS");
}

TEST(TransferClasses, ApiAnswers) {
  EXPECT_EQ((TAPIError{false, "Usuário inválido"}).ToJson(), J(R"({"status":false,"error":"Usuário inválido"})"));
  TAPISucess<TAmbiente> ok;
  // An id of 0 is a real value and must be written, not treated as missing.
  ok.Fdata = {0, "Produção"};
  EXPECT_EQ(ok.ToJson(), J(R"({"status":true,"data":{"id":0,"descricao":"Produção"}})"));
}

// ---- pending update -----------------------------------------------------

TEST(UpdateVersion, EveryFormEndsWithIt) {
  // The time is rendered with two digits per part, so 9, 5, 7 reads "09:05:07".
  PendingUpdate pending(encodeTime(9, 5, 7).value);
  // Relies on Json keeping insertion order, and on the envelope having at least one member, as
  // std::prev of end would otherwise be invalid.
  auto last = [](const Json& env) { return std::prev(env.end()).key(); };
  auto req = pagedRequest();
  TStatusInfo info;
  // One envelope from the plain, the array and the object form. The list is built in full before
  // the loop body runs, while the pending time is still set.
  for (const Json& env : {RD::getReturn(false, "[1]", "erro"), RD::getReturn(req, true, Json::array()),
                          RD::getReturn(req, true, &info)}) {
    EXPECT_EQ(last(env), "updateVersion");
    EXPECT_EQ(env["updateVersion"], "09:05:07");
  }
  // Clears the time while the guard is still alive; its destructor then just writes 0 again.
  ServerConfig().PendingUpdateTime = 0;
  EXPECT_FALSE(RD::getReturn(true, "x").contains("updateVersion"));
}

// ---- outside answers ------------------------------------------------------

struct RetornoCase {
  bool status;
  std::string text;
  Json expected;
};

// Covers answers from outside, whose bodies come in several shapes and must end up as status plus
// message.
class GetRetorno : public ::testing::TestWithParam<RetornoCase> {};

TEST_P(GetRetorno, Normalises) {
  EXPECT_EQ(RD::GetRetorno(GetParam().status, GetParam().text), GetParam().expected) << GetParam().text;
}

// The status passed in wins over one in the body: 404 is replaced by false. A not-found body gives
// its path in the message, or a plain sentence if it has none. The first entry of "erros" supplies
// its mensagem, an object with no known member becomes the message whole, and broken JSON is kept
// as text without its braces and quotes, so {quebrado: "x gives quebrado: x.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetRetorno,
    ::testing::Values(
        RetornoCase{true, R"({"message":"ok"})", J(R"({"status":true,"message":"ok"})")},
        RetornoCase{false, R"({"erros":[{"codigo":1,"mensagem":"CPF inválido"}]})",
                    J(R"({"status":false,"message":"CPF inválido"})")},
        RetornoCase{false, R"({"status":404,"error":"Not Found","path":"/api/x"})",
                    J(R"({"status":false,"message":"URL não encontrada: /api/x"})")},
        RetornoCase{false, R"({"status":404,"error":"not found"})",
                    J(R"({"status":false,"message":"URL não encontrada."})")},
        RetornoCase{false, R"({"trace":"No message available"})",
                    J(R"({"status":false,"message":"Ocorreu um erro ao processar sua solicitação."})")},
        RetornoCase{false, R"({"a":1})", J(R"({"status":false,"message":{"a":1}})")},
        RetornoCase{false, "texto simples", J(R"({"status":false,"message":"texto simples"})")},
        RetornoCase{false, "{quebrado: \"x", J(R"({"status":false,"message":"quebrado: x"})")}));

TEST(GetRetornoData, ObjectDataWins) {
  Json data = J(R"({"id":9})");
  // With an object supplied, the result is that object itself, with no envelope, and the text
  // plays no part.
  EXPECT_EQ(RD::GetRetorno(true, "ignored", &data), data);
}
