#pragma once
// SQL literals of the commercial-registry writer, its next-key reader and
// its column check. Literals: the SQL null is "NULL"; text is quoted with
// inner quotes doubled; numbers use "." as decimal point; dates are
// 'DD.MM.YYYY'.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/database/database.h"
#include "platform/core/datetime.h"

namespace ov {

class IJucemsDAO;

namespace TLibraryTools {

// "NULL" for -1, else the decimal number.
std::string DBConcat(int32_t Value);
// "NULL" for -1.0, else the number with Decimals decimals and "." (no
// thousands separators).
std::string DBConcat(double Value, int32_t Decimals);
// "NULL" for 0, else the value in FormatString ("MM/DD/YYYY" when empty;
// tokens YYYY, YY, MM, DD, HH, NN, SS in any letter case), quoted.
std::string DBConcat(DateTime Value, std::string_view FormatString);
// Text: exactly empty gives "NULL", anything else (blanks too) quoted.
// With Data_YYYYMMDD: blank gives "NULL", else the compact date YYYYMMDD as
// 'DD.MM.YYYY'; a value that is no date throws std::invalid_argument.
std::string DBConcat(std::string_view Value, bool Data_YYYYMMDD = false);

// The decimal text of the 32-bit integer aValue spells, or empty.
std::string GetNumeroToFBInteger(std::string_view aValue);
// The trimmed integer in plain decimal, or "NULL".
std::string DBIntegerOrNull(std::string_view aValue);
std::string UpperCaseMesmo(std::string_view aValue);
std::string SubString(std::string_view Texto, std::string_view Separador, int32_t Sequencia);

// Next free value of Campo in Tabela (optionally under ClausulaWhere), read
// on the caller's connection so it sees the caller's own uncommitted rows.
// Tabela, Campo and ClausulaWhere come from the code, never from outside.
int32_t Incrementowhere(IConnection& AConnection, std::string_view Tabela, std::string_view Campo,
                        std::string_view ClausulaWhere);

// A decimal from registry text: "1000,50" (points as thousands separators)
// and "1000.50" both read 1000.5; false when it is no number.
bool ParseDecimal(std::string_view aValue, double& out);

// The literal to write into column aField of aTableName for the registry
// value aVallue (the stored value when aVallue is blank), appending a
// before/after line to the taxpayer's history of the day when the
// taxpayer table's stored value changes. Runs on the writer's connection
// and transaction. aField, aTableName and aWhere come from the code.
std::string DBCheckAtributeValue(IJucemsDAO& ADao, std::string_view aField, std::string_view aTableName,
                                 std::string_view aWhere, std::string_view aVallue, bool Data_YYYYMMDD);

}  // namespace TLibraryTools
}  // namespace ov
