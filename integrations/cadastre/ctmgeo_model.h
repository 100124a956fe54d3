#pragma once
// The real-estate cadastre as the geo client sees it: urban properties
// (KOV_IMOVEL) with their building units (KOV_PREDIO), rural properties
// (KOV_IMOVEL_RURAL), their data access and the reference lists the client
// picks codes from.
//
// Every property carries a free-form detail document exchanged under
// "dadosAdicionais" and stored in CTMGEO_DETALHE in its transport form
// (foundation/peers/json_transport.h), at most kLimiteDetalhe characters so the
// list selects can read it back through a VARCHAR cast.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/tax-registry/base_dao.h"
#include "foundation/database/database.h"
#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"
#include "platform/core/json.h"
#include "platform/web/request.h"

#define OV_GEO_FIELD(member, json, pk, persist, sub, ...)                                                   \
  OV_FIELD(member, json, ::ov::TPropertyFields(pk, false, false, ::ov::sub, "", persist, false, true) \
                             __VA_OPT__(, ) __VA_ARGS__)

namespace ov {

inline constexpr size_t kLimiteDetalhe = 32765;

// One building unit of an urban property, keyed by (IMO_CODIGO, PRD_UNIDADE);
// the property code is not part of the record. A body fills every field;
// only "unidade" and "area" travel in answers.
class TCTMGEOUnidade : public TModelBase {
 public:
  int32_t FPRD_UNIDADE = 0;
  double FPRD_AREA = 0;
  int32_t FPRD_ANOCONSTRUCAO = 0;
  std::string FDTCONSTRUCAO_INICIO;
  std::string FDTCONSTRUCAO_FINAL;

  OV_MODEL(TCTMGEOUnidade, TModelBase, TTableName("KOV_PREDIO", true), TTableMatching(""),
           OV_GEO_FIELD(FPRD_UNIDADE, "unidade", false, true, fstInteger),
           OV_GEO_FIELD(FPRD_AREA, "area", false, true, fstDouble),
           OV_GEO_FIELD(FPRD_ANOCONSTRUCAO, "anoConstrucao", false, true, fstInteger, NotMarshalled{}),
           OV_GEO_FIELD(FDTCONSTRUCAO_INICIO, "inicioConstrucao", false, true, fstDate, NotMarshalled{}),
           OV_GEO_FIELD(FDTCONSTRUCAO_FINAL, "fimConstrucao", false, true, fstDate, NotMarshalled{}))
};

using TCTMGEOUnidades = std::vector<std::unique_ptr<TCTMGEOUnidade>>;

// The unit as marshalled: {"unidade": n, "area": a}.
Json unidadeToJSON(const TCTMGEOUnidade& AUnidade);

class TCTMGEOImovelModel : public TModelBase {
 public:
  int32_t Fimo_codigo = 0;
  std::string Fimo_inscricao;
  std::string Fimo_status;
  int32_t Fdis_codigo = 0;
  std::string Fdistrito;
  int32_t Fset_codigo = 0;
  std::string Fsetor;
  std::string Fimo_quadra;
  std::string Fimo_lote;
  int32_t Fimo_unidade = 0;
  int32_t Flog_codigo = 0;
  std::string Fnome_logradouro;
  int32_t Fimo_tipo_logradouro = 0;
  std::string Ftipo_logradouro;
  std::string Fimo_numero;
  std::string Fimo_complemento;
  int32_t Fbai_codigo = 0;
  std::string Fnome_bairro;
  int32_t Fid_loteamento = 0;
  std::string Fnome_loteamento;
  int32_t Fcond_codigo = 0;
  std::string Fnome_edificio;
  double Fimo_aliquota = 0;
  int32_t Fcob_codigo = 0;
  std::string Fnome_razao_social;
  std::string Ftipo_contribuinte;
  std::string Fdocumento;
  int32_t Fcodigo_logradouro_proprietario = 0;
  int32_t Fnumero_logradouro_proprietario = 0;
  int32_t Fcodigo_bairro_proprietario = 0;
  double Ftestada_principal = 0;
  double Fprofundidade = 0;
  double Farea_terreno = 0;
  double Fimo_area_construcao = 0;
  std::string Futilizacao;
  std::string Fdescricao_utilizacao;
  // Not marshalled and without a JSON name: never in the model's JSON, never
  // filled from a body, never saved by the generic save; the answers carry
  // some of them under keys of their own.
  std::string Fctmgeo_detalhe;
  std::string Fcodigo_externo;
  std::string Fsinter_cib;
  std::string Fsinter_status;
  std::string Fsinter_enviado_em;
  std::string Fdescricao_logradouro;
  std::string Fdescricao_bairro;
  std::string Fdescricao_loteamento;
  // The detail document; none when it could not be read.
  std::optional<Json> FdadosAdicionais;
  std::string Fimo_data_cadastro;
  std::string Fdatamod;
  std::string Fdata_sync;
  TCTMGEOUnidades Funidades;

