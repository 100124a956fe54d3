/*
 * Pins the exact SQL, JSON and error text that the model layer builds from a model's fields, so a
 * changed space or comma in a generator fails here. Most tests fill a model by hand or from a JSON
 * body, then compare the save, select or JSON text it yields. The stored body chooses which
 * columns a save writes, while the values come from the fields. FakeRows plays the query result
 * for the row fillers. The server version and the column type catalogue are shared by the whole
 * process, so tests that change them put them back before they end.
 */
#include "foundation/models/model_base.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "foundation/database/field_types.h"
#include "foundation/models/filter_language.h"
#include "foundation/models/model_list.h"
#include "foundation/models/reflection.h"
#include "foundation/models/row_filling.h"
#include "foundation/process/server_config.h"
#include "tests/foundation/test_models.h"

using namespace ov;
using namespace ovtest;

namespace {

// A filled record without a body set. Its key, 5, is not the sentinel, so a save of it takes the
// UPDATE OR INSERT form; tests wanting a plain insert overwrite the key first. The date is held as
// day/month/year text and appears in a save as '03/25/2024'.
TEsfingeConfigModelClass sampleConfig() {
  TEsfingeConfigModelClass m;
  m.Fcod_ug = 5;
  m.Fnome = "Ana";
  m.Fdata_inicio = "25/03/2024";
  m.Ftoken_producao = "abc";
  return m;
}

TEST(ModelStatements, SelectWithoutAndWithFilter) {
  auto m = sampleConfig();
  EXPECT_EQ(m.getSelect(), " SELECT cod_ug, nome, data_inicio, token_producao FROM ESFINGE_CONFIG   ");
  // Process-wide setting: it has to go back to 2 at the end of the test. The EXPECT checks in
  // between do not stop the test, so a mismatch still reaches that reset.
  ServerConfig().FirebirdVersion = 3;
  // "codug" and the "codUg" added below are two separate entries that resolve to the same column,
  // so the filter holds two conditions on cod_ug joined by "and". A semicolon splits a value into
  // a list: "1;2" becomes IN ('1','2').
  TRequestValue q{{"codug", "1;2"}, {"orderby", "nome desc"}};
  q["codUg"] = "7";
  m.SetQueryFilter(TQueryFilter(q));
  EXPECT_EQ(m.getSelect(),
            " SELECT cod_ug, nome, data_inicio, token_producao FROM ESFINGE_CONFIG    WHERE ( cod_ug IN ('7')) and "
            "( cod_ug IN ('1','2')) ORDER BY nome COLLATE PT_BR  desc ");
  ServerConfig().FirebirdVersion = 2;
}

// With a real key the statement matches on the primary key and returns it, so one statement serves
// both new and existing rows.
TEST(ModelStatements, UpdateOrInsertMatchingReturning) {
  auto m = sampleConfig();
  EXPECT_EQ(m.getDDLSave(),
            "   UPDATE OR  INSERT INTO ESFINGE_CONFIG   (      cod_ug, nome, data_inicio, token_producao   ) "
            "   VALUES (      5, 'Ana', '03/25/2024', 'abc')    MATCHING (      COD_UG   )    RETURNING      cod_ug");
  // A matching list given wins; two columns never make a plain insert.
  m.Fcod_ug = kNullSentinel;
  EXPECT_NE(m.getDDLSave("COD_UG, NOME").find("   MATCHING (      COD_UG, NOME   ) "), std::string::npos);
}

// A sentinel key leaves nothing to match on, so the statement turns into a plain insert: the key
// goes in as null and is read back through RETURNING. The quote in O'Brien is doubled to stay
// inside its literal.
TEST(ModelStatements, PlainInsertWhenTheKeyHoldsTheSentinel) {
  auto m = sampleConfig();
  m.Fcod_ug = kNullSentinel;
  m.Fnome = "O'Brien";
  EXPECT_EQ(m.getDDLSave(),
            " INSERT INTO ESFINGE_CONFIG   (      cod_ug, nome, data_inicio, token_producao   ) "
            "   VALUES (      null, 'O''Brien', '03/25/2024', 'abc')    RETURNING      cod_ug");
}

TEST(ModelStatements, SaveTakesOnlyTheBodyFields) {
  auto m = sampleConfig();
  // "extra" names no field and is skipped; "tokenProducao" does name one, but its value is an
  // object rather than a single value, so that column leaves the statement too. dataInicio is
  // absent from the body and is not written although the field is filled.
  m.SetJson(R"({"codUg": 5, "nome": "Ana", "extra": 1, "tokenProducao": {"x": 1}})");
  EXPECT_EQ(m.getDDLSave(),
            "   UPDATE OR  INSERT INTO ESFINGE_CONFIG   (      cod_ug, nome   )    VALUES (      5, 'Ana') "
            "   MATCHING (      COD_UG   )    RETURNING      cod_ug");
}

TEST(ModelStatements, SaveRefusesBodiesThatCannotBeWritten) {
  auto m = sampleConfig();
  // A body whose keys match no field would give an empty column list, so the save throws instead
  // of building a statement.
  m.SetJson(R"({"outro": 1})");
  // The inner catch checks the message and rethrows; without the rethrow EXPECT_THROW would see no
  // exception and fail.
  EXPECT_THROW(
      {
        try {
          m.getDDLSave();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Nenhum campo informado para gravação.");
          throw;
        }
      },
      std::runtime_error);

  TPessoaModel p;
  p.FCODIGO = 1;
  p.SetJson(R"({"codigo": 1, "ativo": true})");  // a Boolean column has no literal
  try {
    p.getDDLSave();
    // Reached when the save returns without throwing; otherwise a missing exception would pass
    // unnoticed.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "O campo ativo não pode ser gravado.");
  }

  // The body says 2 but the field is then set to 1234.5, and 1234.50 is what gets written: SetJson
  // picks the columns, the field supplies the value. Floats are written with two decimals here.
  p.SetJson(R"({"codigo": 1, "valor": 2})");
  p.FCODIGO = 1;
  p.FVALOR = 1234.5;
  EXPECT_NE(p.getDDLSave().find("VALUES (      1, 1234.50)"), std::string::npos);
}

// The body names seq and calculado, yet neither is in the first list: SEQ is dropped while it
// holds the sentinel, and CALCULADO is left out of saves altogether. Once FSEQ is 9 its value
// joins the others, giving 3, 'x', 9.
TEST(ModelStatements, InternalSequenceAndUnpersistedFieldsLeaveTheSave) {
  TPessoaModel p;
  p.FCODIGO = 3;
  p.FSEQ = kNullSentinel;
  p.FNOME = "x";
  p.SetJson(R"({"codigo": 3, "nome": "x", "seq": null, "calculado": "y"})");
  EXPECT_EQ(ov::TLibRtti::getFieldsToSQL(p, "", kfContainJson, true).Fields, "CODIGO, NOME");
  p.FSEQ = 9;
  EXPECT_EQ(ov::TLibRtti::getFieldsToSQL(p, "", kfContainJson, true).values, "3, 'x', 9");
  // The second argument is a table alias put before the column, hence P.CODIGO; an empty alias
  // adds no prefix.
  EXPECT_EQ(ov::TLibRtti::getFieldsToSQL(p, "P", kfPK, false).Fields, "P.CODIGO");
  EXPECT_EQ(ov::TLibRtti::getFieldsToSQL(p, "", kfFK, false).Fields, "DATA_TEXTO");
  // One field per value group, never a Boolean; OBS is not selected.
  EXPECT_EQ(ov::TLibRtti::getFieldsToSQL(p, "", kfSWagProp, false).Fields, "CODIGO, NOME, VALOR, DATA");
  EXPECT_EQ(ov::TLibRtti::getFieldsToSQL(p, "", kfAll, false).Fields,
            "CODIGO, NOME, VALOR, DATA, DATA_TEXTO, GRANDE, ATIVO, SEQ, CALCULADO");
}

TEST(ModelStatements, LiteralsThatWouldBreakTheStatementAreRefused) {
  TPessoaModel p;
  p.FCODIGO = 1;
  // Two kinds of bad date take different paths: a well-formed date with an impossible day is
  // written as null, while the fourteen digits below make the save throw, naming the C++ field and
  // quoting the text. The "x" in the body is not used as a value.
  p.FDATA_TEXTO = "31/02/2024";  // no such day: null
  p.SetJson(R"({"codigo": 1, "dataTexto": "x"})");
  EXPECT_NE(p.getDDLSave().find("VALUES (      1, null)"), std::string::npos);
  p.FDATA_TEXTO = "99999999999999";  // beyond the calendar
  try {
    p.getDDLSave();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "FDATA_TEXTO: Data inválida '99999999999999'");
  }
}

