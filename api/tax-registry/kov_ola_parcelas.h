/*
 * Describes one instalment row and gives it the list, data access and controller types that the
 * generic layer needs. The model holds the values, and its field table ties each member to a JSON
 * name, a column type and the key and required flags. The list, data access and controller classes
 * add no behaviour beyond the path; they bind the model to the base templates. AfterSave in
 * kov_out_lanc_detalhe.cpp uses this controller to write the first instalment of a new assessment.
 */
#pragma once
// The instalment table "KOV_OLA_PARCELAS": one row per instalment of an
// other-tax assessment, keyed by instalment number, tax code, tax year and
// assessment number. Served by the generic list, save and delete routes
// under "api/v2/ombrial/vorla/kov_ola_parcelas".
//
// Other controllers store an instalment inside their own transaction with
// TKovOlaParcelasControllerClass::instance().save(req, model, connection).
#include <cstdint>
#include <string>

#include "api/tax-registry/base_controller.h"
#include "api/tax-registry/base_dao.h"
#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"

// Shortens the field table below to the settings that vary between columns; the trailing
// TPropertyFields arguments are the same for every column. The type name is pasted after ::ov::,
// so entries pass a bare name such as fstDate. The macro is undefined at the end of the header, so
// it does not leak into the files that include it.
#define OV_OLP_FIELD(member, json, pk, fk, required, sub) \
  OV_FIELD(member, json, ::ov::TPropertyFields(pk, fk, required, ::ov::sub, "", true, false, true))

namespace ov {

// Dates travel as text written as date literals; amounts as doubles. The
// PIX creation time is plain text over a timestamp column: the save writes it
// as the column takes it. With four key columns every save is an UPDATE OR
// INSERT matching on all four.
class TKovOlaParcelasModelClass : public TModelBase {
 public:
  // These four members form the key. Tax code, tax year and assessment number repeat the key of
  // the parent row in KOV_OUT_LANC, and the instalment number tells the rows of one assessment
  // apart: assessment (12, 2024, 7) has its first instalment under (1, 12, 2024, 7).
  int32_t Folp_numero = 0;
  int32_t Fcip_codigo = 0;
  int32_t Fcip_ano = 0;
  int32_t Fola_codigo = 0;
  // The value is the one amount the field table marks as required. The other amounts start at 0
  // and may be left out.
  double Folp_valor = 0;
  double Folp_taxa = 0;
  double Folp_juro = 0;
  double Folp_vdesconto = 0;
  double Folp_multa = 0;
  std::string Folp_dtpagamento;
  // Required by the field table, so code that builds an instalment itself has to put some text
  // here. The second bar code member, with the suffix _s, is optional.
  std::string Folp_codigodebarras;
  std::string Folp_dtgeracao;
  std::string Folp_dtvencimento;
  double Folp_valorpago = 0;
  int32_t Folp_cancelado = 0;
  double Folp_indice = 0;
  std::string Folp_codigodebarras_s;
  int32_t Folp_automatica = 0;
  std::string Fcip_cobranca;
  std::string Fcip_vencimentobase;
  int32_t Fusuario = 0;
  std::string Fdatamod;
  std::string Folp_dtcredito;
  std::string Folp_obs_baixa_manual;
  double Folp_vtotalreais = 0;
  double Folp_vtotal = 0;
  double Folp_correcao = 0;
  std::string Fcd_barra_original;
  // Integers start at 0, which is a value and not a null. Code that wants no value in this column
  // or in the two acr codes has to assign kNullSentinel, as AfterSave in kov_out_lanc_detalhe.cpp
  // does.
  int32_t Folp_original = 0;
  int32_t Facr_codigo_origem = 0;
  int32_t Facr_codigo_destino = 0;
  std::string Fpix_criacao_solicitacao;
  std::string Fpix_estado_solicitacao;
  std::string Fpix_idconciliacao;
  std::string Fpix_linkqrcode;
  std::string Fpix_qrcode;

