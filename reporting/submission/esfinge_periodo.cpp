/*
 * Turns the request's year and month into checked numbers and gives out the text that the
 * submission's statements embed. ler fetches the two values and hands them to de, which runs
 * lerInteiro on each and raises at the first bad one; the date methods then format the period.
 * substituir puts such text into a statement in place of its placeholders.
 */
#include "reporting/submission/esfinge_periodo.h"

#include <cstdio>
#include <stdexcept>

#include "foundation/answers/request_context.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/datetime.h"

namespace ov::submission {

bool lerInteiro(std::string_view AText, int AMaxDigits, int64_t AMin, int64_t AMax, int64_t& AValue) {
  if (AText.empty() || AText.size() > static_cast<size_t>(AMaxDigits)) return false;
  int64_t v = 0;
  for (char c : AText) {
    if (c < '0' || c > '9') return false;
    // The digit cap above bounds v: up to 18 digits fit in int64_t, so the range test can wait
    // until after the loop.
    v = v * 10 + (c - '0');
  }
  if (v < AMin || v > AMax) return false;
  AValue = v;
  return true;
}

TEsfingePeriodo TEsfingePeriodo::de(std::string_view AAno, std::string_view AMes) {
  int64_t ano = 0, mes = 0;
  if (!lerInteiro(AAno, 4, 1, 9999, ano)) throw std::runtime_error("Parâmetro inválido: ano");
  if (!lerInteiro(AMes, 2, 1, 12, mes)) throw std::runtime_error("Parâmetro inválido: mes");
  return TEsfingePeriodo{static_cast<int32_t>(ano), static_cast<int32_t>(mes)};
}

TEsfingePeriodo TEsfingePeriodo::ler(RequestRef AReq) {
  std::string ano, mes;
  TLibFunctions::getRequest(AReq, trParams, "ano", ano);
  TLibFunctions::getRequest(AReq, trParams, "mes", mes);
  return de(ano, mes);
}

bool skipValidation(RequestRef AReq) {
  std::string v;
  return TLibFunctions::getRequest(AReq, trHeader, "skip-validation", v);
}

std::string TEsfingePeriodo::primeiroDia() const {
  return TLibFunctions::DateToFBDate(encodeDateTime(ano, mes, 1), false);
}

std::string TEsfingePeriodo::ultimoDia() const {
  return TLibFunctions::DateToFBDate(encodeDateTime(ano, mes, daysInMonth(ano, mes)), false);
}

// The single quotes are part of the result: month 2 of 2024 gives '2024-02-29', 12 characters plus
// the terminator.
std::string TEsfingePeriodo::ultimoDiaIso() const {
  char text[16];
  std::snprintf(text, sizeof text, "'%04d-%02d-%02d'", static_cast<int>(ano), static_cast<int>(mes),
                static_cast<int>(daysInMonth(ano, mes)));
  return text;
}

std::string substituir(std::string ASql, std::string_view APlaceholder, std::string_view AValue) {
  if (APlaceholder.empty()) return ASql;
  auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  std::string out;
  out.reserve(ASql.size());
  size_t i = 0;
  while (i < ASql.size()) {
    bool hit = i + APlaceholder.size() <= ASql.size();
    for (size_t k = 0; hit && k < APlaceholder.size(); ++k) hit = upper(ASql[i + k]) == upper(APlaceholder[k]);
    if (hit) {
      // The inserted value is not scanned again. Matching ignores word ends, so :INI would also
      // hit the start of :INICIO.
      out.append(AValue);
      i += APlaceholder.size();
    } else {
      out.push_back(ASql[i++]);
    }
  }
  return out;
}

}  // namespace ov::submission