// A text field over a column the catalogue knows as a date or timestamp:
// the clients' day/month/year and the ISO "T" form are written day first
// (the engine reads "dd/mm" month first and refuses the "T"); any other text,
// and any text over a text column or a column not known, as it is.
TEST(ModelStatements, TextOverADateColumnIsWrittenDayFirst) {
  // Each row gives the column type, the text in the field and the literal expected. Missing time
  // parts are filled with zeros and fractions are padded to three digits, so .25 becomes .250; a
  // TDate column drops the time. Text that does not read as a whole date keeps its form with
  // quotes doubled, as do impossible dates such as 31/02, and blank text becomes null. An ISO date
  // with a space instead of the "T" is also left as it is.
  const struct {
    const char* type;  // of PESSOA.NOME; none: no catalogue in this process (a server waits for it)
    const char* sent;
    const char* literal;
  } cases[] = {
      {"TDateTime", "02/01/2025 03:04:05", "'02.01.2025 03:04:05'"},
      {"TDateTime", " 2/1/2025 3:04 ", "'02.01.2025 03:04:00'"},
      {"TDateTime", "02/01/2025 03:04:05.25", "'02.01.2025 03:04:05.250'"},
      {"TDateTime", "02/01/2025", "'02.01.2025 00:00:00'"},
      {"TDateTime", "2025-03-04T10:11:12", "'04.03.2025 10:11:12'"},
      {"TDate", "02/01/2025 03:04:05", "'02.01.2025'"},
      {"TDateTime", "2025-03-04 10:11:12", "'2025-03-04 10:11:12'"},
      {"TDateTime", "04.03.2025", "'04.03.2025'"},
      {"TDateTime", "31/02/2025", "'31/02/2025'"},
      {"TDateTime", "2025-03-04T25:00", "'2025-03-04T25:00'"},
      {"TDateTime", "02/01/2025'); DELETE FROM PESSOA; --", "'02/01/2025''); DELETE FROM PESSOA; --'"},
      {"TDateTime", "ontem", "'ontem'"},
      {"TDateTime", "  ", "null"},
      {"TTime", "02/01/2025", "'02/01/2025'"},
      {"String", "02/01/2025", "'02/01/2025'"},
      {"String", "2025-03-04T10:11:12", "'2025-03-04T10:11:12'"},
      {nullptr, "02/01/2025", "'02/01/2025'"},
  };
  for (const auto& c : cases) {
    // Replaces the whole catalogue, so each case sees just its own entry for PESSOA.NOME. A null
    // type installs an empty map, which stands for a process without a catalogue.
    TFieldTypes::Replace(c.type ? TFieldTypes::Map{{"PESSOA.NOME", c.type}} : TFieldTypes::Map{});
    TPessoaModel p;
    p.FCODIGO = 1;
    p.FNOME = c.sent;
    // The body is there to select the two columns; its "x" is not written, since the literal comes
    // from FNOME.
    p.SetJson(R"({"codigo": 1, "nome": "x"})");
    EXPECT_EQ(ov::TLibRtti::getFieldsToSQL(p, "", kfContainJson, true).values, std::string("1, ") + c.literal)
        << (c.type ? c.type : "-") << " " << c.sent;
  }
  // Leaves the catalogue empty for later tests whatever row the table ends with; a leftover type
  // would change how they write NOME.
  TFieldTypes::Replace({});
}