  OV_MODEL(TCTMGEOImovelModel, TModelBase, TTableName("KOV_IMOVEL", true), TTableMatching(""),
           OV_GEO_FIELD(Fimo_codigo, "imovelCodigo", true, true, fstInteger),
           OV_GEO_FIELD(Fimo_inscricao, "inscricao", false, true, fstString),
           OV_GEO_FIELD(Fimo_status, "status", false, true, fstString),
           OV_GEO_FIELD(Fdis_codigo, "disCodigo", false, true, fstInteger),
           OV_GEO_FIELD(Fdistrito, "distrito", false, false, fstString),
           OV_GEO_FIELD(Fset_codigo, "setCodigo", false, true, fstInteger),
           OV_GEO_FIELD(Fsetor, "setor", false, false, fstString),
           OV_GEO_FIELD(Fimo_quadra, "quadra", false, true, fstString),
           OV_GEO_FIELD(Fimo_lote, "lote", false, true, fstString),
           OV_GEO_FIELD(Fimo_unidade, "unidade", false, true, fstInteger),
           OV_GEO_FIELD(Flog_codigo, "codigoLogradouro", false, true, fstInteger),
           OV_GEO_FIELD(Fnome_logradouro, "nomeLogradouro", false, false, fstString),
           OV_GEO_FIELD(Fimo_tipo_logradouro, "codigoTipoLogradouro", false, true, fstInteger),
           OV_GEO_FIELD(Ftipo_logradouro, "tipoLogradouro", false, false, fstString),
           OV_GEO_FIELD(Fimo_numero, "numero", false, true, fstString),
           OV_GEO_FIELD(Fimo_complemento, "complemento", false, true, fstString),
           OV_GEO_FIELD(Fbai_codigo, "codigoBairro", false, true, fstInteger),
           OV_GEO_FIELD(Fnome_bairro, "nomeBairro", false, false, fstString),
           OV_GEO_FIELD(Fid_loteamento, "codigoLoteamento", false, true, fstInteger),
           OV_GEO_FIELD(Fnome_loteamento, "nomeLoteamento", false, false, fstString),
           OV_GEO_FIELD(Fcond_codigo, "codigoEdificio", false, true, fstInteger),
           OV_GEO_FIELD(Fnome_edificio, "nomeEdificio", false, false, fstString),
           OV_GEO_FIELD(Fimo_aliquota, "aliquota", false, true, fstDouble),
           OV_GEO_FIELD(Fcob_codigo, "codigoProprietario", false, true, fstInteger),
           OV_GEO_FIELD(Fnome_razao_social, "nomeRazaoSocial", false, false, fstString),
           OV_GEO_FIELD(Ftipo_contribuinte, "tipoContribuinte", false, false, fstString),
           OV_GEO_FIELD(Fdocumento, "documentoContribuinte", false, false, fstString),
           OV_GEO_FIELD(Fcodigo_logradouro_proprietario, "codigoLogradouroProprietario", false, false, fstInteger),
           OV_GEO_FIELD(Fnumero_logradouro_proprietario, "numeroLogradouroProprietario", false, false, fstInteger),
           OV_GEO_FIELD(Fcodigo_bairro_proprietario, "codigoBairroProprietario", false, false, fstInteger),
           OV_GEO_FIELD(Ftestada_principal, "testadaPrincipal", false, false, fstDouble),
           OV_GEO_FIELD(Fprofundidade, "profundidade", false, false, fstDouble),
           OV_GEO_FIELD(Farea_terreno, "areaTerreno", false, false, fstDouble),
           OV_GEO_FIELD(Fimo_area_construcao, "areaTotalConstruida", false, false, fstDouble),
           OV_GEO_FIELD(Futilizacao, "utilizacao", false, false, fstString),
           OV_GEO_FIELD(Fdescricao_utilizacao, "descricaoUtilizacao", false, false, fstString),
           OV_GEO_FIELD(Fctmgeo_detalhe, "", false, true, fstString, NotMarshalled{}),
           OV_GEO_FIELD(Fcodigo_externo, "", false, false, fstString, NotMarshalled{}),
           OV_GEO_FIELD(Fsinter_cib, "", false, false, fstString, NotMarshalled{}),
           OV_GEO_FIELD(Fsinter_status, "", false, false, fstString, NotMarshalled{}),
           OV_GEO_FIELD(Fsinter_enviado_em, "", false, false, fstDate, NotMarshalled{}),
           OV_GEO_FIELD(Fdescricao_logradouro, "descricaoLogradouro", false, false, fstString),
           OV_GEO_FIELD(Fdescricao_bairro, "descricaoBairro", false, false, fstString),
           OV_GEO_FIELD(Fdescricao_loteamento, "descricaoLoteamento", false, false, fstString),
           OV_GEO_FIELD(Fimo_data_cadastro, "dataCadastro", false, false, fstDate),
           OV_GEO_FIELD(Fdatamod, "dataAtualizacao", false, true, fstDate),
           OV_GEO_FIELD(Fdata_sync, "dataSyncAPI", false, true, fstDate), OV_FIELD(Funidades, ""))

