#pragma once
// CPF (people) and CNPJ (companies, alphanumeric form included) numbers:
// normalising and validating them. Two families with different rules live
// side by side because callers depend on each:
//
// | case                           | TLibDocumento        | TLibFunctions                        |
// |--------------------------------|----------------------|--------------------------------------|
// | CPF shorter than 11 digits     | invalid              | zeros put in front, then tested      |
// | CPF longer than 11 digits      | invalid              | the first 11 are tested              |
// | all characters the same        | invalid              | invalid CPF; CNPJ valid when the     |
// |                                |                      | check digits fit (14 zeros is valid) |
// | letter in position 13/14 (CNPJ)| invalid              | throws std::invalid_argument         |
// | accented or non-Latin letters  | dropped              | kept and counted                     |
#include <cstdint>
#include <string>
#include <string_view>

namespace ov {

enum TTipoDocumento { tdInvalido, tdCPF, tdCNPJ };

namespace TLibDocumento {

// Digits and A-Z kept, a-z turned to capitals, everything else dropped.
std::string Normalizar(std::string_view ADoc);
TTipoDocumento Tipo(std::string_view ADoc);
bool Valido(std::string_view ADoc);
bool ValidoCPF(std::string_view ADoc);
bool ValidoCNPJ(std::string_view ADoc);

}  // namespace TLibDocumento

namespace TLibFunctions {

// The digits of the text and the decimal separator ","; with ASomenteDigitos
// digits only. Without it a text holding "-" or "(" gets "-" in front.
std::string TrimStr(std::string_view Atexto, bool ASomenteDigitos);
// ANum is its first character repeated AQtde times.
bool Verifica_NumRepetidos(std::string_view ANum, int32_t AQtde);
bool ValidaCPF(std::string_view ACPF);
// Throws std::invalid_argument when position 13 (or, with a right first check
// digit, position 14) of the cleaned text is not a digit 0 to 9.
bool ValidarCNPJAlfanumerico(std::string_view CNPJ);
bool ValidaCNPJ(std::string_view ACNPJ);

}  // namespace TLibFunctions

}  // namespace ov