  // A new member also needs an entry here, because this table is what links it to its JSON name
  // and column type. The JSON name is the member name without its leading F, in camel case:
  // Folp_codigodebarras_s becomes olpCodigodebarrasS. Only the four key columns, olpValor and
  // olpCodigodebarras are marked as required.
  OV_MODEL(TKovOlaParcelasModelClass, TModelBase, TTableName("KOV_OLA_PARCELAS", false), TTableMatching(""),
           OV_OLP_FIELD(Folp_numero, "olpNumero", true, false, true, fstInteger),
           OV_OLP_FIELD(Fcip_codigo, "cipCodigo", true, false, true, fstInteger),
           OV_OLP_FIELD(Fcip_ano, "cipAno", true, false, true, fstInteger),
           OV_OLP_FIELD(Fola_codigo, "olaCodigo", true, false, true, fstInteger),
           OV_OLP_FIELD(Folp_valor, "olpValor", false, false, true, fstDouble),
           OV_OLP_FIELD(Folp_taxa, "olpTaxa", false, false, false, fstDouble),
           OV_OLP_FIELD(Folp_juro, "olpJuro", false, false, false, fstDouble),
           OV_OLP_FIELD(Folp_vdesconto, "olpVdesconto", false, false, false, fstDouble),
           OV_OLP_FIELD(Folp_multa, "olpMulta", false, false, false, fstDouble),
           OV_OLP_FIELD(Folp_dtpagamento, "olpDtpagamento", false, false, false, fstDate),
           OV_OLP_FIELD(Folp_codigodebarras, "olpCodigodebarras", false, false, true, fstString),
           OV_OLP_FIELD(Folp_dtgeracao, "olpDtgeracao", false, false, false, fstDate),
           OV_OLP_FIELD(Folp_dtvencimento, "olpDtvencimento", false, false, false, fstDate),
           OV_OLP_FIELD(Folp_valorpago, "olpValorpago", false, false, false, fstDouble),
           OV_OLP_FIELD(Folp_cancelado, "olpCancelado", false, false, false, fstInteger),
           OV_OLP_FIELD(Folp_indice, "olpIndice", false, false, false, fstDouble),
           OV_OLP_FIELD(Folp_codigodebarras_s, "olpCodigodebarrasS", false, false, false, fstString),
           OV_OLP_FIELD(Folp_automatica, "olpAutomatica", false, false, false, fstInteger),
           OV_OLP_FIELD(Fcip_cobranca, "cipCobranca", false, false, false, fstString),
           OV_OLP_FIELD(Fcip_vencimentobase, "cipVencimentobase", false, false, false, fstDate),
           OV_OLP_FIELD(Fusuario, "usuario", false, false, false, fstInteger),
           OV_OLP_FIELD(Fdatamod, "datamod", false, false, false, fstDate),
           OV_OLP_FIELD(Folp_dtcredito, "olpDtcredito", false, false, false, fstDate),
           OV_OLP_FIELD(Folp_obs_baixa_manual, "olpObsBaixaManual", false, false, false, fstString),
           OV_OLP_FIELD(Folp_vtotalreais, "olpVtotalreais", false, false, false, fstDouble),
           OV_OLP_FIELD(Folp_vtotal, "olpVtotal", false, false, false, fstDouble),
           OV_OLP_FIELD(Folp_correcao, "olpCorrecao", false, false, false, fstDouble),
           OV_OLP_FIELD(Fcd_barra_original, "cdBarraOriginal", false, false, false, fstString),
           OV_OLP_FIELD(Folp_original, "olpOriginal", false, false, false, fstInteger),
           OV_OLP_FIELD(Facr_codigo_origem, "acrCodigoOrigem", false, false, false, fstInteger),
           OV_OLP_FIELD(Facr_codigo_destino, "acrCodigoDestino", false, false, false, fstInteger),
           OV_OLP_FIELD(Fpix_criacao_solicitacao, "pixCriacaoSolicitacao", false, false, false, fstString),
           OV_OLP_FIELD(Fpix_estado_solicitacao, "pixEstadoSolicitacao", false, false, false, fstString),
           OV_OLP_FIELD(Fpix_idconciliacao, "pixIdconciliacao", false, false, false, fstString),
           OV_OLP_FIELD(Fpix_linkqrcode, "pixLinkqrcode", false, false, false, fstString),
           OV_OLP_FIELD(Fpix_qrcode, "pixQrcode", false, false, false, fstString))
};

// A named type of its own, so that the data access and controller templates below can take it as
// an argument.
class TKovOlaParcelasArrayListClass : public TModelList<TKovOlaParcelasModelClass> {};

class TKovOlaParcelasDAOClass : public TBaseDAO<TKovOlaParcelasModelClass, TKovOlaParcelasArrayListClass> {};

// The class passes itself as the first template argument, so the base can work with the concrete
// controller type and its static getBasePath().
class TKovOlaParcelasControllerClass
    : public TBaseController<TKovOlaParcelasControllerClass, TKovOlaParcelasArrayListClass, TKovOlaParcelasModelClass,
                             TKovOlaParcelasDAOClass> {
 public:
  static std::string getBasePath() { return "api/v2/ombrial/vorla/kov_ola_parcelas"; }
};

}  // namespace ov

#undef OV_OLP_FIELD