// A text equal to the sentinel's digits is written as null, but the same digits at the end of a
// longer text are ordinary data and stay quoted.
TEST(ModelStatements, SentinelOnlyAsAWholeValue) {
  auto m = sampleConfig();
  m.Fnome = "abc-987654321";
  m.Ftoken_producao = "-987654321";
  const auto sql = m.getDDLSave();
  EXPECT_NE(sql.find("'abc-987654321', '03/25/2024', null)"), std::string::npos) << sql;
}

// A delete without a WHERE would empty the table, so an empty condition and one made of spaces are
// both refused with the same message.
TEST(ModelStatements, DeleteNeedsACondition) {
  auto m = sampleConfig();
  EXPECT_EQ(m.getDDLDelete("COD_UG = 5"), "DELETE  FROM ESFINGE_CONFIG   WHERE COD_UG = 5");
  for (const std::string where : {"", "   "}) {
    try {
      m.getDDLDelete(where);
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Informe um registro para exclusão.");
    }
  }
}

TEST(ModelJson, OutWithSentinelAndDates) {
  TPessoaModel p;
  p.FCODIGO = kNullSentinel;
  p.FNOME = "x-987654321y";
  // This value and FGRANDE below both start with the sentinel's digits. Swapping those digits for
  // null in the finished text would turn them into null.5 and null0, so the comparison has to be
  // made on whole values.
  p.FVALOR = -987654321.5;
  p.FDATA = encodeDateTime(2024, 3, 25, 10, 0, 0);
  p.FGRANDE = -9876543210;
  p.FATIVO = true;
  const Json j = Json::parse(p.ToJsonstring());
  EXPECT_TRUE(j["codigo"].is_null());
  EXPECT_EQ(j["nome"], "x-987654321y");  // only a whole value is the sentinel
  EXPECT_EQ(j["valor"], -987654321.5);  // the JSON stays valid
  EXPECT_EQ(j["data"], "2024-03-25T10:00:00.000Z");
  EXPECT_EQ(j["grande"], -9876543210);
  EXPECT_EQ(j["ativo"], true);
  EXPECT_EQ(j.begin().key(), "codigo");  // declaration order
  EXPECT_EQ(j.find("FJSON"), j.end());
  EXPECT_EQ(ov::TLibRtti::castObjectToJsonString(p, tcjJson).find("ç"), std::string::npos);
}

// Covers a block held by value, a list of blocks and a date. An empty date text reads as 0 and is
// written back as "", and the total missing from the list entry comes out as its initial 0.
TEST(ModelJson, WireClassWithNestedBlocks) {
  auto w = ov::TLibRtti::CreateFromJson<TAuthWire>(
      R"({"chave":"k","logInfo":{"acao":"a","total":2},"historico":[{"acao":"b"}],"quando":""})");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->FChave, "k");
  EXPECT_EQ(w->FLogInfo.FTotal, 2);
  ASSERT_EQ(w->FHistorico.size(), 1u);
  EXPECT_EQ(w->FHistorico[0].FAcao, "b");
  EXPECT_EQ(w->FQuando.value, 0);
  EXPECT_EQ(w->ToJson().dump(),
            R"({"chave":"k","logInfo":{"acao":"a","total":2},"historico":[{"acao":"b","total":0}],"quando":""})");
}

TEST(ModelJson, AbsentListEntriesKeepTheirPlace) {
  auto m = ov::TLibRtti::CreateFromJson<TListaComAusentes>(
      R"({"blocos":[null,{"acao":"a"},null],"valores":[null,{"acao":"v"}]})");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->FBlocos.size(), 3u);
  EXPECT_EQ(m->FBlocos[0], nullptr);
  EXPECT_EQ(m->FBlocos[1]->FAcao, "a");
  // A list of values has no place for an absent entry.
  ASSERT_EQ(m->FValores.size(), 1u);
  EXPECT_EQ(m->ToJson().dump(),
            R"({"blocos":[null,{"acao":"a","total":0},null],"valores":[{"acao":"v","total":0}]})");
  // Null is accepted as an absent entry, but a number where an object belongs makes the read
  // throw.
  EXPECT_THROW(ov::TLibRtti::CreateFromJson<TListaComAusentes>(R"({"blocos":[1]})"), std::runtime_error);
}

