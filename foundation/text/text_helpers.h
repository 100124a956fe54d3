#pragma once
// Text helpers for display and for the database: Brazilian display masks,
// digit filters, case mapping that covers the accented letters of
// Portuguese, a cleaner for names, title case for personal names, padding, a
// field splitter, a word search and an extractor for tagged text.
// Texts are UTF-8; lengths and positions count characters, not bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

// Display masks of Set_Mascara, in this order.
enum TPMascaras {
  M_TELEFONE,
  M_CPF_CNPJ,
  M_CEP,
  M_CNS,
  M_NUMEROS,
  M_MM_YYYY,
  M_HORA,
  M_DATA,
  M_HORA_H,
  M_NUMERIC,
  M_SIGTAP
};

namespace TLibFunctions {

// Throws std::invalid_argument for M_NUMERIC on a text without digits.
std::string Set_Mascara(std::string_view AValue, TPMascaras AMask, int32_t ADecimals);
// Two decimals; empty text for a single character (except M_NUMEROS) and
// for any failure.
std::string Set_Mascara(std::string_view AValue, TPMascaras AMask);

std::string SomenteNumero(std::string_view AValue);
std::string removeNumero(std::string_view AValue);
// Field Sequencia (from 0) of Texto split at a one-character separator.
std::string SubString(std::string_view Texto, std::string_view Separador, int32_t Sequencia);

std::string UpperCaseMesmo(std::string_view AValue);
std::string LowerCaseMesmo(std::string_view AValue);
std::string RemoveCaracterNome(std::string_view AValue);
bool verificaCaracterEspecial(std::string_view Str);
std::string PriMaiuscula(std::string_view AValue);

std::string LPad(std::string_view value, int32_t Tamanho, char32_t caractere);
std::string RPad(std::string_view value, int32_t Tamanho, char32_t caractere);
std::string Preenchebrancos(std::string_view Str, int32_t Tam);
std::string RetiraZeroInicial(std::string_view P_CAMPO);

bool ContainsString(std::string_view ASource, const std::vector<std::string>& aList, bool AForceUpper);

std::string ExtractTagsBetween(std::string_view AValue, int32_t APosition, std::string_view ATagStart,
                               std::string_view ATagEnd, std::string_view ANewValue, bool AWithTags,
                               bool AModelXML);

}  // namespace TLibFunctions
}  // namespace ov
