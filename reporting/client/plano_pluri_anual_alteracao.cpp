/*
 * Supplies what is particular to the plan amendment: counters worked out from the model's lists,
 * and the table of settings its controller gives to the shared planning code. Totalizar works on
 * the model alone, while values() hands out one table for every request, so nothing belonging to a
 * single request may be kept in it.
 */
#include "reporting/client/plano_pluri_anual_alteracao.h"

namespace ov {

void TPlanoPluriAnualAlteracaoModelClass::Totalizar() {
  // Overwrites whatever the counter held: with three items in alteracoesAcao it becomes 3, even if
  // the request said 5. A list changed after this call leaves its counter stale until Totalizar
  // runs again.
  FquantidadeRegistrosAlteracaoAcao = qtdalteracoesAcao();
  FquantidadeRegistrosAlteracaoDocumentos = qtdalteracoesDocumentos();
  FquantidadeRegistrosAlteracaoMetaFisicaAcao = qtdalteracoesMetaFisicaAcao();
  FquantidadeRegistrosAlteracaoPrograma = qtdalteracoesProgramas();
  FquantidadeRegistrosAlteracaoPublicidades = qtdalteracoesPublicidades();
  FquantidadeRegistrosAudiencia = 0;
  FquantidadeRegistrosMarcadorMetasTransversal = qtdalteracoesMetaTransversal();
  FquantidadeRegistrosObjetivosOds = qtdalteracoesObjetivosODS();
  FquantidadeRegistrosPeriodosMetasFisicasAcoes = qtdalteracoesPeriodoMetaFisicaAcao();
}

const TPlanningValues<TPlanoPluriAnualAlteracaoModelClass>& TPlanoPluriAnualAlteracaoController::values() {
  // Built on the first call and once only, even when several threads arrive together; later calls
  // get the same object.
  static const TPlanningValues<TPlanoPluriAnualAlteracaoModelClass> v{
      .route = "/planoPluriAnualAlteracao/:codigoUG",
      .endPoint = "planejamento/alteracaoplanoplurianual/enviar",
      .endPointV3 = "v2/planejamento/alteracaoplanoplurianual/enviar",
      .noModelText = "Dados invalidos.",
      .noObjectText = "Dados invalidos.",
      .encodeDocuments =
          [](TPlanoPluriAnualAlteracaoModelClass& r) {
            // The model comes in by non-const reference, so encoding can change the document
            // entries in place, without a second copy of the tree.
            planning_detail::encodeDocuments(r.FalteracoesDocumentosArray);
          },
      .documentFailure = nullptr,
      .pathRules = true,
      .pruneRoot = {"alteracoesIndicadorProgramas", "quantidadeRegistrosIndicadorPrograma",
                    "alteracoesIndicadorProgramasPeriodo", "quantidadeRegistrosIndicadorProgramaPeriodos",
                    "alteracoesObjetivosODS", "quantidadeRegistrosObjetivosOds"},
      .pruneList = "alteracoesProgramas",
      .pruneEntry = {"publicoAlvo"},
      .sendTag = "[TPlanoPluriAnualAlteracaoController.Send]",
      .doSendTag = "[TPlanoPluriAnualAlteracaoController.doSend]",
      .failureText = "Não foi possível enviar o plano pluri anual para o sistema Esfinge",
      .documentedPath = "/api/v2/ombrial/esfinge/planejamento/alteracaoplanoplurianual/enviar/{{codigoUG}}",
      .bodyName = "TPlanoPluriAnualAlteracao",
      .schemas = {&TPlanoPluriAnualAlteracaoModelClass::classInfo(), &TAlteracoesDocumentosModelClass::classInfo(),
                  &TAlteracoesProgramasModelClass::classInfo(), &TAlteracoesPublicidadesModelClass::classInfo(),
                  &TAlteracoesAcaoModelClass::classInfo(), &TAlteracoesMetaFisicaAcaoModelClass::classInfo(),
                  &TAlteracoesMetaTransversalModelClass::classInfo(),
                  &TAlteracoesPeriodoMetaFisicaAcaoModelClass::classInfo()},
      .answerSchemas = false,
  };
  return v;
}

}  // namespace ov
