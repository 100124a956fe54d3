// The company writer's pieces on a fresh embedded database: sizes, address
// lookups, person rows, activities and the municipality check.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/database/connections.h"
#include "foundation/process/server_config.h"
#include "integrations/commercial-registry/jucems_dao.h"
#include "tests/support/fake_jucems.h"
#include "tests/support/firebird_test_db.h"

namespace ov {
namespace {

// Gives each test its own empty database, one connection to it and a writer built on that
// connection. The tests call the writer and then read the tables back through the same connection.
class JucemsWriterDb : public ::testing::Test {
 protected:
  void SetUp() override {
    test::useFreshEmbeddedDatabase();
    conn = TLibFunctionsDatabase::newConnection();
    dao = std::make_unique<TJucemsDAO>(conn, RequestRef());
  }
  void TearDown() override {
    // The writer is released before the fixture lets go of the connection it was built with.
    dao.reset();
    conn.reset();
  }
  void exec(const std::string& sql) { conn->ExecuteSql(sql); }
  // Returns the first column of the first row. No row and an SQL NULL both read as "<null>", so an
  // expectation of "<null>" does not tell them apart.
  std::string text(const std::string& sql) {
    // The dataset has to stay in a variable, because the table below is a reference into it.
    auto ds = conn->GetDataSet(sql, true);
    const TMemTable& t = ds->DataSet();
    if (t.IsEmpty() || t.table().at(0, 0).isNull()) return "<null>";
    return t.table().at(0, 0).asText();
  }
  int64_t count(const std::string& table) { return std::stoll(text("SELECT COUNT(*) FROM " + table)); }

