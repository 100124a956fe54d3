#pragma once
// The period of a tax data package, read once from the bound request (live
// or copy): route values "ano" (1 to 4 digits, 1..9999) and "mes" (1 or 2
// digits, 1..12). Every statement of the submission takes its year, month
// and date bounds from here, so nothing of the request reaches SQL except
// these validated numbers.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/requests/request_ref.h"

namespace ov::submission {

struct TEsfingePeriodo {
  int32_t ano = 0;
  int32_t mes = 0;

  // Raises "Parâmetro inválido: ano" (then "mes") for a value that breaks
  // the rule above; a missing value reads as empty text.
  static TEsfingePeriodo ler(RequestRef AReq);
  static TEsfingePeriodo de(std::string_view AAno, std::string_view AMes);

  // 'MM/DD/YYYY' of the month's first and last day.
  std::string primeiroDia() const;
  std::string ultimoDia() const;
  // 'YYYY-MM-DD' of the month's last day (two-digit month and day).
  std::string ultimoDiaIso() const;
  std::string anoTexto() const { return std::to_string(ano); }
  std::string mesTexto() const { return std::to_string(mes); }
};

// The rule for one route value: whole decimal digits only, at most
// AMaxDigits of them, valued AMin..AMax. False for anything else.
bool lerInteiro(std::string_view AText, int AMaxDigits, int64_t AMin, int64_t AMax, int64_t& AValue);

// Whether the request carries the "skip-validation" header: then only
// taxpayers whose document is valid go into the package.
bool skipValidation(RequestRef AReq);

// Replaces every occurrence of APlaceholder (letter case ignored) by AValue.
std::string substituir(std::string ASql, std::string_view APlaceholder, std::string_view AValue);

}  // namespace ov::submission