  std::string getSelect(const std::string& AAlias = {}) override;
};

class TCTMGEOImovelRuralModel : public TModelBase {
 public:
  int32_t Fimr_codigo = 0;
  std::string Fimr_inscricao;
  int32_t Fcob_codigo = 0;
  std::string Fnome_razao_social;
  std::string Ftipo_contribuinte;
  std::string Fdocumento;
  std::string Fimr_quadra;
  std::string Fimr_lote;
  std::string Fimr_endereco;
  double Fimr_areahec = 0;
  double Fimr_aream2 = 0;
  double Fimr_vbenfeitoria = 0;
  double Fimr_vimovel = 0;
  double Fimr_vtotal = 0;
  std::string Fimr_matricula_reg;
  std::string Fimr_fazenda;
  std::string Fctmgeo_detalhe;
  std::optional<Json> FdadosAdicionais;
  std::string Fimr_data_cadastro;
  std::string Fdatamod;
  std::string Fdata_sync;

  OV_MODEL(TCTMGEOImovelRuralModel, TModelBase, TTableName("KOV_IMOVEL_RURAL", true), TTableMatching(""),
           OV_GEO_FIELD(Fimr_codigo, "imovelRuralCodigo", true, true, fstInteger),
           OV_GEO_FIELD(Fimr_inscricao, "inscricao", false, true, fstString),
           OV_GEO_FIELD(Fcob_codigo, "codigoProprietario", false, true, fstInteger),
           OV_GEO_FIELD(Fnome_razao_social, "nomeRazaoSocial", false, false, fstString),
           OV_GEO_FIELD(Ftipo_contribuinte, "tipoContribuinte", false, false, fstString),
           OV_GEO_FIELD(Fdocumento, "documentoContribuinte", false, false, fstString),
           OV_GEO_FIELD(Fimr_quadra, "quadra", false, true, fstString),
           OV_GEO_FIELD(Fimr_lote, "lote", false, true, fstString),
           OV_GEO_FIELD(Fimr_endereco, "endereco", false, true, fstString),
           OV_GEO_FIELD(Fimr_areahec, "areaHectares", false, true, fstDouble),
           OV_GEO_FIELD(Fimr_aream2, "areaM2", false, true, fstDouble),
           OV_GEO_FIELD(Fimr_vbenfeitoria, "valorBenfeitoria", false, true, fstDouble),
           OV_GEO_FIELD(Fimr_vimovel, "valorImovel", false, true, fstDouble),
           OV_GEO_FIELD(Fimr_vtotal, "valorTotal", false, true, fstDouble),
           OV_GEO_FIELD(Fimr_matricula_reg, "matriculaRegistro", false, true, fstString),
           OV_GEO_FIELD(Fimr_fazenda, "nomePropriedade", false, true, fstString),
           OV_GEO_FIELD(Fctmgeo_detalhe, "", false, false, fstString, NotMarshalled{}),
           OV_GEO_FIELD(Fimr_data_cadastro, "dataCadastro", false, false, fstDate),
           OV_GEO_FIELD(Fdatamod, "dataAtualizacao", false, true, fstDate),
           OV_GEO_FIELD(Fdata_sync, "dataSyncAPI", false, true, fstDate))

