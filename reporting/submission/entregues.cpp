#include "reporting/submission/entregues.h"

#include <cstring>

#include "foundation/model_base.h"
#include "reporting/submission/esfinge_periodo.h"
#include "reporting/submission/records/lancamentos_creditos_tributarios.h"

namespace ov::submission {

bool codigoInscricao(const std::string& AInscricao, const char* APrefixo, int32_t& ACodigo) {
  const size_t n = std::strlen(APrefixo);
  if (AInscricao.compare(0, n, APrefixo) != 0) return false;
  int64_t v = 0;
  if (!lerInteiro(std::string_view(AInscricao).substr(n), 10, 0, 2147483647LL, v)) return false;
  ACodigo = static_cast<int32_t>(v);
  return true;
}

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
    if (codigoInscricao(r->FnumeroInscricaoImobiliaria, "01.", codigo)) imoveisUrbanos.push_back(codigo);
    else if (codigoInscricao(r->FnumeroInscricaoImobiliaria, "02.", codigo)) imoveisRurais.push_back(codigo);
  }
}

void TChavesEntregues::adicionar(const TCadastrosPropriedadesImobiliariasArrayListClass& AList) {
  for (int i = 0; i < AList.Count(); ++i) {
    const auto* r = AList.model(i);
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
    if (const auto tipo = tipoImpostoDoRegistro(*r)) lancamentos[static_cast<size_t>(*tipo)].push_back(r->FESFINGE_SEQUENCIAL);
  }
}

std::string marcarPorChaves(const std::string& ATable, const std::string& AKey, const std::string& AMark,
                            int32_t ARemessaId, const std::vector<int32_t>& AKeys, bool ASomenteNaoMarcadas) {
  if (AKeys.empty()) return {};
  constexpr size_t kPorTexto = 1500;  // 1,500 numbers of at most 12 characters fit the text
  std::string sql = "EXECUTE BLOCK AS DECLARE L VARCHAR(20000); DECLARE P INTEGER; DECLARE Q INTEGER; BEGIN ";
  for (size_t i = 0; i < AKeys.size(); i += kPorTexto) {
    sql.append("L = '");
    for (size_t j = i; j < AKeys.size() && j < i + kPorTexto; ++j) sql.append(std::to_string(AKeys[j])).append(",");
    sql.append("'; P = 1; WHILE (P < CHAR_LENGTH(L)) DO BEGIN Q = POSITION(',', L, P); UPDATE ");
    sql.append(ATable).append(" PAR SET PAR.").append(AMark).append(" = ").append(std::to_string(ARemessaId));
    sql.append(" WHERE PAR.").append(AKey).append(" = CAST(SUBSTRING(:L FROM :P FOR :Q - :P) AS INTEGER)");
    if (ASomenteNaoMarcadas) sql.append(" AND PAR.").append(AMark).append(" IS NULL");
    sql.append("; P = Q + 1; END ");
  }
  sql.append("END");
  return sql;
}

std::vector<std::string> marcarPorPares(const std::string& ATable, const std::string& AKey1, const std::string& AKey2,
                                        const std::string& AMark, int32_t ARemessaId,
                                        const std::vector<TParChave>& APairs) {
  constexpr size_t kPorComando = 500;
  std::vector<std::string> out;
  for (size_t i = 0; i < APairs.size(); i += kPorComando) {
    std::string sql = "UPDATE ";
    sql.append(ATable).append(" PAR SET PAR.").append(AMark).append(" = ").append(std::to_string(ARemessaId));
    sql.append(" WHERE PAR.").append(AMark).append(" IS NULL AND (");
    for (size_t k = i; k < APairs.size() && k < i + kPorComando; ++k) {
      if (k > i) sql.append(" OR ");
      sql.append("(PAR.").append(AKey1).append(" = ").append(std::to_string(APairs[k].first));
      sql.append(" AND PAR.").append(AKey2).append(" = ").append(std::to_string(APairs[k].second)).append(")");
    }
    sql.append(")");
    out.push_back(std::move(sql));
  }
  return out;
}

}  // namespace ov::submission
