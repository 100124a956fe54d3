/*
 * Supplies the value set that turns the shared planning procedure into the submission of achieved
 * physical goals. It names no document step and no members to prune, so the whole body goes to one
 * end point whatever the request's path.
 */
#include "reporting/client/metas_fisicas_realizadas.h"

namespace ov {

const TPlanningValues<TMetasFisicasRealizadasModel>& TMetasFisicasRealizadaslController::values() {
  // Built on the first call and shared by reference afterwards. While pathRules is false,
  // endPointV3 is not read and may stay empty.
  static const TPlanningValues<TMetasFisicasRealizadasModel> v{
      .route = "/planoPluriAnual/metasFisicasRealizadas/:codigoUG",
      .endPoint = "planejamento/metafisicarealizada/enviar",
      .endPointV3 = "",
      .noModelText = "Dados invalidos.",
      .noObjectText = "Dados invalidos.",
      .encodeDocuments = nullptr,
      .documentFailure = nullptr,
      .pathRules = false,
      .pruneRoot = {},
      .pruneList = "",
      .pruneEntry = {},
      .sendTag = "[TMetasFisicasRealizadaslController.Send]",
      .doSendTag = "[TMetasFisicasRealizadaslController.doSend]",
      .failureText = "Não foi possível enviar o plano pluri anual para o sistema Esfinge",
      .documentedPath = "/api/v2/ombrial/esfinge/planoplurianual/metasfisicasrealizadas/enviar/{{codigoUG}}",
      .bodyName = "TMetasFisicasRealizadasModel",
      .schemas = {&TMetasFisicasRealizadasModel::classInfo()},
      .answerSchemas = false,
  };
  return v;
}

}  // namespace ov