  std::string getSelect(const std::string& AAlias = {}) override;
};

// The detail text as a document: the default document for empty text, text
// that is no JSON or JSON that is no object.
std::optional<Json> parseCTMGEODetalhe(std::string_view AText);
// The 58-key document with every value null.
Json CTMGEODetalhePadrao();

class TCTMGEOImovelDAO : public TBaseDAO<TCTMGEOImovelModel, TModelList<TCTMGEOImovelModel>> {
 public:
  TCTMGEOImovelDAO() = default;
  // Bound to a connection only (reference lists, detail writes).
  explicit TCTMGEOImovelDAO(IConnectionPtr AConnection) { Fconnection = std::move(AConnection); }

  // Each listed property with its descriptions, its detail document and
  // its units (looked up on the connection).
  void completeRows(TModelList<TCTMGEOImovelModel>& AList) override;
  bool completesWithStatements() const override { return true; }
  // False when no document is given or no row changed; a document longer
  // than kLimiteDetalhe in its stored form raises before any statement.
  bool saveCTMGEODetalhe(int32_t AimovelCodigo, const Json* AdadosAdicionais);
  bool saveCTMGEODetalheRural(int32_t AimovelRuralCodigo, const Json* AdadosAdicionais);

  // The reference lists, filtered by the request's query ("filtro",
  // "baiCodigo", "disCodigo"), handed to AReader a batch of rows at a time
  // as they are read (IConnection::ReadRows). A code that is not a whole
  // 32-bit number raises before any statement runs.
  using TLeitor = IConnection::TRowsReader;
  db::RowsRead getBairro(const web::Request& Req, const TLeitor& AReader);
  db::RowsRead getLogradouro(const web::Request& Req, const TLeitor& AReader);
  db::RowsRead getDistrito(const web::Request& Req, const TLeitor& AReader);
  db::RowsRead getSetor(const web::Request& Req, const TLeitor& AReader);
  db::RowsRead getTipoLogradouro(const web::Request& Req, const TLeitor& AReader);
  db::RowsRead getUtilizacao(const web::Request& Req, const TLeitor& AReader);
  db::RowsRead getLoteamento(const web::Request& Req, const TLeitor& AReader);

 private:
  db::RowsRead ler(const std::string& ASql, const TLeitor& AReader);
  bool saveDetalhe(const char* ATabela, const char* AChave, int32_t ACodigo, const Json* ADocumento);
};

class TCTMGEOImovelRuralDAO : public TBaseDAO<TCTMGEOImovelRuralModel, TModelList<TCTMGEOImovelRuralModel>> {
 public:
  // Each listed property with its detail document.
  void completeRows(TModelList<TCTMGEOImovelRuralModel>& AList) override;
};

class TCTMGEOUnidadesDao : public TBaseDAO<TCTMGEOUnidade, TModelList<TCTMGEOUnidade>> {
 public:
  // Attaches the property's units; a property without any keeps an empty array.
  void GetUnidades(TCTMGEOImovelModel& AImovel);
  // Writes every unit of the property (UPDATE OR INSERT); units missing
  // from the array are left in place.
  void Save(const TCTMGEOImovelModel& AImovel);
};

}  // namespace ov

#undef OV_GEO_FIELD
