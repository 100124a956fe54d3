/*
 * Maps the urban and rural property tables to two models and declares the DAOs that read them,
 * build the JSON documents and record what came back. A field entry ties a C++ member to its JSON
 * name, key flag, persist flag and value type, and the generic load and save work from those
 * entries. For an urban property, a caller builds a document with the DAO, sends it, and then
 * passes the outcome to the write-back for that kind of exchange. The rural side declares only the
 * write-back for a send. Builders and checks report a refusal through a message argument, so their
 * result must be tested before use.
 */
#pragma once
// The federal real-estate registry's view of the cadastre: the registry
// columns of urban and rural properties, their write-backs after each
// exchange, the property and deactivation documents, and the registry code
// lists the municipality keeps.
//
// The generic save of these models writes only the key and the five columns
// the municipality maintains; CIB, status, reference, sender, error and
// deactivation columns change only through the write-backs below.
#include <cstdint>
#include <optional>
#include <string>

#include "api/tax-registry/base_dao.h"
#include "foundation/database/database.h"
#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"
#include "platform/core/json.h"

// Shortens the field lists below to the settings that differ between columns; the other
// TPropertyFields flags are fixed here. The macro puts ::ov:: in front of sub, so entries pass the
// bare name, such as fstInteger. It is undefined at the end of the header and cannot leak into
// files that include it.
#define OV_SINTER_FIELD(member, json, pk, persist, sub, friendly) \
  OV_FIELD(member, json, ::ov::TPropertyFields(pk, false, false, ::ov::sub, friendly, persist, false, true))

namespace ov {

// Urban property row. Members start at zero or empty, so a fresh model cannot tell a missing value
// from a stored zero or an empty text. A new column needs both a member and an entry in the
// OV_MODEL list, and its persist flag decides whether the generic save may overwrite it.
class TSinterImovelModel : public TModelBase {
 public:
  int32_t Fimo_codigo = 0;
  int32_t Fsinter_tipo_arquitetonico = 0;
  // Text that goes with the code above it. It is not persisted, so to change the type on a
  // property set the code; a new text here is dropped on save.
  std::string Ftipo_arquitetonico_descricao;
  int32_t Fsinter_padrao_construtivo = 0;
  std::string Fpadrao_construtivo_descricao;
  double Fsinter_valor_ref_mercado = 0;
  // Dates are held as text in the member while the field entry declares them fstDate, so the
  // conversion depends on that entry and not on the C++ type.
  std::string Fsinter_data_valor_mercado;
  std::string Fsinter_possui_piscina;
  std::string Fsinter_inscricao;
  std::string Fcodigo_externo;
  // Only the urban model has this column. Code shared between the two models cannot count on it.
  std::string Fsinter_situacao;
  // Not persisted: assigning it on the model and saving leaves the table as it was.
  // AtualizarRetornoEnvio and AtualizarRetornoConsulta are the calls that take a new value.
  std::string Fsinter_cib;
  std::string Fsinter_status;
  std::string Fsinter_enviado_em;
  std::string Fsinter_id_referencia;
  std::string Fsinter_atualizado_por;
  std::string Fsinter_ativo;
  std::string Fsinter_ultimo_erro;
  std::string Fimo_data_cadastro;
  std::string Fdatamod;

  // In each entry the first flag marks the key and the second allows saving. For example,
  // "possuiPiscina" has false, true and is saved, while "cib" has false, false and is only read.
  // Turning the second flag on for an exchange column would let an ordinary save put an old value
  // over a newer write-back.
  OV_MODEL(TSinterImovelModel, TModelBase, TTableName("KOV_IMOVEL", true), TTableMatching(""),
           OV_SINTER_FIELD(Fimo_codigo, "imovelCodigo", true, true, fstInteger, "Codigo Imovel"),
           OV_SINTER_FIELD(Fsinter_tipo_arquitetonico, "tipoArquitetonicoCodigo", false, true, fstInteger, ""),
           OV_SINTER_FIELD(Ftipo_arquitetonico_descricao, "tipoArquitetonicoDescricao", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_padrao_construtivo, "padraoConstrutivoCodigo", false, true, fstInteger, ""),
           OV_SINTER_FIELD(Fpadrao_construtivo_descricao, "padraoConstrutivoDescricao", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_valor_ref_mercado, "valorReferenciaMercado", false, true, fstDouble, ""),
           OV_SINTER_FIELD(Fsinter_data_valor_mercado, "dataUltimoValorMercado", false, true, fstDate, ""),
           OV_SINTER_FIELD(Fsinter_possui_piscina, "possuiPiscina", false, true, fstString, ""),
           OV_SINTER_FIELD(Fsinter_inscricao, "inscricaoSinter", false, false, fstString, ""),
           OV_SINTER_FIELD(Fcodigo_externo, "codigoExterno", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_situacao, "situacao", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_cib, "cib", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_status, "statusSinter", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_enviado_em, "enviadoEm", false, false, fstDate, ""),
           OV_SINTER_FIELD(Fsinter_id_referencia, "idReferencia", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_atualizado_por, "atualizadoPor", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_ativo, "ativo", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_ultimo_erro, "ultimoErro", false, false, fstString, ""),
           OV_SINTER_FIELD(Fimo_data_cadastro, "criadoEm", false, false, fstDate, ""),
           OV_SINTER_FIELD(Fdatamod, "atualizadoEm", false, false, fstDate, ""))

