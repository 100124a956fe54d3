#pragma once
// A request whose route names a year and a month: where the statements of a
// submission read their period from.
#include <string>

#include "foundation/requests/request_copy.h"

namespace ov::test {

inline TRequestContent periodo(const std::string& ano, const std::string& mes) {
  TRequestContent c;
  c.Fparams["ano"] = ano;
  c.Fparams["mes"] = mes;
  return c;
}

}  // namespace ov::test
