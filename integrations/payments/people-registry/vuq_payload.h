#pragma once
// The people-registry service's JSON body of one person, and the check that
// refuses a person before anything is sent.
#include <string>

#include "integrations/payments/people-registry/vuq_pessoa.h"
#include "platform/core/json.h"

namespace ov::payments {

class TVuqPayload {
 public:
  // False with "INVALID_DOCUMENT" (not a valid CPF or CNPJ) or
  // "LEGAL_NAME_REQUIRED" (neither name given); true with an empty code.
  static bool Validar(const TVuqPessoa& APessoa, std::string& AErro);
  // Texts trimmed and left out when empty; "document" always present;
  // "ombrial" only when it has a member.
  static Json MontarObjeto(const TVuqPessoa& APessoa);
  // The same as compact JSON text.
  static std::string Montar(const TVuqPessoa& APessoa);
};

// "yyyy-mm-dd" of a date-time value.
std::string dataIso(DateTime AData);

}  // namespace ov::payments