  std::string getSelect(const std::string& AAlias = {}) override;
};

// Rural counterpart of the urban model, with its own table, key and creation date column. The two
// classes share no base beyond TModelBase, so a column common to both has to be added or changed
// in each.
class TSinterImovelRuralModel : public TModelBase {
 public:
  int32_t Fimr_codigo = 0;
  int32_t Fsinter_tipo_arquitetonico = 0;
  std::string Ftipo_arquitetonico_descricao;
  int32_t Fsinter_padrao_construtivo = 0;
  std::string Fpadrao_construtivo_descricao;
  double Fsinter_valor_ref_mercado = 0;
  std::string Fsinter_data_valor_mercado;
  std::string Fsinter_possui_piscina;
  std::string Fsinter_inscricao;
  std::string Fcodigo_externo;
  // Follows the same rule as in the urban model: it is read with the row but left out of the
  // generic save.
  std::string Fsinter_cib;
  std::string Fsinter_status;
  std::string Fsinter_enviado_em;
  std::string Fsinter_id_referencia;
  std::string Fsinter_atualizado_por;
  std::string Fsinter_ativo;
  std::string Fsinter_ultimo_erro;
  std::string Fimr_data_cadastro;
  std::string Fdatamod;

  // Apart from the key, the JSON names match those of the urban list, so a consumer can read both
  // kinds alike. The differences are "imovelRuralCodigo" in place of "imovelCodigo" and the
  // absence of "situacao".
  OV_MODEL(TSinterImovelRuralModel, TModelBase, TTableName("KOV_IMOVEL_RURAL", true), TTableMatching(""),
           OV_SINTER_FIELD(Fimr_codigo, "imovelRuralCodigo", true, true, fstInteger, "Codigo Imovel Rural"),
           OV_SINTER_FIELD(Fsinter_tipo_arquitetonico, "tipoArquitetonicoCodigo", false, true, fstInteger, ""),
           OV_SINTER_FIELD(Ftipo_arquitetonico_descricao, "tipoArquitetonicoDescricao", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_padrao_construtivo, "padraoConstrutivoCodigo", false, true, fstInteger, ""),
           OV_SINTER_FIELD(Fpadrao_construtivo_descricao, "padraoConstrutivoDescricao", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_valor_ref_mercado, "valorReferenciaMercado", false, true, fstDouble, ""),
           OV_SINTER_FIELD(Fsinter_data_valor_mercado, "dataUltimoValorMercado", false, true, fstDate, ""),
           OV_SINTER_FIELD(Fsinter_possui_piscina, "possuiPiscina", false, true, fstString, ""),
           OV_SINTER_FIELD(Fsinter_inscricao, "inscricaoSinter", false, false, fstString, ""),
           OV_SINTER_FIELD(Fcodigo_externo, "codigoExterno", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_cib, "cib", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_status, "statusSinter", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_enviado_em, "enviadoEm", false, false, fstDate, ""),
           OV_SINTER_FIELD(Fsinter_id_referencia, "idReferencia", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_atualizado_por, "atualizadoPor", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_ativo, "ativo", false, false, fstString, ""),
           OV_SINTER_FIELD(Fsinter_ultimo_erro, "ultimoErro", false, false, fstString, ""),
           OV_SINTER_FIELD(Fimr_data_cadastro, "criadoEm", false, false, fstDate, ""),
           OV_SINTER_FIELD(Fdatamod, "atualizadoEm", false, false, fstDate, ""))

  std::string getSelect(const std::string& AAlias = {}) override;
};

// The property document and its pieces (pure routines, tested on their own).
namespace sinter {
// value rounded to `decimals` places, halves to the even neighbour, as a
// JSON number (an integral result is written as an integer).
Json JsonNumeroArredondado(double value, int decimals);
bool IsCategoriaPredial(std::string_view category);
std::string RemoverAcentos(std::string_view text);
int32_t NaturezaItbiParaTpTransacao(std::string_view nature);
// "yyyy-mm-dd" of a date value; empty for null.
std::string DataIso(const Value& v);
}  // namespace sinter

// Urban DAO. It adds the registry write-backs, the lookups and the document builders to the
// generic load and save inherited from TBaseDAO.
class TSinterImovelDAO : public TBaseDAO<TSinterImovelModel, TModelList<TSinterImovelModel>> {
 public:
  TSinterImovelDAO() = default;
  // Takes over the caller's connection pointer by moving it into the inherited Fconnection, so the
  // object works on the connection it was given.
  explicit TSinterImovelDAO(IConnectionPtr AConnection) { Fconnection = std::move(AConnection); }