TEST(ModelJson, CreateFromJsonMarkers) {
  // Without the parse flag absent fields keep their initial values.
  auto a = ov::TLibRtti::CreateFromJson<TEsfingeConfigModelClass>(R"({"nome":"__/__/____"})");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Fcod_ug, 0);
  EXPECT_EQ(a->Fnome, "");
  EXPECT_EQ(a->FJSON, "");
  // With it, absent integers hold the sentinel, absent texts are empty, the body is kept.
  auto b = ov::TLibRtti::CreateFromJson<TEsfingeConfigBody>(R"({"nome":"Ana","dataInicio":"  /  /    "})");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Fcod_ug, kNullSentinel);
  EXPECT_EQ(b->Fdata_inicio, "");
  EXPECT_EQ(b->FJSON, R"({"nome":"Ana","dataInicio":"  /  /    "})");
  // Null and the sentinel's digits both mean "no value": the integer takes the sentinel and the
  // text becomes empty.
  auto c = ov::TLibRtti::CreateFromJson<TEsfingeConfigModelClass>(R"({"codUg":null,"nome":"-987654321"})");
  EXPECT_EQ(c->Fcod_ug, kNullSentinel);
  EXPECT_EQ(c->Fnome, "");
  // Scalars are converted across types: the text "12" fills an integer and the number 7 fills a
  // text. Text that is not a number gives 0 in an integer field instead of an error.
  auto d = ov::TLibRtti::CreateFromJson<TEsfingeConfigModelClass>(R"({"codUg":"12","nome":7})");
  EXPECT_EQ(d->Fcod_ug, 12);
  EXPECT_EQ(d->Fnome, "7");
  EXPECT_EQ(ov::TLibRtti::CreateFromJson<TEsfingeConfigModelClass>(R"({"codUg":"abc"})")->Fcod_ug, 0);

  // Two kinds of failure to handle: text that does not parse, or is empty, returns a null pointer,
  // while valid JSON of the wrong shape throws.
  EXPECT_EQ(ov::TLibRtti::CreateFromJson<TEsfingeConfigModelClass>("not json"), nullptr);
  EXPECT_EQ(ov::TLibRtti::CreateFromJson<TEsfingeConfigModelClass>(""), nullptr);
  EXPECT_THROW(ov::TLibRtti::CreateFromJson<TEsfingeConfigModelClass>("[1]"), std::runtime_error);
  EXPECT_THROW(ov::TLibRtti::CreateFromJson<TEsfingeConfigModelClass>(R"({"codUg":{"a":1}})"), std::runtime_error);
}

// Follows a null key from end to end: it is read as the sentinel, which selects the plain insert
// and is written as null. dataInicio is not in the body, so it has no column in the statement.
TEST(ModelJson, BodyNullReachesTheSaveAsNull) {
  auto b = ov::TLibRtti::CreateFromJson<TEsfingeConfigBody>(R"({"codUg":null,"nome":"A","tokenProducao":"t"})");
  EXPECT_EQ(b->getDDLSave(),
            " INSERT INTO ESFINGE_CONFIG   (      cod_ug, nome, token_producao   )    VALUES (      null, 'A', 't') "
            "   RETURNING      cod_ug");
}

// Whether the key has a value decides the scope. Without one the record counts as new and a
// required field missing from the body is reported; with one, a missing field is taken as
// unchanged. The blank nome goes unreported in these cases because it is not required in this
// model.
TEST(ValidateRequired, InsertChecksAllUpdateOnlyTheBody) {
  struct Case {
    const char* body;
    std::string expected;
  };
  const Case cases[] = {
      // new record: every blank required field
      {R"({"nome":""})", R"([{"path":"tokenProducao","message":"O campo tokenProducao está em branco."}])"},
      // key present: only required fields named in the body
      {R"({"codUg":1,"nome":""})", "[]"},
      {R"({"codUg":1,"tokenProducao":""})",
       R"([{"path":"tokenProducao","message":"O campo tokenProducao está em branco."}])"},
  };
  for (const auto& c : cases) {
    auto m = ov::TLibRtti::CreateFromJson<TEsfingeConfigBody>(c.body);
    auto r = ov::TLibRtti::ValidateRequired(*m);
    EXPECT_EQ(r.error(tcString), c.expected) << c.body;
    // The status has to agree with the list: true exactly when there are no entries.
    EXPECT_EQ(r.status, c.expected == "[]") << c.body;
  }
  // A null key counts as a new record as well. The path carries the JSON name while the message
  // uses the field's label, "Nome da pessoa".
  auto p = ov::TLibRtti::CreateFromJson<TPessoaModel>(R"({"codigo":null})");
  EXPECT_EQ(ov::TLibRtti::ValidateRequired(*p).error(tcString),
            R"([{"path":"nome","message":"O campo Nome da pessoa está em branco."}])");
}