  IConnectionPtr conn;
  std::unique_ptr<TJucemsDAO> dao;
};

TEST_F(JucemsWriterDb, CompanySize) {
  // Blanks and case are ignored, but the whole word must match: MEI does not count as ME. Anything
  // else gives -1, the number DBConcat turns into NULL.
  struct Case {
    const char* porte;
    int32_t code;
  } cases[] = {{"ME", 1}, {"me ", 1}, {" epp", 2}, {"OUTROS", -1}, {"", -1}, {"MEI", -1}};
  for (const auto& c : cases) EXPECT_EQ(TJucemsDAO::GetPorteEmpresa(c.porte), c.code) << c.porte;
}

TEST_F(JucemsWriterDb, AddressLookups) {
  Tendereco e;
  e.Flogradouro = "RUA A";
  e.Fbairro = "";
  e.FcodMunicipio = 9051;
  // Absent address, blank street, empty district: nothing, no table touched.
  EXPECT_EQ(dao->GetEndereco(nullptr, TipoEndereco::teLogradouro, TipoRetEndereco::treCodigo), "");
  // The street is filled but the district asked for is empty, so the answer depends on the
  // requested part and not on the address as a whole.
  EXPECT_EQ(dao->GetEndereco(&e, TipoEndereco::teBairro, TipoRetEndereco::treCodigo), "");
  Tendereco blank;
  blank.Flogradouro = "  ";
  EXPECT_EQ(dao->GetEndereco(&blank, TipoEndereco::teLogradouro, TipoRetEndereco::treCodigo), "");
  EXPECT_EQ(count("KOV_LOGRADOURO"), 0);

  // The first street gets 1; the received text comes back as description.
  EXPECT_EQ(dao->GetEndereco(&e, TipoEndereco::teLogradouro, TipoRetEndereco::treCodigo), "1");
  EXPECT_EQ(dao->GetEndereco(&e, TipoEndereco::teLogradouro, TipoRetEndereco::treDescricao), "RUA A");

  // Containing matches: RUA A alone finds RUA AMAZONAS; an exact match wins.
  TJucemsDAO fresh(conn, RequestRef());
  // Emptying the table while a new writer takes over keeps the code given above from answering the
  // next look-up.
  exec("DELETE FROM KOV_LOGRADOURO");
  exec(
      "INSERT INTO KOV_LOGRADOURO (LOG_CODIGO, LOG_DESCRICAO) VALUES (7, 'RUA "
      "AMAZONAS')");
  // With no exact row, RUA A is found inside RUA AMAZONAS. The stored description comes back, not
  // the received one.
  EXPECT_EQ(fresh.GetEndereco(&e, TipoEndereco::teLogradouro, TipoRetEndereco::treDescricao), "RUA AMAZONAS");
  TJucemsDAO fresh2(conn, RequestRef());
  // Lower case and a trailing blank still count as an exact match, so code 9 wins over the
  // containing match with the lower code 7.
  exec(
      "INSERT INTO KOV_LOGRADOURO (LOG_CODIGO, LOG_DESCRICAO) VALUES (9, 'rua "
      "a ')");
  EXPECT_EQ(fresh2.GetEndereco(&e, TipoEndereco::teLogradouro, TipoRetEndereco::treCodigo), "9");
  // Both rows were inserted by the test itself; the two look-ups found a row and added none.
  EXPECT_EQ(count("KOV_LOGRADOURO"), 2);

  // Cities: by the municipality's name; an unknown code gives none and inserts
  // nothing.
  EXPECT_EQ(dao->GetEndereco(&e, TipoEndereco::teCidade, TipoRetEndereco::treDescricao), "CAMPO GRANDE");
  // The city table was empty, so the look-up itself inserted the row, under the name that belongs
  // to code 9051.
  EXPECT_EQ(text("SELECT CID_DESCRICAO FROM KOV_CIDADE"), "CAMPO GRANDE");
  Tendereco longe;
  longe.FcodMunicipio = 1234;
  // This row gives a wrong search something to find: looking for cities that contain an empty name
  // would match it.
  exec(
      "INSERT INTO KOV_CIDADE (CID_CODIGO, CID_DESCRICAO) VALUES (50, "
      "'OUTRA')");
  EXPECT_EQ(dao->GetEndereco(&longe, TipoEndereco::teCidade, TipoRetEndereco::treCodigo), "");
  // The two rows are CAMPO GRANDE and OUTRA; code 1234 added nothing.
  EXPECT_EQ(count("KOV_CIDADE"), 2);
  EXPECT_EQ(dao->GetCidade(""), "");
  // GetCidade takes the municipality code as text and returns its name without adding a city, as
  // the unchanged count further down shows.
  EXPECT_EQ(dao->GetCidade("9073"), "DOURADOS");

  // Quotes are text.
  Tendereco aspas;
  // If the quote were not doubled, the SQL literal would end after the D and the rest would be
  // read as SQL.
  aspas.Flogradouro = "RUA D'AVILA'); DELETE FROM KOV_CIDADE; --";
  EXPECT_NE(dao->GetEndereco(&aspas, TipoEndereco::teLogradouro, TipoRetEndereco::treCodigo), "");
  // The new street takes the largest stored code, 9, plus one.
  EXPECT_EQ(text("SELECT LOG_DESCRICAO FROM KOV_LOGRADOURO WHERE LOG_CODIGO = 10"), aspas.Flogradouro);
  EXPECT_EQ(count("KOV_CIDADE"), 2);
}

TEST_F(JucemsWriterDb, PartnerRows) {
  // The description is longer than the 20 characters expected in the partner's row, so the third
  // case shows it being cut.
  exec(
      "INSERT INTO TI_PAISES (CODIGO, DESCRICAO) VALUES (77, 'UMA "
      "NACIONALIDADE MUITO LONGA')");
  // Only PF, in any case and with blanks around it, gives person type 1 and stores the document as
  // CPF; an empty type is treated like PJ. An empty sex reads as Feminino. A contact without a
  // phone writes "-", while no contact at all leaves NULL. A nationality that is no number stays
  // NULL.
  struct Case {
    const char* tipo;
    const char* sexo;
    const char* nacionalidade;
    bool contato;
    const char* expected;  // pessoa|sexo|documento|telefone|nacionalidade
  } cases[] = {
      {"pf ", "m", "10", true, "1|Masculino|CPF|-|BRASILEIRA"},
      {"", "", "x", true, "0|Feminino|CNPJ|-|<null>"},
      {"PJ", "F", "77", false, "0|Feminino|CNPJ|<null>|UMA NACIONALIDADE MU"},
  };
  int doc = 0;
  for (const auto& c : cases) {
    TSocio s;
    s.FidentificadorTipoSocio = c.tipo;
    s.Fsexo = c.sexo;
    s.Fnacionalidade = c.nacionalidade;
    s.Fnome = "SOCIO";
    // Distinct documents keep the three partners apart, so that each becomes a row of its own.
    s.FcnpjCpfSocio = "DOC" + std::to_string(++doc);
    if (c.contato) s.FcontatoSocio = std::make_unique<TcontatoSocio>();
    const int32_t codigo = dao->SetContribuinte(s, "", "");
    // The code goes into the WHERE of the queries below, so a failed save has to stop the test
    // here.
    ASSERT_GT(codigo, 0);
    const std::string where = " FROM KOV_CONTRIBUINTES WHERE COB_CODIGO = " + std::to_string(codigo);
    // Each document column adds its tag only if it holds the document. A row with the document in
    // both would read CPFCNPJ and fail.
    const std::string got = text("SELECT COB_PESSOA" + where) + "|" + text("SELECT FIS_SEXO" + where) + "|" +
                            (text("SELECT FIS_CPF" + where) == s.FcnpjCpfSocio ? "CPF" : "") +
                            (text("SELECT JUR_CNPJ" + where) == s.FcnpjCpfSocio ? "CNPJ" : "") + "|" +
                            text("SELECT COB_TELEFONE" + where) + "|" + text("SELECT FIS_NACIONALIDADE" + where);
    EXPECT_EQ(got, c.expected) << c.tipo;
    // rfind with position 0 tests only how the text starts; what follows the prefix is not
    // compared.
    EXPECT_EQ(text("SELECT COB_OBS" + where)
                  .rfind("REGISTRO CRIADO/ATUALIZADO VIA SINCRONIZAÇÃO COM A "
                         "JUCEMS EM: '",
                         0),
              0u);
  }
  // New taxpayers take the generator's codes: no collision with the next save.
  exec(
      "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_NOME) VALUES (0, 'PELO "
      "GERADOR')");
  // Three partners plus the row just inserted with code 0.
  EXPECT_EQ(count("KOV_CONTRIBUINTES"), 4);
}

TEST_F(JucemsWriterDb, MainActivityForms) {
  // Columns 6 and 7 start filled, so the first case has to overwrite them and not merely fill
  // blanks.
  exec(
      "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, COB_CAE_6, COB_CAE_7, "
      "JUR_INSC_MUNICIPAL) VALUES (5, '8', '9', "
      "'77')");
  // The cases run in order on the same row, and each builds on the one before. The seven digits of
  // 62.01-5/01 go one to a column. 41205 has only five, so columns 6 and 7 keep the 0 and 1 of the
  // first case. An empty code or an absent activity changes no column.
  struct Case {
    bool hasCnae;
    const char* codigo;
    const char* caes;  // COB_CAE_1..7 joined with "."
  } cases[] = {
      {true, "62.01-5/01", "6.2.0.1.5.0.1"},
      {true, "41205", "4.1.2.0.5.0.1"},  // 6 and 7 stay as they were
      {true, "", "4.1.2.0.5.0.1"},
      {false, "", "4.1.2.0.5.0.1"},
  };
  for (const auto& c : cases) {
    TatividadesEconomica a;
    if (c.hasCnae) {
      a.FcnaeFiscal = std::make_unique<TcnaeFiscal>();
      a.FcnaeFiscal->Fcodigo = c.codigo;
    }
    // The text contains the code, so it changes in the third case although there are no digits to
    // write. This shows that the company's purpose is saved independently of the activity code.
    a.FobjetoSocial = std::string("OBJETO ") + c.codigo;
    ASSERT_TRUE(dao->SetAtividadeEconomica("5", a)) << c.codigo;
    EXPECT_EQ(text("SELECT "
                   "COB_CAE_1||'.'||COB_CAE_2||'.'||COB_CAE_3||'.'||COB_CAE_4||"
                   "'.'||COB_CAE_5||'.'||COB_CAE_6||'.'||"
                   "COB_CAE_7 FROM KOV_CONTRIBUINTES WHERE COB_CODIGO = 5"),
              c.caes)
        << c.codigo;
    EXPECT_EQ(text("SELECT JUC_OBJETOSOCIAL FROM KOV_CONTRIBUINTES WHERE "
                   "COB_CODIGO = 5"),
              a.FobjetoSocial);
  }
  // One secondary activity is written; the stored registration number stays.
  TatividadesEconomica a;
  a.FcnaesSecundarias = std::make_unique<TcnaesSecundarias>();
  a.FcnaesSecundarias->FcnaeSecundaria.emplace_back().Fcodigo = "6202-3/00";
  ASSERT_TRUE(dao->SetAtividadeEconomica("5", a));
  // Punctuation is dropped, so 6202-3/00 is stored as 6202300. The activity's row carries the
  // company's registration number, 77.
  EXPECT_EQ(text("SELECT RAM_CODIGO || '/' || JUR_INSC_MUNICIPAL FROM "
                 "KOV_RAMO_CONTRIBUINTE"),
            "6202300/77");
  EXPECT_EQ(count("KOV_CONFIGURACOES"), 0);
  // A code without digits fails.
  a.FcnaesSecundarias->FcnaeSecundaria[0].Fcodigo = "X";
  // A secondary code without digits makes the call return false, unlike an empty main code, which
  // is just passed over.
  EXPECT_FALSE(dao->SetAtividadeEconomica("5", a));
}

// Each day takes the largest code plus one at its turn, as one statement per
// day would give: a stored day gets a new code and its new hours, other rows
// stay, and more days than one block holds go on in order.
TEST_F(JucemsWriterDb, OpeningHoursTakeTheNextCodesInOrder) {
  // Another company holds the largest code. The numbering must start after 40, which shows that it
  // runs over the whole table and not per company.
  exec("INSERT INTO KOV_CONTRIBUINTES_HORARIOS (CHR_CODIGO, COB_CODIGO, CHR_DESCRICAO, CHR_HORARIO) "
       "VALUES (40, 9, 'SEG', 'outra empresa')");
  exec("INSERT INTO KOV_CONTRIBUINTES_HORARIOS (CHR_CODIGO, COB_CODIGO, CHR_DESCRICAO, CHR_HORARIO) "
       "VALUES (7, 5, 'TER', 'antes')");
  TTipoHorariosFuncionamentoArray dias;
  // The size is read before the entry is added, so 9 belongs to the tenth one, the second SEG,
  // which gets the shorter hours.
  for (const char* dia : {"SEG", "TER", "QUA", "QUI", "SEX", "SAB", "DOM", "FER", "EXT", "SEG"})
    dias.push_back({dia, "08:00", dias.size() == 9 ? "12:00" : "18:00"});
  ASSERT_TRUE(dao->SetTipoHorariosFuncionamento("5", dias));
  // The first SEG takes 41, and TER gives up its stored 7 for 42. The count goes on to EXT with
  // 49, and the repeated SEG moves from 41 to 50. Ten entries thus leave nine rows, with no 41
  // among them.
  EXPECT_EQ(text("SELECT LIST(CHR_DESCRICAO || '=' || CHR_CODIGO, ' ') FROM (SELECT CHR_DESCRICAO, CHR_CODIGO FROM "
                 "KOV_CONTRIBUINTES_HORARIOS WHERE COB_CODIGO = 5 ORDER BY CHR_CODIGO)"),
            "TER=42 QUA=43 QUI=44 SEX=45 SAB=46 DOM=47 FER=48 EXT=49 SEG=50");
  // For a repeated day the last hours given are the ones kept.
  EXPECT_EQ(text("SELECT CHR_HORARIO FROM KOV_CONTRIBUINTES_HORARIOS WHERE COB_CODIGO = 5 AND CHR_DESCRICAO = 'SEG'"),
            "08:00 às 12:00");
  // The other company also has a SEG row; it stays because rows are matched by company and day
  // together.
  EXPECT_EQ(text("SELECT CHR_CODIGO || CHR_HORARIO FROM KOV_CONTRIBUINTES_HORARIOS WHERE COB_CODIGO = 9"),
            "40outra empresa");
  // A day the table cannot hold fails the call.
  EXPECT_FALSE(dao->SetTipoHorariosFuncionamento("5", {{std::string(40, 'D'), "08:00", "18:00"}}));
}

// A company whose responsible person is a known taxpayer with another name:
// the person's history entry of the day is written before the person's row
// changes (its module is that of the stored row) and takes the first key,
// the company's entry the next one.
TEST_F(JucemsWriterDb, HistoryEntriesOfTheResponsibleAndTheCompany) {
  // The stored row has person type 0 and the CPF that the batch will name, so the writer has
  // something to update.
  exec(
      "INSERT INTO KOV_CONTRIBUINTES (COB_CODIGO, PRE_CODIGO, COB_NOME, COB_PESSOA, FIS_CPF) "
      "VALUES (500, 1, 'NOME ANTIGO', 0, '39053344705')");
  Json company = test::FakeJucems::company("11222333000181", "ACME", 9051);
  // Same CPF, other name: the document identifies the person, and the name is the change to
  // record.
  company["responsavelPeranteCnpj"] = Json{{"nomeResponsavel", "NOME NOVO"}, {"cpfResponsavel", "39053344705"}};
  TRetornoRedesim batch;
  batch.FregistrosRedesim = std::make_unique<TregistrosRedesim>();
  auto& e = batch.FregistrosRedesim->FregistroRedesim.emplace_back();
  e.Fidentificador = "ID-1";
  e.FdadosRedesim = std::make_unique<TdadosRedesim>();
  jucems_json::read(*e.FdadosRedesim, company);
  // The call returns the code of the company it saved, which the second history entry must refer
  // to.
  const int32_t codigo = dao->UpDateEstabelecimentoJSON(RequestRef(), batch, "9051");

  EXPECT_EQ(count("KOV_HISTORICO_LANCAMENTO"), 2);
  EXPECT_EQ(text("SELECT COB_PESSOA FROM KOV_CONTRIBUINTES WHERE COB_CODIGO = 500"), "1");
  // Module 2 goes with the stored person type 0, although the row now holds 1. The person's entry
  // carries no registry identifier.
  EXPECT_EQ(text("SELECT CODIGO_REGISTRO || '|' || ID_MODULO || '|' || COALESCE(JUCEMS_IDENTIFICADOR, '-') "
                 "FROM KOV_HISTORICO_LANCAMENTO WHERE ID = 1"),
            "500|2|-");
  // The whole text is compared, so the name is the only change listed; the person type also went
  // from 0 to 1 but does not appear.
  EXPECT_EQ(text("SELECT DESCRICAO FROM KOV_HISTORICO_LANCAMENTO WHERE ID = 1"),
            "\r[ANTES COB_NOME = NOME ANTIGO] >>> [APÓS COB_NOME = NOME NOVO]");
  EXPECT_EQ(text("SELECT CODIGO_REGISTRO || '|' || JUCEMS_IDENTIFICADOR FROM KOV_HISTORICO_LANCAMENTO WHERE ID = 2"),
            std::to_string(codigo) + "|ID-1");
  const std::string lines = text("SELECT DESCRICAO FROM KOV_HISTORICO_LANCAMENTO WHERE ID = 2");
  // Only the fixed wording of the first and last lines is checked, not what follows "EM: ". A
  // carriage return separates the lines.
  EXPECT_EQ(lines.rfind("INÍCIO - SINCRONIZAÇÃO COM A JUCEMS EM: ", 0), 0u) << lines;
  EXPECT_NE(lines.find("\rFIM - SINCRONIZAÇÃO COM A JUCEMS EM: "), std::string::npos) << lines;
}

TEST_F(JucemsWriterDb, MunicipalityMismatchStopsTheBatch) {
  TRetornoRedesim batch;
  // The empty entry comes first, so skipping it must lead on to the next one: the expected message
  // names that company's CNPJ.
  batch.FregistrosRedesim = std::make_unique<TregistrosRedesim>();
  // An entry without a record or address is skipped.
  batch.FregistrosRedesim->FregistroRedesim.emplace_back();
  auto& e = batch.FregistrosRedesim->FregistroRedesim.emplace_back();
  e.FdadosRedesim = std::make_unique<TdadosRedesim>();
  // The company lies in municipality 9073, while the last case below runs for 9051.
  jucems_json::read(*e.FdadosRedesim, test::FakeJucems::company("11222333000181", "ACME", 9073));
  // A city hall code that is blank or no number is reported as not informed, before any
  // comparison. The blanks in " 9051 " are dropped, and the message shows the bare code.
  struct Case {
    const char* municipio;
    std::string error;
  } cases[] = {
      {"", "error - Código do município não informado no cadastro da prefeitura."},
      {"abc", "error - Código do município não informado no cadastro da prefeitura."},
      {" 9051 ",
       "O código do município do contribuinte difere do código do "
       "município da prefeitura.\r\n\r\nEmpresa cnpj: "
       "11222333000181 - município: 9073.\r\nCódigo município da "
       "prefeitura: 9051."},
  };
  for (const auto& c : cases) {
    try {
      dao->UpDateEstabelecimentoJSON(RequestRef(), batch, c.municipio);
      // Reached only if the call returned normally; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << c.municipio;
    } catch (const std::exception& ex) {
      EXPECT_EQ(std::string(ex.what()), c.error);
    }
  }
  // None of the three refused calls left a taxpayer behind.
  EXPECT_EQ(count("KOV_CONTRIBUINTES"), 0);
  // No entries: nothing written, nothing raised.
  TRetornoRedesim none;
  // The batch has no list at all, not even an empty one, and the call returns 0 instead of a
  // company code.
  EXPECT_EQ(dao->UpDateEstabelecimentoJSON(RequestRef(), none, "9051"), 0);
}

}  // namespace
}  // namespace ov
