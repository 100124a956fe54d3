// libFuzzer target: random query dictionaries through the filter language,
// plus the literal writers it relies on. Besides crashes, hangs and leaks it
// checks that every produced text keeps its literals closed and carries no
// statement separator or comment outside them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "foundation/models/filter_language.h"
#include "foundation/models/model_base.h"
#include "foundation/text/sql_literals.h"

namespace {

using namespace ov;

// The model the random filters are resolved against. Its fields cover integers of both widths,
// text, a double, a date-time, a date held as text and a boolean, so that values meet different
// declared types.
class TFuzzModel : public TModelBase {
 public:
  int32_t FCODIGO = 0;
  std::string FNOME;
  double FVALOR = 0;
  DateTime FDATA;
  std::string FDATA_TEXTO;
  int64_t FGRANDE = 0;
  bool FATIVO = false;
  OV_MODEL(TFuzzModel, TModelBase, TTableName("PESSOA", true),
           OV_FIELD(FCODIGO, "codigo", TPropertyFields(true, false, false, fstInteger, "", true, false, true)),
           OV_FIELD(FNOME, "nome", TPropertyFields(false, false, true, fstString, "", true, false, true)),
           OV_FIELD(FVALOR, "valor", TPropertyFields(false, false, false, fstDouble, "", true, false, true)),
           OV_FIELD(FDATA, "data", TPropertyFields(false, false, false, fstDateTime, "", true, false, true)),
           OV_FIELD(FDATA_TEXTO, "dataTexto", TPropertyFields(false, true, false, fstDate, "", true, false, true)),
           OV_FIELD(FGRANDE, "grande", TPropertyFields(false, false, false, fstInteger, "", true, false, true)),
           OV_FIELD(FATIVO, "ativo", TPropertyFields(false, false, false, fstBoolean, "", true, false, true)))
};

// Besides the declared field names there are variants in case, one with a "-2" suffix, the
// ordering keys and an unknown name, so lookups are driven down both matching and failing paths.
const char* const kKeys[] = {"codigo", "nome", "valor", "data", "dataTexto", "grande", "ativo", "codigo-2",
                             "NOME",   "orderBy", "orderby", "AllowCustomField", "CODIGO", "x"};
// Operator words sit next to quotes, brackets, separators and comment openers, because random
// bytes alone would seldom spell a whole operator.
const char* const kWords[] = {"IS_NOT_EMPTY", "NUMBER_CONTAINING", "CONTAINING", "LESS_EQUALS_DATE_NULL",
                              "LESS_EQUALS_DATE", "LESS_DATE", "GREATER_DATE_NULL", "GREATER_DATE_EQUALS",
                              "GREATER_DATE", "DATE_NULL", "NUMBER_NULL", "DATE_TIME", "DATE", "STARTING_WITH",
                              "NUMBER_STARTING_WITH", "NOT_STARTING_WITH", "LESS_EQUALS", "LESS",
                              "GREATER_EQUALS", "GREATER", "NUMBER_EQUALS", "NOT_EQUALS", "EQUALS", "IS_EMPTY",
                              "NUMBER_IN", "UNDEFINED", " OR ", " AND ", "'", "(", ")", ",", ";", "-", "*", "desc",
                              "+", "''", "--", "/*", "%3a"};

// Literals closed, and no ";", "--" or "/*" outside them.
void checkStatementText(const std::string& sql) {
  // A doubled quote flips the state twice and so leaves it unchanged: in 'a''b' the scan is inside
  // again at b. A ";" within a literal is therefore accepted, while the same character outside
  // aborts the run.
  bool inLiteral = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'') {
      inLiteral = !inLiteral;
      continue;
    }
    if (inLiteral) continue;
    const char n = i + 1 < sql.size() ? sql[i + 1] : '\0';
    if (c == ';' || (c == '-' && n == '-') || (c == '/' && n == '*')) std::abort();
  }
  if (inLiteral) std::abort();
}

// Glues up to six pieces together, each a listed word or at most 24 random bytes; zero pieces give
// an empty value, which is a case worth testing too.
std::string makeValue(FuzzedDataProvider& p) {
  std::string v;
  const int parts = p.ConsumeIntegralInRange<int>(0, 6);
  for (int i = 0; i < parts; ++i) {
    if (p.ConsumeBool())
      v += kWords[p.ConsumeIntegralInRange<size_t>(0, std::size(kWords) - 1)];
    else
      v += p.ConsumeRandomLengthString(24);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider p(data, size);
  const int version = p.ConsumeBool() ? 3 : 2;
  web::QueryParams q;
  const int n = p.ConsumeIntegralInRange<int>(0, 6);
  for (int i = 0; i < n; ++i) {
    std::string key = p.ConsumeBool() ? std::string(kKeys[p.ConsumeIntegralInRange<size_t>(0, std::size(kKeys) - 1)])
                                      : p.ConsumeRandomLengthString(12);
    q.add(std::move(key), makeValue(p));
  }
  const TQueryFilter f(q);
  // Only std::runtime_error counts as a refusal; an exception of another kind leaves the target
  // and is reported as a crash.
  try {
    checkStatementText(TLibFunctionsDatabase::getFilter(TFuzzModel::classInfo(), &f, p.ConsumeBool(), version));
  } catch (const std::runtime_error&) {
    // Refusals are answers.
  }
  // Takes all the input that is left, so it has to follow every other use of p. The same bytes
  // then go to each literal writer directly.
  const std::string rest = p.ConsumeRemainingBytesAsString();
  checkStatementText(TLibFunctions::StringToFBValue(rest, rest));
  try {
    // std::out_of_range derives from std::logic_error, so a handler for std::runtime_error would
    // not catch it.
    checkStatementText(TLibFunctions::FormataStringSqlIntervalo("X", rest));
  } catch (const std::out_of_range&) {
    // A range bound beyond 32 bits.
  }
  try {
    // ARaiseUp is true so that the throwing path for unwritable dates is exercised as well.
    checkStatementText(TLibFunctions::DateToFBDate(rest, true, true));
  } catch (const std::runtime_error&) {
  }
  try {
    checkStatementText(TLibFunctions::TimeToFBTime(rest));
  } catch (const std::runtime_error&) {
  }
  return 0;
}
