/*
 * Supplies what is particular to the annual budget law: how its counters are derived and which
 * settings the shared planning controller works with. Totalizar rebuilds the counters from the
 * record's lists, going into each project for the two nested ones. values() holds the addresses,
 * texts, document step and names to prune; these names are JSON names and must follow the field
 * tables in the header.
 */
#include "reporting/client/lei_orcamentaria_anual.h"

namespace ov {

// Overwrites counters that came with the request, and has to run again after a list changes.
void TLeiOrcamentariaAnualModelClass::Totalizar() {
  FquantidadeRegistrosAudiencia = qtdaudiencias();
  FquantidadeRegistrosDocumentos = qtddocumentos();
  FquantidadeRegistrosFonteRecursos = qtdfontesRecursos();
  FquantidadeRegistrosPrevisaoReceita = qtdprevisaoReceitas();
  FquantidadeRegistrosProjetoAtividade = qtdprojetosAtividades();
  FquantidadeRegistrosPublicidades = qtdpublicidades();
  FquantidadeRegistrosUnidadeOrcamentaria = qtdunidadesOrcamentarias();
  // These two are sums, so they restart at zero; otherwise a second call would double them.
  // Projects with 3 and 2 themes give 5.
  FquantidadeRegistrosTemasTransversais = 0;
  FquantidadeRegistrosDesdobramentoAcoes = 0;
  for (const auto& projeto : FprojetosAtividadesArray) {
    // The list holds pointers, and an empty one has no nested lists to count.
    if (!projeto) continue;
    FquantidadeRegistrosTemasTransversais += projeto->qtdtemasTransversais();
    FquantidadeRegistrosDesdobramentoAcoes += projeto->qtddesdobramentoAcoes();
  }
}

const TPlanningValues<TLeiOrcamentariaAnualModelClass>& TLeiOrcamentariaAnualController::values() {
  // Built once, on the first call, and kept until the process ends, so callers may hold the
  // returned reference.
  static const TPlanningValues<TLeiOrcamentariaAnualModelClass> v{
      .route = "/leiorcamentariaanual/:codigoUG",
      .endPoint = "planejamento/leiorcamentariaanual/enviar",
      .endPointV3 = "v2/planejamento/leiorcamentariaanual/enviar",
      .noModelText = "Dados inválidos.",
      .noObjectText = "Dados invalidos.",
      .encodeDocuments =
          [](TLeiOrcamentariaAnualModelClass& r) { planning_detail::encodeDocuments(r.FdocumentosArray); },
      .documentFailure = nullptr,
      .pathRules = true,
      .pruneRoot = {"quantidadeRegistrosDesdobramentoAcoes", "valorAutorizadoCreditosSuplementares"},
      .pruneList = "projetosAtividades",
      .pruneEntry = {"desdobramentoAcoes", "descricaoAcao", "iniciativaAcao", "produtoAcao"},
      .sendTag = "[TLeiOrcamentariaAnualController.Send]",
      .doSendTag = "[TLeiOrcamentariaAnualController.doSend]",
      .failureText = "Não foi possível enviar a lei orçamentária para o sistema Esfinge",
      .documentedPath = "/api/v2/ombrial/esfinge/planejamento/leiorcamentariaanual/enviar/{{codigoUG}}",
      .bodyName = "TLeiOrcamentariaAnual",
      .schemas = {&TLeiOrcamentariaAnualModelClass::classInfo(),
                  &lei_orcamentaria_anual::TFontesRecursosModelClass::classInfo(),
                  &lei_orcamentaria_anual::TPrevisaoReceitasModelClass::classInfo(),
                  &lei_orcamentaria_anual::TProjetosAtividadesModelClass::classInfo(),
                  &lei_orcamentaria_anual::TAudienciasModelClass::classInfo(),
                  &lei_orcamentaria_anual::TDocumentosModelClass::classInfo(),
                  &lei_orcamentaria_anual::TPublicidadesModelClass::classInfo(),
                  &lei_orcamentaria_anual::TUnidadesOrcamentariasModelClass::classInfo(),
                  &lei_orcamentaria_anual::TTemasTransversaisModelClass::classInfo()},
      .answerSchemas = true,
  };
  return v;
}

}  // namespace ov
