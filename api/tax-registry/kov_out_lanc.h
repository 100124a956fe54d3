/*
 * Describes one assessment row and binds it to the generic list, data access and controller
 * templates. The model's field table maps each member to its JSON name, column type and key and
 * required flags, and the templates work from that model. The controller supplies the base path
 * and a Registry() that also publishes the detail routes. The detail controller fills many of
 * these members itself before it saves, so a change here has to be checked against its
 * SaveContribuintes.
 */
#pragma once
// The other-assessment table "KOV_OUT_LANC": one assessment of one of the
// municipality's other taxes, keyed by the tax's code and year (as configured
// in "KOV_OUTROS") and the assessment number. Served by the generic list,
// save and delete routes under "api/v2/ombrial/vorla/kov_out_lanc"; the
// assessment detail under ".../kov_out_lanc/detalhe" lives in
// kov_out_lanc_detalhe.h.
#include <cstdint>
#include <string>

#include "api/tax-registry/base_controller.h"
#include "api/tax-registry/base_dao.h"
#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"

namespace ov {

class TKovOutLancModelClass : public TModelBase {
 public:
  // Tax code, year and assessment number form the key. Each instalment in KOV_OLA_PARCELAS repeats
  // these three values and adds its own number.
  int32_t Fcip_codigo = 0;
  int32_t Fcip_ano = 0;
  int32_t Fola_codigo = 0;
  // The detail save sets the rate to 1 and the base to the value, so an assessment of 250.00 is
  // stored with base 250.00, rate 1 and value 250.00.
  double Fola_aliquota = 0;
  double Fola_vbase = 0;
  double Fola_valor = 0;
  double Fola_juro = 0;
  double Fola_multa = 0;
  double Fola_taxa = 0;
  double Fola_desconto = 0;
  std::string Fola_dtlancamento;  // dates are carried as text
  // The taxpayer's code, and the only required column outside the key. The detail save fills it
  // from the taxpayer it finds or inserts, and the detail list uses it to look the taxpayer up
  // again.
  int32_t Fcob_codigo = 0;
  // Starts at 0 like the other integers, and 0 is not a null. The detail save assigns
  // kNullSentinel where a code has to stay without a value.
  int32_t Fcob_codigo_requerente = 0;
  std::string Fola_descricao;
  double Fola_valorpago = 0;
  int32_t Fimo_codigo = 0;
  int32_t Fola_damimpressa = 0;
  double Fola_irrfvalor = 0;
  std::string Fola_nrcontrole;
  // A text flag, for which the detail save writes "N". Fola_damimpressa above is an integer flag
  // instead, and there the same save writes 0.
  std::string Fola_isento;
  int32_t Fcdcontrato = 0;
  int32_t Fola_ncontroleimp = 0;
  std::string Fola_ativa;
  int32_t Fusuario = 0;
  std::string Fdatamod;
  int32_t Fola_motivo_cancelamento = 0;
  std::string Fola_dtcancelamento;
  double Fola_vtotal = 0;
  double Fola_correcao = 0;
  std::string Fola_dtimpressao;
  std::string Fcodigo_sistema_anterior;
  double Fola_metragem = 0;
  // These three mirror the shape of the key: a tax code, a year and an assessment number. The
  // detail save sets all of them to kNullSentinel together, so no partial reference is left.
  int32_t Fcip_codigo_origem = 0;
  int32_t Fola_ano_origem = 0;
  int32_t Fola_codigo_origem = 0;
  std::string Fola_txlixo_imovel_rural;
  int32_t Fola_ncontrole_canc = 0;
  std::string Fola_txlixo_dt_hora_gerada;

// Shortens the table below. Unlike the instalment table's macro, it fixes the foreign key flag to
// false and uses the type name unqualified, which works because it is expanded inside namespace
// ov. It is undefined right after the table.
#define OV_OLA_FIELD(member, json, pk, required, sub) \
  OV_FIELD(member, json, TPropertyFields(pk, false, required, sub, "", true, false, true))
  // Each member has one entry here, and a new column needs both. The JSON name is the member name
  // without its leading F, in camel case, so Fola_ano_origem is olaAnoOrigem.
  // olaTxlixoDtHoraGerada is declared as a string column, while the other date members use
  // fstDate.
  OV_MODEL(TKovOutLancModelClass, TModelBase, TTableName("KOV_OUT_LANC", false), TTableMatching(""),
           OV_OLA_FIELD(Fcip_codigo, "cipCodigo", true, true, fstInteger),
           OV_OLA_FIELD(Fcip_ano, "cipAno", true, true, fstInteger),
           OV_OLA_FIELD(Fola_codigo, "olaCodigo", true, true, fstInteger),
           OV_OLA_FIELD(Fola_aliquota, "olaAliquota", false, false, fstDouble),
           OV_OLA_FIELD(Fola_vbase, "olaVbase", false, false, fstDouble),
           OV_OLA_FIELD(Fola_valor, "olaValor", false, false, fstDouble),
           OV_OLA_FIELD(Fola_juro, "olaJuro", false, false, fstDouble),
           OV_OLA_FIELD(Fola_multa, "olaMulta", false, false, fstDouble),
           OV_OLA_FIELD(Fola_taxa, "olaTaxa", false, false, fstDouble),
           OV_OLA_FIELD(Fola_desconto, "olaDesconto", false, false, fstDouble),
           OV_OLA_FIELD(Fola_dtlancamento, "olaDtlancamento", false, false, fstDate),
           OV_OLA_FIELD(Fcob_codigo, "cobCodigo", false, true, fstInteger),
           OV_OLA_FIELD(Fcob_codigo_requerente, "cobCodigoRequerente", false, false, fstInteger),
           OV_OLA_FIELD(Fola_descricao, "olaDescricao", false, false, fstString),
           OV_OLA_FIELD(Fola_valorpago, "olaValorpago", false, false, fstDouble),
           OV_OLA_FIELD(Fimo_codigo, "imoCodigo", false, false, fstInteger),
           OV_OLA_FIELD(Fola_damimpressa, "olaDamimpressa", false, false, fstInteger),
           OV_OLA_FIELD(Fola_irrfvalor, "olaIrrfvalor", false, false, fstDouble),
           OV_OLA_FIELD(Fola_nrcontrole, "olaNrcontrole", false, false, fstString),
           OV_OLA_FIELD(Fola_isento, "olaIsento", false, false, fstString),
           OV_OLA_FIELD(Fcdcontrato, "cdcontrato", false, false, fstInteger),
           OV_OLA_FIELD(Fola_ncontroleimp, "olaNcontroleimp", false, false, fstInteger),
           OV_OLA_FIELD(Fola_ativa, "olaAtiva", false, false, fstString),
           OV_OLA_FIELD(Fusuario, "usuario", false, false, fstInteger),
           OV_OLA_FIELD(Fdatamod, "datamod", false, false, fstDate),
           OV_OLA_FIELD(Fola_motivo_cancelamento, "olaMotivoCancelamento", false, false, fstInteger),
           OV_OLA_FIELD(Fola_dtcancelamento, "olaDtcancelamento", false, false, fstDate),
           OV_OLA_FIELD(Fola_vtotal, "olaVtotal", false, false, fstDouble),
           OV_OLA_FIELD(Fola_correcao, "olaCorrecao", false, false, fstDouble),
           OV_OLA_FIELD(Fola_dtimpressao, "olaDtimpressao", false, false, fstDate),
           OV_OLA_FIELD(Fcodigo_sistema_anterior, "codigoSistemaAnterior", false, false, fstString),
           OV_OLA_FIELD(Fola_metragem, "olaMetragem", false, false, fstDouble),
           OV_OLA_FIELD(Fcip_codigo_origem, "cipCodigoOrigem", false, false, fstInteger),
           OV_OLA_FIELD(Fola_ano_origem, "olaAnoOrigem", false, false, fstInteger),
           OV_OLA_FIELD(Fola_codigo_origem, "olaCodigoOrigem", false, false, fstInteger),
           OV_OLA_FIELD(Fola_txlixo_imovel_rural, "olaTxlixoImovelRural", false, false, fstString),
           OV_OLA_FIELD(Fola_ncontrole_canc, "olaNcontroleCanc", false, false, fstInteger),
           OV_OLA_FIELD(Fola_txlixo_dt_hora_gerada, "olaTxlixoDtHoraGerada", false, false, fstString))
#undef OV_OLA_FIELD
};

// A named list type that the data access and controller templates below take as an argument.
class TKovOutLancArrayListClass : public TModelList<TKovOutLancModelClass> {};

class TKovOutLancDAOClass : public TBaseDAO<TKovOutLancModelClass, TKovOutLancArrayListClass> {};

class TKovOutLancControllerClass
    : public TBaseController<TKovOutLancControllerClass, TKovOutLancArrayListClass, TKovOutLancModelClass,
                             TKovOutLancDAOClass> {
 public:
  // Registry() opens its route group on this path, so the detail routes follow any change made
  // here.
  static std::string getBasePath() { return "api/v2/ombrial/vorla/kov_out_lanc"; }
  // GET, POST and DELETE on "/" (the assessment) and on "/detalhe" (the
  // assessment with its taxpayer).
  static void Registry();
};

}  // namespace ov