// Curly quotes, the dash and the ellipsis have plain equivalents and are replaced inside the model
// itself, so the call changes its argument. The emoji has none, so it is reported with the
// character quoted. Accented letters such as those in "São João" pass unchanged.
TEST(FitTextsToDatabase, PlainPunctuationIsKeptOtherCharactersNamed) {
  auto m = ov::TLibRtti::CreateFromJson<TEsfingeConfigBody>(
      R"({"codUg":1,"nome":"D’Ávila “o velho” – 1…","tokenProducao":"chave 😀"})");
  auto r = ov::TLibRtti::FitTextsToDatabase(*m);
  EXPECT_FALSE(r.status);
  EXPECT_EQ(r.error(tcString),
            R"([{"path":"tokenProducao","message":"O campo tokenProducao contém um caractere que o banco de dados )"
            R"(não aceita: \"😀\"."}])");
  // The model holds what the database will store.
  EXPECT_EQ(m->Fnome, "D'Ávila \"o velho\" - 1...");
  auto plain = ov::TLibRtti::CreateFromJson<TEsfingeConfigBody>(R"({"codUg":1,"nome":"São João"})");
  EXPECT_TRUE(ov::TLibRtti::FitTextsToDatabase(*plain).status);
  EXPECT_EQ(plain->Fnome, "São João");
}

TEST(ModelValues, ByNameWithMessages) {
  TEsfingeConfigModelClass m;
  // Column names are matched without regard to case, and the text "42" is converted to the field's
  // integer type.
  m.SetFieldValue("COD_UG", Value("42"));
  EXPECT_EQ(m.Fcod_ug, 42);
  EXPECT_EQ(m.GetFieldValue("nome").asText(), "");
  m.SetField("nome", Value("Z"));
  EXPECT_EQ(m.Fnome, "Z");
  EXPECT_EQ(m.GetFieldType("cod_ug"), TTypeKind::tkInteger);
  EXPECT_EQ(m.GetFieldTypeFromAtribute("CODUG"), TTypeKind::tkInteger);
  try {
    m.GetFieldValue("nada");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot get RTTI for property [TEsfingeConfigModelClass.nada]");
  }
  // Stricter than reading JSON, where "abc" in an integer field quietly becomes 0: setting it by
  // name throws.
  EXPECT_THROW(m.SetFieldValue("cod_ug", Value("abc")), std::runtime_error);
  // This lookup takes the C++ member name and is case-sensitive, so "FCOD_UG" finds nothing and
  // gives an empty text. The opposite lookup, from the JSON name, ignores case.
  EXPECT_EQ(ov::TLibRtti::GetAttributeFromFieldName(m, "Fcod_ug"), "codUg");
  EXPECT_EQ(ov::TLibRtti::GetAttributeFromFieldName(m, "FCOD_UG"), "");
  EXPECT_EQ(ov::TLibRtti::GetFieldNameFromAttribute(TEsfingeConfigModelClass::classInfo(), "CODUG"), "cod_ug");
  // Inherited fields are found through a derived class.
  TEsfingeConfigBody b;
  b.SetFieldValue("nome", Value("herdado"));
  EXPECT_EQ(b.Fnome, "herdado");
}

// An in-memory result for the row fillers.
class FakeRows : public IDataRows {
 public:
  // Column names, in the same order as the cells of each row; a row shorter than this list would
  // be read past its end.
  std::vector<std::string> names;
  std::vector<std::vector<Value>> rows;
  // Index of the current row, moved by next(). A test may set it beforehand to start partway
  // through the result.
  size_t pos = 0;
  // Linear search ignoring case, which lets "NOME" and "codigo" both find their columns. It
  // returns -1 for an absent column, so the result must be checked before it goes to value().
  int columnIndex(std::string_view name) const override {
    for (size_t i = 0; i < names.size(); ++i)
      if (ov::TLibRtti::iequalsAscii(names[i], name)) return static_cast<int>(i);
    return -1;
  }
  // Reads the current row without a bounds check: call it while eof() is false and with an index
  // that columnIndex found.
  const Value& value(int i) const override { return rows[pos][static_cast<size_t>(i)]; }
  // Reports no column type, so the fillers have the Value itself and the target field to go by.
  TRowFieldType type(int) const override { return TRowFieldType::ftUnknown; }
  bool eof() const override { return pos >= rows.size(); }
  void next() override { ++pos; }
  // Counts the whole result, not what is left: with pos at 1 of 3 rows it still says 3, so a
  // filler must stop on eof().
  int64_t recordCount() const override { return static_cast<int64_t>(rows.size()); }
};

TEST(FillRecord, NullAndConversionRules) {
  FakeRows r;
  r.names = {"codigo", "NOME", "valor", "data", "grande", "ativo", "SEQ"};
  // What a NULL does depends on the field: the integer takes the sentinel, the text is emptied and
  // the float keeps the 7 set below. The other cells are texts converted to the field's type, such
  // as "12" to 12 and "False" to false.
  r.rows = {{Value(), Value(), Value(), Value("25/03/2024"), Value("12"), Value("False"), Value("x")}};
  TPessoaModel p;
  p.FNOME = "antes";
  p.FVALOR = 7;
  p.FOBS = "fica";
  ov::TDAOFunctions::FillRecord(p, r);
  EXPECT_EQ(p.FCODIGO, kNullSentinel);
  EXPECT_EQ(p.FNOME, "");
  EXPECT_EQ(p.FVALOR, 7);  // a NULL float leaves the field
  EXPECT_EQ(p.FDATA, encodeDateTime(2024, 3, 25));
  EXPECT_EQ(p.FGRANDE, 12);
  EXPECT_FALSE(p.FATIVO);
  EXPECT_EQ(p.FSEQ, kNullSentinel);  // not a whole number
  EXPECT_EQ(p.FOBS, "fica");         // no column

  r.rows = {{Value(1), Value("a"), Value("1,5"), Value(), Value(int64_t{5000000000}), Value("abc"), Value(2.0)}};
  EXPECT_THROW(ov::TDAOFunctions::FillRecord(p, r), std::runtime_error);
}

