/*
 * Recounts the lists of a multi-year plan and supplies the values that steer its submission.
 * Within the shared procedure the documents are encoded first, then Totalizar runs, then the JSON
 * is made, so the counters match the lists of the tree at that moment. Pruning comes last and
 * touches the JSON alone.
 */
#include "reporting/client/plano_pluri_anual.h"

namespace ov {

void TPlanoPluriAnualModelClass::Totalizar() {
  FquantidadeRegistrosAudiencia = qtdaudiencias();
  FquantidadeRegistrosDocumentos = qtddocumentos();
  FquantidadeRegistrosPrograma = qtdprogramas();
  FquantidadeRegistrosPublicidades = qtdpublicidades();
  // The nested counters are summed with +=, so they must start at zero; otherwise numbers read
  // from the request, or left by an earlier call, would be added on top.
  FquantidadeRegistrosAcoes = 0;
  FquantidadeRegistrosObjetivosOds = 0;
  FquantidadeRegistrosIndicadorPrograma = 0;
  FquantidadeRegistrosIndicadorProgramaPeriodos = 0;
  FquantidadeRegistrosTemasTransversais = 0;
  FquantidadeRegistrosMetasFisicasAcoes = 0;
  FquantidadeRegistrosPeriodosMetasFisicasAcoes = 0;
  for (const auto& programa : FprogramasArray) {
    // A null program is already in FquantidadeRegistrosPrograma but has no lists to add.
    if (!programa) continue;
    FquantidadeRegistrosAcoes += programa->qtdacoes();
    FquantidadeRegistrosObjetivosOds += programa->qtdobjetivosODS();
    FquantidadeRegistrosIndicadorPrograma += programa->qtdindicadorProgramas();
    // A program with two indicators of 4 periods each and one null indicator adds 3 indicators and
    // 8 periods.
    for (const auto& indicador : programa->FindicadorProgramasArray)
      if (indicador) FquantidadeRegistrosIndicadorProgramaPeriodos += indicador->qtdindicadorProgramaPeriodo();
    for (const auto& acao : programa->FacoesArray) {
      if (!acao) continue;
      FquantidadeRegistrosTemasTransversais += acao->qtdtemasTransversais();
      FquantidadeRegistrosMetasFisicasAcoes += acao->qtdmetasFisicasAcoes();
      // Periods are reached through program, action and target; a null at any of these levels ends
      // that branch.
      for (const auto& meta : acao->FmetasFisicasAcoesArray)
        if (meta) FquantidadeRegistrosPeriodosMetasFisicasAcoes += meta->qtdperiodoMetaFisicaAcao();
    }
  }
}

const TPlanningValues<TPlanoPluriAnualModelClass>& TplanoPluriAnualController::values() {
  // The functions in the set are plain pointers, so their lambdas must not capture anything.
  static const TPlanningValues<TPlanoPluriAnualModelClass> v{
      .route = "/planoPluriAnual/:codigoUG",
      .endPoint = "planejamento/planoplurianual/enviar",
      .endPointV3 = "v2/planejamento/planoplurianual/enviar",
      .noModelText = "Dados invalidos.",
      .noObjectText = "Dados invalidos.",
      .encodeDocuments = [](TPlanoPluriAnualModelClass& r) { planning_detail::encodeDocuments(r.FdocumentosArray); },
      .documentFailure =
          [](const TPlanoPluriAnualModelClass& r) {
            // Replaces the text of whatever exception the document step raised, so this message is
            // the one that gets logged and answered.
            return "Arquivo PDF não encontrado para a Lei " + r.FnumeroTextoJuridico;
          },
      .pathRules = true,
      .pruneRoot = {"quantidadeRegistrosObjetivosOds", "quantidadeRegistrosIndicadorPrograma",
                    "quantidadeRegistrosIndicadorProgramaPeriodos"},
      .pruneList = "programas",
      .pruneEntry = {"publicoAlvo", "objetivosODS", "indicadorProgramas"},
      .sendTag = "[TplanoPluriAnualController.Send]",
      .doSendTag = "[TplanoPluriAnualController.doSend]",
      .failureText = "Não foi possível enviar o plano pluri anual para o sistema Esfinge",
      .documentedPath = "/api/v2/ombrial/esfinge/planejamento/planoplurianual/enviar/{{codigoUG}}",
      .bodyName = "TPlanoPluriAnual",
      .schemas = {&TPlanoPluriAnualModelClass::classInfo(), &plano_pluri_anual::TAudienciasModelClass::classInfo(),
                  &plano_pluri_anual::TDocumentosModelClass::classInfo(),
                  &plano_pluri_anual::TPeriodoMetaFisicaAcaoModelClass::classInfo(),
                  &plano_pluri_anual::TMetasFisicasAcoesModelClass::classInfo(),
                  &plano_pluri_anual::TTemasTransversaisModelClass::classInfo(),
                  &plano_pluri_anual::TAcoesModelClass::classInfo(),
                  &plano_pluri_anual::TProgramasModelClass::classInfo(),
                  &plano_pluri_anual::TPublicidadesModelClass::classInfo()},
      .answerSchemas = true,
  };
  return v;
}

}  // namespace ov
