#pragma once
// The physical goals achieved in a year of the multi-year plan: POST
// "/planoPluriAnual/metasFisicasRealizadas/:codigoUG" under
// "api/v2/ombrial/esfinge" posts them to "planejamento/metafisicarealizada/
// enviar" as written, counted but neither pruned nor redirected
// (reporting/client/planning_submission.h). Two plain classes.
#include <cstdint>
#include <string>

#include "reporting/client/planning_submission.h"

namespace ov {

class TMetasFisicas {
 public:
  int32_t FCodigoAcao = 0;
  std::string FDescricaoUnidadeMedida;
  std::string FquantidadeMeta;
  int32_t FTipoAcao = 0;
  OV_PLAIN_MODEL(TMetasFisicas, OV_FIELD(FCodigoAcao, ""), OV_FIELD(FDescricaoUnidadeMedida, ""),
                 OV_FIELD(FquantidadeMeta, ""), OV_FIELD(FTipoAcao, ""))
};

class TMetasFisicasRealizadasModel {
 public:
  int32_t FAnoInicioPPA = 0;
  int32_t FAnoRealizacao = 0;
  TPlanningList<TMetasFisicas> FMetasFisicasRealizadas;
  int32_t FQuantidadeRegistrosMetasFisicasRealizadas = 0;
  OV_PLAIN_MODEL(TMetasFisicasRealizadasModel, OV_FIELD(FAnoInicioPPA, ""), OV_FIELD(FAnoRealizacao, ""),
                 OV_FIELD(FMetasFisicasRealizadas, "metasFisicasRealizadas"),
                 OV_FIELD(FQuantidadeRegistrosMetasFisicasRealizadas, ""))
  OV_PLANNING_LIST_OPS(MetasFisicas, TMetasFisicas, FMetasFisicasRealizadas)

  void Totalizar() { FQuantidadeRegistrosMetasFisicasRealizadas = qtdMetasFisicas(); }
};

class TMetasFisicasRealizadaslController
    : public TPlanningController<TMetasFisicasRealizadaslController, TMetasFisicasRealizadasModel> {
 public:
  static const TPlanningValues<TMetasFisicasRealizadasModel>& values();
};

}  // namespace ov