TEST(FillArray, OneModelPerRowFromTheCurrentRow) {
  FakeRows r;
  r.names = {"cod_ug", "nome"};
  r.rows = {{Value(1), Value("a")}, {Value(2), Value("b")}, {Value(3), Value()}};
  // Starts on the second of three rows, so two models are expected, for keys 2 and 3; the filler
  // does not rewind.
  r.pos = 1;
  std::vector<std::unique_ptr<TEsfingeConfigModelClass>> out;
  ov::TDAOFunctions::FillArray(out, r);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->Fcod_ug, 2);
  EXPECT_EQ(out[1]->Fnome, "");

  TModelList<TEsfingeConfigModelClass> list;
  // Ownership of the models moves into the list, and out should not be read after this.
  list.setModelArray(std::move(out));
  EXPECT_EQ(list.Count(), 2);
  // Without a pagination block the page total is 0 and the JSON shows "paginacao" as null; the
  // block is attached further down.
  EXPECT_EQ(list.TotalPage(), 0);
  EXPECT_EQ(list.ToJson().dump(),
            R"({"paginacao":null,"modelArray":[{"codUg":2,"nome":"b","dataInicio":"","tokenProducao":""},)"
            R"({"codUg":3,"nome":"","dataInicio":"","tokenProducao":""}]})");
  list.Fpaginacao = std::make_unique<TPaginacao>();
  list.Fpaginacao->Ftotal = 4;
  EXPECT_EQ(list.ToJson()["paginacao"].dump(), R"({"total":4,"page":0})");
  auto kept = list.take(0);
  EXPECT_EQ(kept->Fcod_ug, 2);
}

