/*
 * Gathers the keys of delivered records and turns them into Firebird statements that stamp the
 * matching rows with a remittance id. The adicionar overloads read a list of records and drop
 * those without a usable key, and juntar merges one set of keys into another. marcarPorChaves and
 * marcarPorPares then build one EXECUTE BLOCK each. They only return text, so running it, and the
 * transaction around it, belong to the caller.
 */
#include "reporting/submission/entregues.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "foundation/models/model_base.h"
#include "reporting/submission/esfinge_periodo.h"
#include "reporting/submission/records/lancamentos_creditos_tributarios.h"

namespace ov::submission {

// With prefix "01.", the text "01.123" gives 123. A text shorter than the prefix compares unequal
// and is refused. The upper bound given to lerInteiro is the largest int32_t, so the cast below
// loses nothing. ACodigo is written only on success.
bool codigoInscricao(const std::string& AInscricao, const char* APrefixo, int32_t& ACodigo) {
  const size_t n = std::strlen(APrefixo);
  if (AInscricao.compare(0, n, APrefixo) != 0) return false;
  int64_t v = 0;
  if (!lerInteiro(std::string_view(AInscricao).substr(n), 10, 0, 2147483647LL, v)) return false;
  ACodigo = static_cast<int32_t>(v);
  return true;
}

// A record still holding the null marker has no taxpayer code. Its marker must not enter the key
// list, because it would be sent to the database as if it were a code.
void TChavesEntregues::adicionar(const TCadastrosContribuintesArrayListClass& AList) {
  for (int i = 0; i < AList.Count(); ++i)
    if (const auto* r = AList.model(i); r && r->FnumeroMatriculaContribuinte != kNullSentinel)
      contribuintes.push_back(r->FnumeroMatriculaContribuinte);
}

void TChavesEntregues::adicionar(const TCadastrosImobiliariosArrayListClass& AList) {
  for (int i = 0; i < AList.Count(); ++i) {
    const auto* r = AList.model(i);
    if (!r) continue;
    int32_t codigo = 0;
    // The prefix decides which list gets the code, so urban 5 and rural 5 stay apart. A number
    // with neither prefix adds no key.
    if (codigoInscricao(r->FnumeroInscricaoImobiliaria, "01.", codigo)) imoveisUrbanos.push_back(codigo);
    else if (codigoInscricao(r->FnumeroInscricaoImobiliaria, "02.", codigo)) imoveisRurais.push_back(codigo);
  }
}

void TChavesEntregues::adicionar(const TCadastrosPropriedadesImobiliariasArrayListClass& AList) {
  for (int i = 0; i < AList.Count(); ++i) {
    const auto* r = AList.model(i);
    // A pair needs both halves, so a record without a taxpayer code is dropped before its property
    // number is looked at.
    if (!r || r->FnumeroMatriculaContribuinte == kNullSentinel) continue;
    int32_t codigo = 0;
    if (codigoInscricao(r->FnumeroInscricaoImobiliaria, "01.", codigo))
      propriedadesUrbanas.emplace_back(codigo, r->FnumeroMatriculaContribuinte);
    else if (codigoInscricao(r->FnumeroInscricaoImobiliaria, "02.", codigo))
      propriedadesRurais.emplace_back(codigo, r->FnumeroMatriculaContribuinte);
  }
}

void TChavesEntregues::adicionar(const TLancamentosCreditosTributariosArrayListClass& AList) {
  for (int i = 0; i < AList.Count(); ++i) {
    const auto* r = AList.model(i);
    if (!r || r->FESFINGE_SEQUENCIAL == kNullSentinel) continue;
    // The tax kind's code is the index into the array. A record whose kind cannot be told adds no
    // key.
    if (const auto tipo = tipoImpostoDoRegistro(*r)) lancamentos[static_cast<size_t>(*tipo)].push_back(r->FESFINGE_SEQUENCIAL);
  }
}

// Takes the whole vector when the destination is empty and copies the elements otherwise.
// Duplicates stay in. Each key member needs its line here: one left out would lose its keys on
// merging, and those rows would not be stamped.
void TChavesEntregues::juntar(TChavesEntregues&& AOutras) {
  auto mais = [](auto& destino, auto& origem) {
    if (destino.empty())
      destino = std::move(origem);
    else
      destino.insert(destino.end(), origem.begin(), origem.end());
  };
  mais(contribuintes, AOutras.contribuintes);
  mais(imoveisUrbanos, AOutras.imoveisUrbanos);
  mais(imoveisRurais, AOutras.imoveisRurais);
  mais(propriedadesUrbanas, AOutras.propriedadesUrbanas);
  mais(propriedadesRurais, AOutras.propriedadesRurais);
  for (size_t i = 0; i < lancamentos.size(); ++i) mais(lancamentos[i], AOutras.lancamentos[i]);
  mais(baixas, AOutras.baixas);
  mais(descontos, AOutras.descontos);
  mais(descontosAcordoDivida, AOutras.descontosAcordoDivida);
  mais(descontosAcordoDebito, AOutras.descontosAcordoDebito);
  mais(diario, AOutras.diario);
  mais(diarioAcordoDivida, AOutras.diarioAcordoDivida);
  mais(diarioAcordoDebito, AOutras.diarioAcordoDebito);
}

namespace {

// L holds the text of entries, P the start of the current entry, Q its comma and C the colon of a
// pair.
constexpr const char* kInicioBloco =
    "EXECUTE BLOCK AS DECLARE L VARCHAR(20000); DECLARE P INTEGER; DECLARE Q INTEGER; DECLARE C INTEGER; BEGIN ";
// In "12,7," the first entry has P = 1 and Q = 3, so two characters are read from position 1:
// "12".
constexpr const char* kNumero = "CAST(SUBSTRING(:L FROM :P FOR :Q - :P) AS INTEGER)";
// In "5:19," P is 1, C is 2 and Q is 5. The first half is one character from position 1, "5"; the
// second is 5 - 2 - 1 = 2 characters from position 3, "19".
constexpr const char* kPrimeiro = "CAST(SUBSTRING(:L FROM :P FOR :C - :P) AS INTEGER)";
constexpr const char* kSegundo = "CAST(SUBSTRING(:L FROM :C + 1 FOR :Q - :C - 1) AS INTEGER)";

// An entry of L and its comma: "n," or, for a pair or a range, "a:b,".
void entrada(std::string& ASql, int32_t AValor) { ASql.append(std::to_string(AValor)).append(","); }
void entrada(std::string& ASql, const std::pair<int32_t, int32_t>& APar) {
  ASql.append(std::to_string(APar.first)).append(":").append(std::to_string(APar.second)).append(",");
}

// Appends to an EXECUTE BLOCK texts of entries and, for each entry, AUpdate,
// whose values read the entry between P and Q (a pair's halves split at C).
template <class T>
void blocos(std::string& ASql, const std::vector<T>& AEntries, const std::string& AUpdate) {
  // At these limits a text has at most 1,500 x 12 = 18,000 or 800 x 24 = 19,200 characters, so
  // both fit in L. Raising a limit means redoing this sum.
  constexpr bool kPares = !std::is_same_v<T, int32_t>;
  // Entries of at most 12 ("n,") or 24 ("a:b,") characters in the 20,000 of L.
  constexpr size_t kPorTexto = kPares ? 800 : 1500;
  for (size_t i = 0; i < AEntries.size(); i += kPorTexto) {
    ASql.append("L = '");
    for (size_t j = i; j < AEntries.size() && j < i + kPorTexto; ++j) entrada(ASql, AEntries[j]);
    // The loop relies on the comma that entrada puts after every entry, the last included. Without
    // it POSITION would give 0 and P would go back to 1. After the last comma P is past the length
    // of L and the loop ends.
    ASql.append("'; P = 1; WHILE (P < CHAR_LENGTH(L)) DO BEGIN Q = POSITION(',', L, P); ");
    if (kPares) ASql.append("C = POSITION(':', L, P); ");
    ASql.append(AUpdate).append("; P = Q + 1; END ");
  }
}

// The text ends in "WHERE ", so the caller must add a condition. Table and column names go in
// unquoted and have to be plain identifiers.
std::string updateDe(const std::string& ATable, const std::string& AMark, int32_t ARemessaId) {
  std::string update = "UPDATE ";
  update.append(ATable).append(" PAR SET PAR.").append(AMark).append(" = ").append(std::to_string(ARemessaId));
  return update.append(" WHERE ");
}

}  // namespace

// Keys {7, 3, 4, 5, 3} become 3, 4, 5, 7 after sorting and removing the duplicate, then the range
// 3:5 and the single key 7.
std::string marcarPorChaves(const std::string& ATable, const std::string& AKey, const std::string& AMark,
                            int32_t ARemessaId, const std::vector<int32_t>& AKeys, bool ASomenteNaoMarcadas) {
  if (AKeys.empty()) return {};
  std::vector<int32_t> keys = AKeys;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // Runs of consecutive keys (a first remittance delivers whole tables) go
  // as ranges, each one walk of the index; the others one by one.
  std::vector<int32_t> soltas;
  std::vector<std::pair<int32_t, int32_t>> faixas;
  for (size_t i = 0; i < keys.size();) {
    // j moves to the last key of the run that starts at i. The comparison is made in 64 bits
    // because adding 1 to the largest int32_t would overflow.
    size_t j = i;
    while (j + 1 < keys.size() && static_cast<int64_t>(keys[j + 1]) == static_cast<int64_t>(keys[j]) + 1) ++j;
    if (j > i) faixas.emplace_back(keys[i], keys[j]);
    else soltas.push_back(keys[i]);
    i = j + 1;
  }
  const std::string update = updateDe(ATable, AMark, ARemessaId).append("PAR.").append(AKey);
  std::string um = update;
  um.append(" = ").append(kNumero);
  std::string faixa = update;
  faixa.append(" BETWEEN ").append(kPrimeiro).append(" AND ").append(kSegundo);
  if (ASomenteNaoMarcadas) {
    um.append(" AND PAR.").append(AMark).append(" IS NULL");
    // A range must not pick the mark column's own index, where it has one
    // (IPC_ITEM's REMESSA_ID): Firebird would walk that index's whole NULL
    // part for every range. "+ 0" keeps the test and leaves the index out.
    faixa.append(" AND PAR.").append(AMark).append(" + 0 IS NULL");
  }
  std::string sql = kInicioBloco;
  // An empty vector adds no text, so keys that are all single or all in runs give a block with one
  // kind of loop.
  blocos(sql, soltas, um);
  blocos(sql, faixas, faixa);
  return sql.append("END");
}

// Pairs are neither sorted nor made unique. A repeated pair does no harm, since its second update
// finds the mark already set and matches no row.
std::string marcarPorPares(const std::string& ATable, const std::string& AKey1, const std::string& AKey2,
                           const std::string& AMark, int32_t ARemessaId, const std::vector<TParChave>& APairs) {
  if (APairs.empty()) return {};
  std::string update = updateDe(ATable, AMark, ARemessaId);
  update.append("PAR.").append(AKey1).append(" = ").append(kPrimeiro);
  update.append(" AND PAR.").append(AKey2).append(" = ").append(kSegundo);
  update.append(" AND PAR.").append(AMark).append(" IS NULL");
  std::string sql = kInicioBloco;
  blocos(sql, APairs, update);
  return sql.append("END");
}

}  // namespace ov::submission