  // Write-backs: true when a row changed. An error text of blanks counts as
  // none (NULL is stored).
  bool AtualizarRetornoEnvio(int32_t AImovelCodigo, const std::string& ACib, const std::string& AStatus,
                             const std::string& AIdReferencia, const std::string& AUsuario, const std::string& AErro);
  // Takes no user and no error text, unlike the write-back for a send: a query brings back just
  // the CIB and the situation.
  bool AtualizarRetornoConsulta(int32_t AImovelCodigo, const std::string& ACib, const std::string& ASituacao);
  // Takes no CIB, since a deactivation does not hand out a new one. The type, reason and
  // complement are the same three values MontarPayloadDesativacao receives, so pass the ones that
  // were actually sent.
  bool AtualizarRetornoDesativacao(int32_t AImovelCodigo, const std::string& ASituacao, const std::string& AUsuario,
                                   int32_t ATipoDesativacao, int32_t AMotivoDesativacao,
                                   const std::string& AComplemento, const std::string& AErro);
  // Keyed by the ITBI's code and year together, not by the property; the code alone is not enough
  // to name the row.
  bool AtualizarRetornoEnvioItbi(int32_t AItbiCodigo, int32_t AItbiAno, const std::string& AProtocolo,
                                 const std::string& AStatus, const std::string& AErro);

  // Both texts come back through the reference arguments, so test the returned bool before relying
  // on them.
  bool GetCibEInscricao(int32_t AImovelCodigo, std::string& ACib, std::string& AInscricao);
  // Yields the code and year pair in the form MontarPayload and MontarPartesItbi take it.
  bool UltimoItbiDoImovel(int32_t AImovelCodigo, int32_t& ACodigo, int32_t& AAno);

  // The deactivation document; nothing, with the reason, when refused.
  std::optional<Json> MontarPayloadDesativacao(int32_t AImovelCodigo, int32_t ATipoDesativacao,
                                               int32_t AMotivoDesativacao, const std::string& AComplemento,
                                               std::string& AMensagemErro);
  // The property document; nothing, with the reason, when the property
  // cannot be sent. ABlocoItbiEnviado tells whether the ITBI block went in.
  std::optional<Json> MontarPayload(int32_t AImovelCodigo, std::string& AMensagemErro, int32_t AItbiCodigo,
                                    int32_t AItbiAno, bool& ABlocoItbiEnviado);
  // Shorter form for callers that do not need to know whether the ITBI block went in. Use the
  // five-argument form when an ITBI write-back depends on that answer.
  std::optional<Json> MontarPayload(int32_t AImovelCodigo, std::string& AMensagemErro, int32_t AItbiCodigo,
                                    int32_t AItbiAno);
  // Returns plain Json, with no optional and no message argument, so unlike the builders above it
  // has no way to hand back a refusal reason.
  Json MontarPartesItbi(int32_t AItbiCodigo, int32_t AItbiAno, bool ATransmitente);

  IDataSetPtr getTipoArquitetonico();
  IDataSetPtr getPadraoConstrutivo();
};

// Rural DAO. Beyond the generic load and save it declares a single write-back; queries,
// deactivation, ITBI and document building exist on the urban DAO alone.
class TSinterImovelRuralDAO : public TBaseDAO<TSinterImovelRuralModel, TModelList<TSinterImovelRuralModel>> {
 public:
  TSinterImovelRuralDAO() = default;
  explicit TSinterImovelRuralDAO(IConnectionPtr AConnection) { Fconnection = std::move(AConnection); }
  // Has the same argument order as the urban version, but the first number is the rural property
  // code. Both are int32_t, so the compiler will not catch one passed for the other.
  bool AtualizarRetornoEnvio(int32_t AImovelRuralCodigo, const std::string& ACib, const std::string& AStatus,
                             const std::string& AIdReferencia, const std::string& AUsuario, const std::string& AErro);
};

// The send checks on the current row of the property query; false with the
// first failing check's text.
bool ValidarImovelParaEnvio(const TMemTable& ARow, std::string& AMensagem);
// Works from a row of the table it is handed, like the check above, so the caller must have the
// table on the right property first.
int32_t TipoArquitetonicoRfb(const TMemTable& ARow);

}  // namespace ov

#undef OV_SINTER_FIELD