TEST(ModelJson, NotMarshalledFieldsStayOnTheSqlSide) {
  // Tries the unnamed field under three spellings to show that neither its column nor its member
  // name works as a key. ano is different: it is read from JSON but left out when the model is
  // written.
  auto m = ov::TLibRtti::CreateFromJson<TMarcadoModel>(
      R"({"codigo":1,"interno":"x","INTERNO":"y","Finterno":"z","ano":2010,"nome":"n"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->FINTERNO, "");  // no JSON name: no key reaches it
  EXPECT_EQ(m->FANO, 2010);    // read under its JSON name
  m->FINTERNO = "guardado";
  EXPECT_EQ(m->ToJson().dump(), R"({"codigo":1,"nome":"n"})");
  EXPECT_EQ(ov::TLibRtti::castObjectToJsonString(*m, tcjJson), R"({"codigo":1,"nome":"n"})");

  // Selects and row filling still have both columns.
  EXPECT_EQ(TMarcadoModel::classInfo().selectColumns, "CODIGO, INTERNO, ANO, NOME");
  FakeRows r;
  r.names = {"CODIGO", "INTERNO", "ANO", "NOME"};
  r.rows = {{Value(2), Value("da linha"), Value(1999), Value("b")}};
  TMarcadoModel lido;
  ov::TDAOFunctions::FillRecord(lido, r);
  EXPECT_EQ(lido.FINTERNO, "da linha");
  EXPECT_EQ(lido.FANO, 1999);

  // Without a body the model's own JSON stands in for it, so neither is saved.
  lido.FJSON.clear();
  const std::string proprio = lido.getDDLSave();
  EXPECT_NE(proprio.find("NOME"), std::string::npos) << proprio;
  EXPECT_EQ(proprio.find("INTERNO"), std::string::npos) << proprio;
  EXPECT_EQ(proprio.find("ANO"), std::string::npos) << proprio;
  // A body is followed by name: the named field when the body holds it.
  lido.FJSON = R"({"codigo":2,"ano":1999,"interno":"x"})";
  const std::string corpo = lido.getDDLSave();
  EXPECT_NE(corpo.find("ANO"), std::string::npos) << corpo;
  EXPECT_EQ(corpo.find("INTERNO"), std::string::npos) << corpo;
}

TEST(ModelJson, AWriteOnlyFieldIsShownMaskedAndKeptUnlessGiven) {
  TCredencialModel lido;
  lido.FCODIGO = 1;
  lido.FSENHA = "segredo";
  // The mask has eight asterisks for a seven-letter value, so it does not mirror the length. An
  // empty value is shown as empty, which lets a client tell "not set" from "hidden".
  EXPECT_EQ(lido.ToJson().dump(), R"({"codigo":1,"nome":"","senha":"********"})");
  EXPECT_EQ(ov::TLibRtti::castObjectToJsonString(lido, tcjJson), R"({"codigo":1,"nome":"","senha":"********"})");
  lido.FSENHA.clear();
  EXPECT_EQ(lido.ToJson()["senha"], "");  // none set

  // Left out or sent back masked: the save leaves the column and reads it back.
  const std::string keep = "   UPDATE OR  INSERT INTO CREDENCIAL   (      CODIGO, NOME   )    VALUES (      1, 'n') "
                           "   MATCHING (      CODIGO   )    RETURNING      CODIGO, SENHA";
  for (const char* body : {R"({"codigo":1,"nome":"n"})", R"({"codigo":1,"nome":"n","senha":"********"})"}) {
    auto m = ov::TLibRtti::CreateFromJson<TCredencialModel>(body);
    EXPECT_EQ(m->getDDLSave(), keep) << body;
    // Passes although senha is required and blank in the model, because the stored row may already
    // have one. The real check has to wait for the row that RETURNING brings back.
    EXPECT_TRUE(ov::TLibRtti::ValidateRequired(*m).status) << body;
    // Taken before the returned row is filled in, then handed to ValidateRequiredKept, which
    // checks just these fields against what the database held.
    const auto kept = ov::TLibRtti::KeptFields(*m);
    ASSERT_EQ(kept.size(), 1u) << body;
    // The row it kept had none: as blank as a required field left empty.
    FakeRows returned;
    returned.names = {"CODIGO", "SENHA"};
    returned.rows = {{Value(1), Value()}};
    ov::TDAOFunctions::FillRecord(*m, returned);
    EXPECT_EQ(ov::TLibRtti::ValidateRequiredKept(*m, kept).error(),
              R"([{"path":"senha","message":"O campo senha está em branco."}])");
    m->FSENHA = "guardada";
    EXPECT_TRUE(ov::TLibRtti::ValidateRequiredKept(*m, kept).status);
  }
  // A value given is written like any other.
  auto novo = ov::TLibRtti::CreateFromJson<TCredencialModel>(R"({"codigo":1,"senha":"nova"})");
  EXPECT_TRUE(ov::TLibRtti::KeptFields(*novo).empty());
  const std::string grava = novo->getDDLSave();
  EXPECT_NE(grava.find("(      CODIGO, NOME, SENHA   )    VALUES (      1, null, 'nova')"), std::string::npos) << grava;
  EXPECT_NE(grava.find("RETURNING      CODIGO"), std::string::npos) << grava;
  // The search starts at RETURNING because SENHA rightly appears earlier, among the written
  // columns.
  EXPECT_EQ(grava.find("SENHA", grava.find("RETURNING")), std::string::npos) << grava;

  // Neither a condition nor an order reads it.
  for (const TRequestValue& q : {TRequestValue{{"senha", "STARTING_WITH('a')"}}, TRequestValue{{"orderBy", "senha"}},
                                 TRequestValue{{"AllowCustomField", "1"}, {"SENHA", "a"}}}) {
    // Filtering or sorting on a masked column would reveal its content through which rows match or
    // how they are ordered, so building the filter throws for a condition, an order and a custom
    // field alike.
    const TQueryFilter f(q);
    EXPECT_THROW(TLibFunctionsDatabase::getFilter(TCredencialModel::classInfo(), &f, true), std::runtime_error);
  }
}

// Two fields share the JSON name "nome". FAPELIDO comes first and sets the key's place, ahead of
// codigo; the inherited FNOME comes later and overwrites the value there, giving "do pai".
TEST(ModelJson, ARepeatedJsonNameKeepsItsFirstPlaceAndTheLastValue) {
  EXPECT_TRUE(TMarcadoModel::classInfo().distinctJsonNames);
  EXPECT_FALSE(TMarcadoRenomeado::classInfo().distinctJsonNames);
  TMarcadoRenomeado m;
  m.FAPELIDO = "apelido";
  m.FCODIGO = 1;
  m.FNOME = "do pai";
  EXPECT_EQ(m.ToJson().dump(), R"({"nome":"do pai","codigo":1})");
}

TEST(ReturnError, EntriesAndDamage) {
  auto r = TReturnError::New();
  EXPECT_EQ(r.errorCount(), 0);
  // A message that is itself JSON is embedded as a value, so {"a":1} stays an object; other text
  // becomes a string. With no model the path is used as given.
  r.add(nullptr, "x", R"({"a":1})");
  r.add(nullptr, "y", "frase simples");
  TEsfingeConfigModelClass m;
  // Passing the model lets the column name be translated to its JSON name, so the path reads
  // codUg.
  r.add(&m, "cod_ug", "ção");
  EXPECT_EQ(r.error(tcString),
            R"([{"path":"x","message":{"a":1}},{"path":"y","message":"frase simples"},)"
            R"({"path":"codUg","message":"ção"}])");
  EXPECT_EQ(r.error(tcJson).find("ção"), std::string::npos);
  EXPECT_EQ(r.errorCount(), 3);
  // Adding entries leaves status true; code that reports a failure has to set it separately.
  EXPECT_TRUE(r.status);
  r.Ferror = "{broken";
  // Counting also repairs: text that does not parse counts as 0 entries and is replaced by an
  // empty list, dropping what was there.
  EXPECT_EQ(r.errorCount(), 0);
  EXPECT_EQ(r.Ferror, "[]");
}

}  // namespace

namespace {

// Every kind of member, for the text writer against the tree.
class TTodosOsMembros : public TModelBase {
 public:
  std::string FTexto;
  Json FLivre;
  std::unique_ptr<ovtest::TLogBloco> FOpcional;
  std::vector<std::unique_ptr<ovtest::TLogBloco>> FBlocos;
  double FNumero = 0;
  // Reflection works from this list, so a member missing here would be skipped by the tree and the
  // text writer alike and go untested.
  OV_MODEL(TTodosOsMembros, TModelBase, OV_FIELD(FTexto, "texto"), OV_FIELD(FLivre, "livre"),
           OV_FIELD(FOpcional, "opcional"), OV_FIELD(FBlocos, "blocos"), OV_FIELD(FNumero, "numero"))
};

}  // namespace

