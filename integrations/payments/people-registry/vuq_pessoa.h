#pragma once
// One person to send to the people-registry service, and the selection of
// one synchronisation pass.
#include <cstdint>
#include <string>

#include "platform/core/datetime.h"

namespace ov::payments {

struct TVuqPessoa {
  std::string Documento;  // CPF or CNPJ as stored
  std::string RazaoSocial;
  std::string NomeFantasia;
  std::string Logradouro;
  std::string Numero;
  std::string Complemento;
  std::string Bairro;
  std::string Municipio;
  std::string UF;
  std::string CEP;
  int32_t CodigoMunicipioIbge = 0;
  std::string Email;
  std::string Telefone1;
  std::string Telefone2;
  std::string InscricaoEstadual;
  DateTime DataNascimento;  // 0: none
  int32_t OrigemCodigo = 0;  // key of the person in the source
  std::string OrigemGuid;
  int32_t OrigemSistema = 0;
  bool Inabilitado = false;
  bool TemInabilitado = false;  // whether Inabilitado is known
};

struct TVuqFiltro {
  std::string Documento;  // one person only when not blank
  DateTime DesdeData;     // created or changed since, when above 0
  int32_t Limite = 0;     // at most so many, when above 0
  int32_t Offset = 0;     // skip so many, when above 0

  void Clear() { *this = TVuqFiltro{}; }
};

}  // namespace ov::payments
