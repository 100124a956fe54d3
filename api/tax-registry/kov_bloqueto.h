/*
 * Describes a payment-slip row once, as members plus a table of JSON names and flags, and hands
 * that description to the shared list, data-access and controller templates. The classes after the
 * model add no behaviour of their own beyond the route path.
 */
#pragma once
// The payment-slip table "KOV_BLOQUETO": one row per slip, keyed by bank,
// year, byte and sequence number. Served by the generic list, save and
// delete routes under "api/v2/ombrial/vorla/kov_bloqueto". The amount and
// the due date are text and pass through as such.
#include <cstdint>
#include <string>

#include "api/tax-registry/base_controller.h"
#include "api/tax-registry/base_dao.h"
#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"

// Fixes the flags the columns share and leaves the differing ones as arguments: for Fbanco it
// yields TPropertyFields(true, false, true, fstInteger, "", true, false, true), with the type
// names qualified. It is undefined again at the end so that it does not leak into including files.
#define OV_BLQ_FIELD(member, json, pk, fk, required, sub) \
  OV_FIELD(member, json, ::ov::TPropertyFields(pk, fk, required, ::ov::sub, "", true, false, true))

namespace ov {

// Every save writes all 16 columns and matches on the four key columns.
class TKovBloquetoModelClass : public TModelBase {
 public:
  // The four key members start at 0 and are marked required below; together they pick the row a
  // save matches.
  int32_t Fbanco = 0;
  int32_t Fano = 0;
  int32_t Fbyte = 0;
  int32_t Fsequencial = 0;
  int32_t Fcip_imposto = 0;
  int32_t Fcip_codigo = 0;
  int32_t Fcodigo = 0;
  int32_t Fparcela = 0;
  // Text keeps leading zeros that an integer would lose.
  std::string Fnossonumero;
  std::string Fdv_nossonumero;
  int32_t Fano_divida = 0;
  int32_t Fnovanumeracao = 0;
  int32_t Fusuario = 0;
  // Text in memory but mapped as fstDate, unlike Fvencimento, which is mapped as fstString.
  std::string Fdatamod;
  std::string Fvalor;
  std::string Fvencimento;

  OV_MODEL(TKovBloquetoModelClass, TModelBase, TTableName("KOV_BLOQUETO", false), TTableMatching(""),
           OV_BLQ_FIELD(Fbanco, "banco", true, false, true, fstInteger),
           OV_BLQ_FIELD(Fano, "ano", true, false, true, fstInteger),
           OV_BLQ_FIELD(Fbyte, "byte", true, false, true, fstInteger),
           OV_BLQ_FIELD(Fsequencial, "sequencial", true, false, true, fstInteger),
           OV_BLQ_FIELD(Fcip_imposto, "cipImposto", false, false, false, fstInteger),
           OV_BLQ_FIELD(Fcip_codigo, "cipCodigo", false, false, false, fstInteger),
           OV_BLQ_FIELD(Fcodigo, "codigo", false, false, false, fstInteger),
           OV_BLQ_FIELD(Fparcela, "parcela", false, false, false, fstInteger),
           OV_BLQ_FIELD(Fnossonumero, "nossonumero", false, false, false, fstString),
           OV_BLQ_FIELD(Fdv_nossonumero, "dvNossonumero", false, false, false, fstString),
           OV_BLQ_FIELD(Fano_divida, "anoDivida", false, false, false, fstInteger),
           OV_BLQ_FIELD(Fnovanumeracao, "novanumeracao", false, false, false, fstInteger),
           OV_BLQ_FIELD(Fusuario, "usuario", false, false, false, fstInteger),
           OV_BLQ_FIELD(Fdatamod, "datamod", false, false, false, fstDate),
           OV_BLQ_FIELD(Fvalor, "valor", false, false, false, fstString),
           OV_BLQ_FIELD(Fvencimento, "vencimento", false, false, false, fstString))
};

class TKovBloquetoArrayListClass : public TModelList<TKovBloquetoModelClass> {};

class TKovBloquetoDAOClass : public TBaseDAO<TKovBloquetoModelClass, TKovBloquetoArrayListClass> {};

// Passes itself as the first template argument, so the base can reach this class's static
// getBasePath() without a virtual call.
class TKovBloquetoControllerClass
    : public TBaseController<TKovBloquetoControllerClass, TKovBloquetoArrayListClass, TKovBloquetoModelClass,
                             TKovBloquetoDAOClass> {
 public:
  static std::string getBasePath() { return "api/v2/ombrial/vorla/kov_bloqueto"; }
};

}  // namespace ov

#undef OV_BLQ_FIELD