// The text written straight from the fields is the text of the marshalled
// tree, byte for byte, in both escapings.
TEST(ModelJson, TextWriterMatchesTheTree) {
  // Chosen for the points where two writers could differ: escapes, multi-byte characters, control
  // bytes, broken UTF-8, and the sentinel's digits alone, padded with spaces and inside a longer
  // text.
  const std::vector<std::string> texts = {
      "", "plain ascii", "aspas \" e \\ barra /", "ção e 日本 e 😀", "\x01\x1f\x7f tab\t nl\n",
      "bad \xff utf8 \xc3", "-987654321", "  -987654321 ", "x-987654321y"};
  // NaN and infinity have no JSON form and the library writes them as null, which the text writer
  // must copy.
  const std::vector<double> numbers = {0, -0.0, 150, 0.1, 1e21, 1.5e-7, -987654321, -987654321.5,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity()};
  std::vector<std::unique_ptr<TModelBase>> models;
  for (size_t i = 0; i < texts.size(); ++i) {
    auto p = std::make_unique<TPessoaModel>();
    p->FCODIGO = i % 2 ? kNullSentinel : static_cast<int32_t>(i);
    p->FNOME = texts[i];
    // Walks the texts backwards, so FNOME and FOBS hold different texts in one model except at the
    // middle index, 4.
    p->FOBS = texts[texts.size() - 1 - i];
    p->FVALOR = numbers[i % numbers.size()];
    p->FGRANDE = i % 3 ? -9876543210 : kNullSentinel;
    p->FDATA = i % 2 ? encodeDateTime(2024, 3, 25, 10, 0, 0) : DateTime{};
    p->FATIVO = i % 2;
    models.push_back(std::move(p));

    auto t = std::make_unique<TTodosOsMembros>();
    t->FTexto = texts[i];
    // The shift of three matters: there are nine rounds and ten numbers, so FVALOR stops at index
    // 8, while this field reaches infinity, index 9, when i is 6.
    t->FNumero = numbers[(i + 3) % numbers.size()];
    t->FLivre = Json::parse(R"({"a":[1,-987654321,"-987654321",{"b":null}],"c":"ç"})");
    // Odd rounds fill the optional block and even ones leave it null, so both forms are compared.
    if (i % 2) {
      t->FOpcional = std::make_unique<ovtest::TLogBloco>();
      t->FOpcional->FAcao = texts[i];
      t->FOpcional->FTotal = kNullSentinel;
    }
    // A null entry ahead of a real one checks that both writers keep its place in the list.
    t->FBlocos.push_back(nullptr);
    t->FBlocos.push_back(std::make_unique<ovtest::TLogBloco>());
    t->FBlocos.back()->FAcao = texts[(i + 1) % texts.size()];
    models.push_back(std::move(t));
  }
  auto wire = std::make_unique<TAuthWire>();
  wire->FChave = "k\x80";
  wire->FHistorico.resize(2);
  wire->FHistorico[1].FAcao = "ã";
  models.push_back(std::move(wire));
  auto renamed = std::make_unique<TMarcadoRenomeado>();  // a repeated name: the later field wins
  renamed->FNOME = "pai";
  renamed->FAPELIDO = "filho";
  models.push_back(std::move(renamed));

  for (const auto& m : models)
    for (const bool ascii : {true, false}) {
      // The tree's dump is the reference: compact, escaping non-ASCII when asked, and replacing
      // bad UTF-8 where the library's default would throw.
      const std::string expected =
          ov::TLibRtti::castObjectToJson(*m).dump(-1, ' ', ascii, Json::error_handler_t::replace);
      // Starting from a non-empty text shows that the writer appends and leaves what the caller
      // already had.
      std::string written = "prefix";
      ov::TLibRtti::appendObjectJson(*m, written, ascii);
      EXPECT_EQ(written, "prefix" + expected);
    }
  EXPECT_EQ(ov::TLibRtti::castObjectToJsonString(*models[0], tcjJson),
            ov::TLibRtti::castObjectToJson(*models[0]).dump(-1, ' ', true, Json::error_handler_t::replace));
}

// Texts go as the JSON library writes them, whether they need escaping or
// not: valid UTF-8 and DEL as they are, controls, quotes and backslashes
// escaped, bad UTF-8 (overlong, surrogates, past U+10FFFF, cut short)
// replaced.
TEST(ModelJson, TheTextWriterWritesEveryTextAsTheJsonLibrary) {
  // The entry with a NUL passes its length, 12, because a plain literal would end at the NUL and
  // lose " inside". Broken sequences are followed by more text in several entries, so where the
  // writer resumes is compared too.
  const std::string texts[] = {
      "",
      "plain ascii 123",
      "Município São Vicente — Tributação",
      "emoji \xF0\x9F\x98\x80 and \xE2\x82\xAC",
      "del \x7F",
      std::string("nul \0 inside", 12),
      "tab\tnew\nline\x01",
      "quote \" back \\ slash",
      "overlong \xC0\x80 \xE0\x80\x80",
      "surrogate \xED\xA0\x80",
      "past max \xF4\x90\x80\x80 \xF5\x80",
      "cut \xE2\x82",
      "lone \x80 continuation",
      "latin1 \xE9 byte",
  };
  for (const std::string& t : texts) {
    std::string out;
    // The writer puts its output straight into out, including the surrounding quotes, since the
    // library's dump on the next line has them as well.
    ov::TLibRtti::TJsonText(out).text(t);
    EXPECT_EQ(out, Json(t).dump(-1, ' ', false, Json::error_handler_t::replace)) << t;
  }
}
