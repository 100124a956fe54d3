// The commercial registry's answer tree, the SQL literals of its writer and
// the bodies its client sends: no database, no network.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "integrations/commercial-registry/jucems_records.h"
#include "integrations/commercial-registry/jucems_service.h"
#include "integrations/commercial-registry/library_tools.h"
#include "platform/core/json_limits.h"

namespace ov {
namespace {

// The answer mixes spellings on purpose ("STATUS", "Mensagem", "TipoHorariosFuncionamento") and
// gives some values in another JSON type than their field, so one parse covers key matching and
// conversion.
TEST(JucemsRecords, ReadsKeysInAnyCaseIgnoresUnknownAndKeepsTexts) {
  auto tree = jucems_json::parseRetorno(R"({
    "STATUS": "ok", "Mensagem": "-987654321", "desconhecido": {"x": 1},
    "registrosRedesim": {"registroRedesim": [{
      "identificador": "__/__/____",
      "dadosRedesim": {
        "cnpj": "11222333000181", "nomeEmpresarial": "ACME",
        "endereco": {"codMunicipio": "9051", "logradouro": "RUA A"},
        "contato": {"telefone1": 33214455},
        "horariosFuncionamento": {"TipoHorariosFuncionamento": [{"dia": "SEG", "horaInicio": "08:00", "horaFim": "18:00"}]},
        "representantesLegais": [{"nome": "R1"}, {"nome": "R2"}],
        "socios": {"socio": [{"nome": "S1", "enderecoSocio": {"codMunicipio": "abc"}}]},
        "datadocumentoinaptidao": "nao e data"
      }}]}})");
  // ASSERT stops the test here. An EXPECT would go on to dereference an empty result on the next
  // line.
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->Fstatus, "ok");
  EXPECT_EQ(tree->Fmensagem, "-987654321");
  ASSERT_TRUE(tree->FregistrosRedesim);
  ASSERT_EQ(tree->FregistrosRedesim->FregistroRedesim.size(), 1u);
  const TregistroRedesim& e = tree->FregistrosRedesim->FregistroRedesim[0];
  // A text shaped like an unfilled date is still an identifier and comes back character for
  // character.
  EXPECT_EQ(e.Fidentificador, "__/__/____");
  ASSERT_TRUE(e.FdadosRedesim);
  const TdadosRedesim& d = *e.FdadosRedesim;
  ASSERT_TRUE(d.Fendereco);
  EXPECT_EQ(d.Fendereco->FcodMunicipio,
            9051);  // numeric text reads as its number
  // The phone arrives as a JSON number while its field is text, so it reads as the digits.
  EXPECT_EQ(d.Fcontato->Ftelefone1, "33214455");
  ASSERT_TRUE(d.FhorariosFuncionamento);
  ASSERT_EQ(d.FhorariosFuncionamento->FtipoHorariosFuncionamento.size(), 1u);
  EXPECT_EQ(d.FhorariosFuncionamento->FtipoHorariosFuncionamento[0].FhoraFim, "18:00");
  // This list is a plain array, while the partners' list sits one level deeper, in a "socio"
  // member of its own object.
  EXPECT_EQ(d.FrepresentantesLegais.size(), 2u);
  EXPECT_EQ(d.Fsocios->Fsocio[0].FenderecoSocio->FcodMunicipio,
            0);  // wrong type: initial value
  // Text that is no date leaves the value at 0 and does not fail the parse.
  EXPECT_EQ(d.Fdatadocumentoinaptidao.value, 0);
}

