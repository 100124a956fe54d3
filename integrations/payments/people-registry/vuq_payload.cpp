/*
 * Turns one stored person into the JSON body for the people registry, after a check that can
 * refuse the person. Validar and MontarObjeto do not call each other: building never checks, so a
 * caller runs Validar first. Both clean the values as they read them and leave the record itself
 * as stored.
 */
#include "integrations/payments/people-registry/vuq_payload.h"

#include <cstdio>

#include "foundation/text/document_numbers.h"
#include "foundation/text/sql_literals.h"
#include "foundation/text/text_helpers.h"
#include "platform/core/ascii.h"

namespace ov::payments {
namespace {

void incluirTexto(Json& objeto, const char* membro, const std::string& valor) {
  if (!valor.empty()) objeto[membro] = valor;
}

}  // namespace

std::string dataIso(DateTime AData) {
  const DateParts p = decodeDateTime(AData);
  // Ten characters and the terminator fit a four-digit year; the time of day is dropped.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
  return buf;
}

bool TVuqPayload::Validar(const TVuqPessoa& APessoa, std::string& AErro) {
  AErro.clear();
  if (!TLibDocumento::Valido(APessoa.Documento)) {
    AErro = "INVALID_DOCUMENT";
    return false;
  }
  // One name is enough, and a name of blanks counts as missing. The document was checked first, so
  // a person failing both gets INVALID_DOCUMENT.
  if (!TLibFunctions::Trimmed(APessoa.RazaoSocial).empty() || !TLibFunctions::Trimmed(APessoa.NomeFantasia).empty())
    return true;
  AErro = "LEGAL_NAME_REQUIRED";
  return false;
}

Json TVuqPayload::MontarObjeto(const TVuqPessoa& p) {
  Json o = Json::object();
  o["document"] = TLibDocumento::Normalizar(p.Documento);
  incluirTexto(o, "razao_social", TLibFunctions::Trimmed(p.RazaoSocial));
  incluirTexto(o, "nome_fantasia", TLibFunctions::Trimmed(p.NomeFantasia));
  incluirTexto(o, "logradouro", TLibFunctions::Trimmed(p.Logradouro));
  incluirTexto(o, "numero", TLibFunctions::Trimmed(p.Numero));
  incluirTexto(o, "complemento", TLibFunctions::Trimmed(p.Complemento));
  incluirTexto(o, "bairro", TLibFunctions::Trimmed(p.Bairro));
  incluirTexto(o, "municipio", TLibFunctions::Trimmed(p.Municipio));
  incluirTexto(o, "uf", upperAscii(TLibFunctions::Trimmed(p.UF)));
  incluirTexto(o, "cep", TLibFunctions::SomenteNumero(p.CEP));
  // Only seven-digit codes go out: 3550308 passes, while 0 (unset) or 355030 leaves the member
  // out.
  if (p.CodigoMunicipioIbge >= 1000000 && p.CodigoMunicipioIbge <= 9999999)
    o["codigo_municipio_ibge"] = p.CodigoMunicipioIbge;
  incluirTexto(o, "email", TLibFunctions::Trimmed(p.Email));
  incluirTexto(o, "ddd_telefone_1", TLibFunctions::SomenteNumero(p.Telefone1));
  incluirTexto(o, "ddd_telefone_2", TLibFunctions::SomenteNumero(p.Telefone2));
  if (p.DataNascimento.value > 0) o["data_nascimento"] = dataIso(p.DataNascimento);

  Json ombrial = Json::object();
  if (p.OrigemCodigo != 0) ombrial["cdfornecedor"] = p.OrigemCodigo;
  incluirTexto(ombrial, "guid_id", TLibFunctions::Trimmed(p.OrigemGuid));
  if (p.OrigemSistema != 0) ombrial["sistema"] = p.OrigemSistema;
  incluirTexto(ombrial, "inscricao_estadual", TLibFunctions::Trimmed(p.InscricaoEstadual));
  // An unknown flag is left out, so the service can tell it from a known false.
  if (p.TemInabilitado) ombrial["inabilitado"] = p.Inabilitado;
  if (!ombrial.empty()) o["ombrial"] = std::move(ombrial);
  return o;
}

std::string TVuqPayload::Montar(const TVuqPessoa& APessoa) {
  // Stored text may hold bytes that are not valid UTF-8; the replace handler substitutes them,
  // where the default one would throw.
  return MontarObjeto(APessoa).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ov::payments
