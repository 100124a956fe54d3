#pragma once
// What a run delivered, per dataset, so that marking stamps exactly the rows
// that went out: a row that comes to qualify between the listing and the
// marking stays unmarked for the next run. Keys are the records' own
// numbers (taxpayer codes, property codes, property–taxpayer pairs,
// sequential numbers); the statements take them as decimal integers only.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "reporting/submission/records/esfinge_records.h"

namespace ov::submission {

// A property and the taxpayer holding it.
using TParChave = std::pair<int32_t, int32_t>;

struct TChavesEntregues {
  std::vector<int32_t> contribuintes;      // taxpayer codes
  std::vector<int32_t> imoveisUrbanos;     // "01." property codes
  std::vector<int32_t> imoveisRurais;      // "02." property codes
  std::vector<TParChave> propriedadesUrbanas;
  std::vector<TParChave> propriedadesRurais;
  // Tax credit assessments: each record's ESFINGE_SEQUENCIAL, per tax kind
  // (indexed by the kind's code, 0 to 6).
  std::array<std::vector<int32_t>, 7> lancamentos;
  // Write-offs and discounts: "codigoSequencialOperacaoBaixa".
  std::vector<int32_t> baixas;
  std::vector<int32_t> descontos;
  std::vector<int32_t> descontosAcordoDivida;
  std::vector<int32_t> descontosAcordoDebito;
  // Collections journal: "codigoSequencialOperacaoArrecadacao".
  std::vector<int32_t> diario;
  std::vector<int32_t> diarioAcordoDivida;
  std::vector<int32_t> diarioAcordoDebito;

  void adicionar(const TCadastrosContribuintesArrayListClass& AList);
  void adicionar(const TCadastrosImobiliariosArrayListClass& AList);
  void adicionar(const TCadastrosPropriedadesImobiliariasArrayListClass& AList);
  void adicionar(const TLancamentosCreditosTributariosArrayListClass& AList);
  // AOutras's keys after these, member by member.
  void juntar(TChavesEntregues&& AOutras);
};

// The property code of a registration number with the given prefix
// ("01." or "02."); false for any other text.
bool codigoInscricao(const std::string& AInscricao, const char* APrefixo, int32_t& ACodigo);

// One statement that sets <AMark> = <id> on the rows of <ATable> whose
// <AKey> is one of the keys (and, when asked, whose mark is NULL), each row
// found through the key's index: an EXECUTE BLOCK walking texts of at most
// 1,500 single numbers, then texts of at most 800 ranges "low:high" (runs of
// consecutive keys, each one walk of the index). Long IN lists cost Firebird
// more to prepare than to run. Empty for no key.
std::string marcarPorChaves(const std::string& ATable, const std::string& AKey, const std::string& AMark,
                            int32_t ARemessaId, const std::vector<int32_t>& AKeys, bool ASomenteNaoMarcadas);

// The same for pairs of key columns (texts of at most 800 pairs "a:b"),
// each pair one key lookup of a row whose mark is NULL; empty for no pair.
std::string marcarPorPares(const std::string& ATable, const std::string& AKey1, const std::string& AKey2,
                           const std::string& AMark, int32_t ARemessaId, const std::vector<TParChave>& APairs);

}  // namespace ov::submission