TEST(JucemsRecords, WritesTableNamesInOrderAndKeepsEmptyLists) {
  auto tree = jucems_json::parseRetorno(R"({"status":"OK","registrosRedesim":{"registroRedesim":[]}})");
  ASSERT_TRUE(tree && tree->FregistrosRedesim);
  EXPECT_TRUE(tree->FregistrosRedesim->FregistroRedesim.empty());
  const Json out = tree->ToJson();
  // Comparing the dumped text, not parsed trees, also pins the order of the members. Texts that
  // were not received are written as "" and not left out.
  EXPECT_EQ(
      out.dump(),
      R"({"status":"OK","mensagem":"","versao":"","ultimaVersaoDisponivel":"","registrosRedesim":{"registroRedesim":[]}})");

  TdadosRedesim d;
  // A record can be read on its own from parsed JSON, without the status envelope around it.
  jucems_json::read(d, Json::parse(R"({"horariosFuncionamento":{"TipoHorariosFuncionamento":[{"dia":"SEG"}]}})"));
  const Json w = jucems_json::write(d);
  // One member was received and 49 are written, so fields without a value appear too. A member
  // added to the record changes this number.
  ASSERT_EQ(w.size(), 49u);
  EXPECT_EQ(w.begin().key(), "cnpj");
  // Reading accepts the capital T, but writing uses the lower-case name.
  EXPECT_TRUE(w["horariosFuncionamento"].contains("tipoHorariosFuncionamento"));
  // An absent object is written as null, whereas an absent list becomes an empty array, as checked
  // below.
  EXPECT_TRUE(w["endereco"].is_null());
  // An unset date holds 0, and day 0 of this date type is 30 December 1899.
  EXPECT_EQ(w["datadocumentoinaptidao"], "1899-12-30T00:00:00.000Z");
  EXPECT_TRUE(w["representantesLegais"].is_array());
}

TEST(JucemsRecords, StatusOnlyAnswerAndBadText) {
  auto only = jucems_json::parseRetorno(R"({"status":"OK"})");
  ASSERT_TRUE(only);
  EXPECT_EQ(only->Fmensagem, "");
  EXPECT_FALSE(only->FregistrosRedesim);
  // Text that cannot be parsed gives an empty result, while valid JSON whose top is not an object
  // throws. Callers have to handle both outcomes.
  EXPECT_FALSE(jucems_json::parseRetorno("<html>"));
  // The brackets balance, so only the depth, one level past the limit, makes this text unreadable.
  EXPECT_FALSE(jucems_json::parseRetorno(std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']')));
  EXPECT_THROW(jucems_json::parseRetorno("[1,2]"), std::runtime_error);
  EXPECT_THROW(jucems_json::parseRetorno("\"OK\""), std::runtime_error);
}

