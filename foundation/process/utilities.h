#pragma once
// Amounts and dates in Portuguese words, two readers of date texts, the
// variant choosers used all over the foundation (IIF, Coalesce) and small
// utilities.
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/requests/request_ref.h"
#include "platform/core/datetime.h"
#include "platform/core/value.h"

namespace ov::TLibFunctions {

// The amount in reais and centavos ("Cento e Vinte e Um Reais."); empty
// text for 0. Throws std::out_of_range from 1.000.000.000 on (and for values
// that are not numbers).
std::string ValorExtenso(double AValue);
// "5 de Março de 2024"; empty text for a value that is no date.
std::string DataExtenso(DateTime ADate);
// Reads "yyyy-mm-ddThh:nn:ss" by fixed positions; the current local date and
// time when that fails.
DateTime JSONDate_To_Datetime(std::string_view JSONDate);
bool TryStrToDateEx(std::string_view Atext, DateTime& ADate);

inline Value IIF(bool ACondicao, const Value& ASeTrue, const Value& ASeFalse) {
  return ACondicao ? ASeTrue : ASeFalse;
}
// Both choices of one C++ type: that type back, no variant in between.
template <class T>
  requires(!std::is_same_v<T, Value>)
T IIF(bool ACondicao, const T& ASeTrue, const T& ASeFalse) {
  return ACondicao ? ASeTrue : ASeFalse;
}
// AValue unless it is null or blank text, converted to the kind of ADefault
// (std::invalid_argument when it cannot be); otherwise ADefault.
Value Coalesce(const Value& AValue, const Value& ADefault);
// The first value that is neither null nor blank text; null when none is.
Value Coalesce(const std::vector<Value>& AValues);
inline Value Coalesce(std::initializer_list<Value> AValues) { return Coalesce(std::vector<Value>(AValues)); }

// "MS" for '2', "MT" for '3', empty text otherwise.
std::string getVersaoEstado(char ACodigo);
// The content type begins with "multipart/form-data" (any letter case).
bool isMultiPartForm(RequestRef AReq);
// The suite's utilities folder, a Windows-style path below the programs folder.
std::string PastaUtilitarios();
// Deletes <program folder>/AName.old when that file and AName both exist.
void RemoveOldExe(const std::string& AName);

}  // namespace ov::TLibFunctions