TEST(LibraryTools, Literals) {
  using namespace TLibraryTools;
  // The explicit argument types choose the overload. As numbers, -1 and -1.0 mean "no value" and
  // become NULL, while 0 is kept. Empty text is NULL but two spaces stay text, unless the flag
  // marks the text as a date: then blanks are NULL and 20240115 becomes '15.01.2024'. 99999999999
  // does not fit 32 bits and gives "". SubString counts pieces from 0, so piece 2 of a=b=c is c
  // and piece 5 of a=b is "".
  struct Case {
    std::string got, want;
  } cases[] = {
      {DBConcat(int32_t{-1}), "NULL"},
      {DBConcat(int32_t{0}), "0"},
      {DBConcat(-1.0, 2), "NULL"},
      {DBConcat(0.5, 2), "0.50"},
      {DBConcat(1234.5, 2), "1234.50"},
      {DBConcat(std::string_view("D'Avila")), "'D''Avila'"},
      {DBConcat(std::string_view("")), "NULL"},
      {DBConcat(std::string_view("  ")), "'  '"},
      {DBConcat(std::string_view("  "), true), "NULL"},
      {DBConcat(std::string_view("20240115"), true), "'15.01.2024'"},
      {DBConcat(encodeDateTime(2024, 1, 15), ""), "'01/15/2024'"},
      {DBConcat(DateTime(0), ""), "NULL"},
      {DBIntegerOrNull(" 42 "), "42"},
      {DBIntegerOrNull("4a"), "NULL"},
      {GetNumeroToFBInteger("120"), "120"},
      {GetNumeroToFBInteger("12b"), ""},
      {GetNumeroToFBInteger("99999999999"), ""},
      {UpperCaseMesmo("ação ÿ"), "AÇÃO Y"},
      {SubString("a=b=c", "=", 2), "c"},
      {SubString("abc", "==", 0), "abc"},
      {SubString("a=b", "=", 5), ""},
      {SubString(" cob_codigo = 15", "=", 1), " 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // Eight digits are not enough: month 13 and day 45 are refused, and so is a date with slashes.
  // Both throw instead of giving a literal.
  EXPECT_THROW(DBConcat(std::string_view("20241345"), true), std::invalid_argument);
  EXPECT_THROW(DBConcat(std::string_view("15/01/2024"), true), std::invalid_argument);
}

TEST(LibraryTools, DecimalsReadWithCommaOrPoint) {
  // With both separators present the point only groups digits, so 1.000,50 is 1000.5. The whole
  // text must be a number, which is why 10,5x is refused.
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {{"1000,50", true, 1000.5}, {"1000.50", true, 1000.5}, {"1.000,50", true, 1000.5},
               {"-3,25", true, -3.25},    {"abc", false, 0},         {"", false, 0},
               {"10,5x", false, 0}};
  for (const auto& c : cases) {
    double v = 0;
    EXPECT_EQ(TLibraryTools::ParseDecimal(c.text, v), c.ok) << c.text;
    // The value is compared only after a successful read; in the refused rows the 0 is just a
    // filler.
    if (c.ok) EXPECT_DOUBLE_EQ(v, c.value) << c.text;
  }
}

TEST(JucemsService, BodiesKeepTheirLayoutAndEncodeEveryValue) {
  // In memory the secret is se"cr\et. The bodies below must show both special characters escaped.
  TrecDadosConvenioJucems s{"K1", "se\"cr\\et", "http://127.0.0.1:1", "9051"};
  TJucemsRegistry r(s);
  // The spacing is uneven ("maximoRegistros":50 has no space after the colon) and is compared byte
  // for byte.
  EXPECT_EQ(r.bodyRecuperaEstabelecimentos(),
            R"({"accessKeyId": "K1", "secretAccessKey": "se\"cr\\et", "maximoRegistros":50, "versao": "2.21"})");
  // An identifier made of digits is sent as a bare number; one with other characters becomes a
  // quoted, escaped string.
  EXPECT_EQ(r.bodyPorIdentificador(jucems::identificadorJson("4321")),
            R"({"accessKeyId": "K1", "secretAccessKey": "se\"cr\\et", "identificador": 4321, "versao": "2.21"})");
  EXPECT_EQ(r.bodyPorIdentificador(jucems::identificadorJson("A\"1")),
            R"({"accessKeyId": "K1", "secretAccessKey": "se\"cr\\et", "identificador": "A\"1", "versao": "2.21"})");
  EXPECT_EQ(r.bodyLista(jucems::lista({"id1", "id\"2"})),
            R"({"accessKeyId": "K1", "secretAccessKey": "se\"cr\\et", "identificador":["id1","id\"2"]})");
  // An empty list is still sent as [], so the member is never missing from this body.
  EXPECT_EQ(r.bodyLista(jucems::lista({})),
            R"({"accessKeyId": "K1", "secretAccessKey": "se\"cr\\et", "identificador":[]})");
  // Every body stays one JSON object whatever the secret holds.
  EXPECT_EQ(Json::parse(r.bodyRecuperaEstabelecimentos())["secretAccessKey"], "se\"cr\\et");
}

TEST(JucemsService, AnswerChecks) {
  // The HTTP status is judged before the body: 202 fails with its body as the message even though
  // that body says OK. With 200 or 201 a blank status passes, ERRO is reported with its message,
  // and text that is no JSON counts as an empty answer.
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: passes
  } cases[] = {
      {200, R"({"status":"ok"})", ""},
      {201, R"({"status":" "})", ""},
      {200, R"({"status":"ERRO","mensagem":"chave invalida"})",
       "[TJucems.getRecuperaEstabelecimentos] JUCEMS retornou status ERRO: "
       "chave invalida"},
      {200, "nao json", "[TJucems.getRecuperaEstabelecimentos] retorno vazio da JUCEMS."},
      {202, R"({"status":"OK"})", R"({"status":"OK"})"},
      {500, "boom", "boom"},
      {200, "[]", "Invalid class typecast"},
  };
  for (const auto& c : cases) {
    TRecResponse answer{c.status, c.body, ""};
    try {
      jucems::checkFetch(answer, "TJucems.getRecuperaEstabelecimentos");
      // Reached only when nothing was thrown, so a row that expects an error fails here. An
      // unexpected exception fails below, against the empty text.
      EXPECT_EQ(c.error, "") << c.body;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.body;
    }
  }
}

}  // namespace
}  // namespace ov
