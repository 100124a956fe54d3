/*
 * Models one budget law as a tree of records and binds it to the shared planning controller. The
 * root holds seven lists, and only the projects carry lists of their own, breakdowns and themes.
 * The nine counters of the root are derived from these lists by Totalizar, so it has to run after
 * the last change to them. The OV_MODEL tables decide which members take part in the JSON.
 * values() names some of those members as text, so a rename here has to be repeated there.
 */
#pragma once
// The annual budget law: POST "/leiorcamentariaanual/:codigoUG" under
// "api/v2/ombrial/esfinge" posts it to "planejamento/leiorcamentariaanual/
// enviar" (reporting/client/planning_submission.h). Its hearings, documents,
// themes and publicity are classes of its own, apart from the plan's
// same-named ones. The service's version 2 takes no breakdowns of actions
// and no amount of supplementary credits.
#include <cstdint>
#include <string>

#include "platform/core/datetime.h"
#include "reporting/client/planning_submission.h"

namespace ov {
namespace lei_orcamentaria_anual {

// Both dates carry SuppressZero in the field table; the communication type does not, so its zero
// is an ordinary value there.
class TAudienciasModelClass : public TModelBase {
 public:
  DateTime FdataPrimeiraConvocacao;
  DateTime FdataAudiencia;
  std::string FlocalAudiencia;
  int32_t FtipoMeioComunicacao = 0;
  std::string FnomeVeiculoComunicacao;
  OV_MODEL(TAudienciasModelClass, TModelBase, OV_FIELD(FdataPrimeiraConvocacao, "", SuppressZero{}),
           OV_FIELD(FdataAudiencia, "", SuppressZero{}), OV_FIELD(FlocalAudiencia, ""),
           OV_FIELD(FtipoMeioComunicacao, ""), OV_FIELD(FnomeVeiculoComunicacao, ""))
};

// The budget unit code also appears in the revenue forecasts and funding sources. The classes do
// not tie these records together; each carries the code as a plain number.
class TUnidadesOrcamentariasModelClass : public TModelBase {
 public:
  int32_t FcodigoUnidadeGestora = 0;
  int32_t FcodigoUnidadeOrcamentaria = 0;
  std::string FdescricaoUnidadeOrcamentaria;
  OV_MODEL(TUnidadesOrcamentariasModelClass, TModelBase, OV_FIELD(FcodigoUnidadeGestora, ""),
           OV_FIELD(FcodigoUnidadeOrcamentaria, ""), OV_FIELD(FdescricaoUnidadeOrcamentaria, ""))
};

class TPrevisaoReceitasModelClass : public TModelBase {
 public:
  int32_t FcodigoUnidadeOrcamentaria = 0;
  int32_t FtipoDeducaoReceita = 0;
  int32_t FcodigoEspecificacaoReceita = 0;
  int32_t FgrupoDestinacaoRecursos = 0;
  int32_t FespecificacaoDestinacaoRecursos = 0;
  // The amount is text, so this class never turns it into a binary floating-point number and
  // cannot round it.
  std::string FvalorOrcado;
  OV_MODEL(TPrevisaoReceitasModelClass, TModelBase, OV_FIELD(FcodigoUnidadeOrcamentaria, ""),
           OV_FIELD(FtipoDeducaoReceita, ""), OV_FIELD(FcodigoEspecificacaoReceita, ""),
           OV_FIELD(FgrupoDestinacaoRecursos, ""), OV_FIELD(FespecificacaoDestinacaoRecursos, ""),
           OV_FIELD(FvalorOrcado, ""))
};

// Hangs below a project, not below the root. It is the one class of this namespace that values()
// leaves out of its schemas, in keeping with the pruning of "desdobramentoAcoes" there.
class TDesdobramentoAcoesModelClass : public TModelBase {
 public:
  int32_t FcodigoDesdobramentoAcao = 0;
  std::string FdescricaoDesdobramentoAcao;
  std::string FdescricaoObjetivoDesdobramentoAcao;
  std::string FidentificadorInterno;
  int32_t FtipoDesdobramentoAcao = 0;
  std::string FvalorAcaoDesdobrada;
  OV_MODEL(TDesdobramentoAcoesModelClass, TModelBase, OV_FIELD(FcodigoDesdobramentoAcao, ""),
           OV_FIELD(FdescricaoDesdobramentoAcao, ""), OV_FIELD(FdescricaoObjetivoDesdobramentoAcao, ""),
           OV_FIELD(FidentificadorInterno, ""), OV_FIELD(FtipoDesdobramentoAcao, ""),
           OV_FIELD(FvalorAcaoDesdobrada, ""))
};

// Has to be declared before the project class, which uses it as the element type of a list.
class TTemasTransversaisModelClass : public TModelBase {
 public:
  std::string Fmarcador;
  OV_MODEL(TTemasTransversaisModelClass, TModelBase, OV_FIELD(Fmarcador, ""))
};

// The only nested level of the tree. Of its members, the breakdowns, the action's description, its
// initiative and its product are listed by JSON name in pruneEntry of values(). Renaming one of
// these fields changes its derived JSON name, and the entry there would no longer match.
class TProjetosAtividadesModelClass : public TModelBase {
 public:
  int32_t FcodigoAcao = 0;
  std::string FdescricaoAcao;
  std::string FdescricaoAtividades;
  std::string FdescricaoProjetos;
  // The member's name ends in "Array", so the field table gives the JSON name "desdobramentoAcoes"
  // explicitly; the default rule would produce "desdobramentoAcoesArray".
  TPlanningList<TDesdobramentoAcoesModelClass> FdesdobramentoAcoesArray;
  int32_t Ffuncao = 0;
  std::string FiniciativaAcao;
  int32_t FnaturezaPoliticaPublica = 0;
  std::string FprodutoAcao;
  int32_t FsubFuncao = 0;
  // Totalizar adds up the sizes of these lists across the projects for the root's theme counter.
  TPlanningList<TTemasTransversaisModelClass> FtemasTransversaisArray;
  std::string FvalorGlobalAcao;
  int32_t Fid_acao = 0;  // internal ("idAcao"): neither read nor sent
  OV_MODEL(TProjetosAtividadesModelClass, TModelBase, OV_FIELD(FcodigoAcao, ""), OV_FIELD(FdescricaoAcao, ""),
           OV_FIELD(FdescricaoAtividades, ""), OV_FIELD(FdescricaoProjetos, ""),
           OV_FIELD(FdesdobramentoAcoesArray, "desdobramentoAcoes"), OV_FIELD(Ffuncao, ""),
           OV_FIELD(FiniciativaAcao, ""), OV_FIELD(FnaturezaPoliticaPublica, ""), OV_FIELD(FprodutoAcao, ""),
           OV_FIELD(FsubFuncao, ""), OV_FIELD(FtemasTransversaisArray, "temasTransversais"),
           OV_FIELD(FvalorGlobalAcao, ""))
  OV_PLANNING_LIST_OPS(desdobramentoAcoes, TDesdobramentoAcoesModelClass, FdesdobramentoAcoesArray)
  OV_PLANNING_LIST_OPS(temasTransversais, TTemasTransversaisModelClass, FtemasTransversaisArray)
};

// Stands in a list of the root beside the projects, not inside them, and so carries its own action
// and budget unit codes.
class TFontesRecursosModelClass : public TModelBase {
 public:
  int32_t FanoOrcamento = 0;
  int32_t FtipoDotacao = 0;
  int32_t FcodigoUnidadeOrcamentaria = 0;
  int32_t FcodigoAcao = 0;
  int32_t FcategoriaEconomica = 0;
  int32_t FgrupoNaturezaDespesa = 0;
  int32_t FmodalidadeAplicacao = 0;
  int32_t Felemento = 0;
  int32_t FgrupoDestinacaoRecursos = 0;
  int32_t FespecificacaoDestinacaoRecursos = 0;
  // Text for the same reason as in the revenue forecast: the digits stay as given.
  std::string FvalorOrcado;
  OV_MODEL(TFontesRecursosModelClass, TModelBase, OV_FIELD(FanoOrcamento, ""), OV_FIELD(FtipoDotacao, ""),
           OV_FIELD(FcodigoUnidadeOrcamentaria, ""), OV_FIELD(FcodigoAcao, ""), OV_FIELD(FcategoriaEconomica, ""),
           OV_FIELD(FgrupoNaturezaDespesa, ""), OV_FIELD(FmodalidadeAplicacao, ""), OV_FIELD(Felemento, ""),
           OV_FIELD(FgrupoDestinacaoRecursos, ""), OV_FIELD(FespecificacaoDestinacaoRecursos, ""),
           OV_FIELD(FvalorOrcado, ""))
};

// A document pairs a file name with its content. values() hands the whole list to
// planning_detail::encodeDocuments, the one preparing step this law configures.
class TDocumentosModelClass : public TModelBase {
 public:
  std::string FnomeArquivo;
  // Its JSON name is "arquivo", the member reshapeRefusal removes from a refusal's documents so
  // that file contents do not end up in error messages.
  std::string Farquivo;
  OV_MODEL(TDocumentosModelClass, TModelBase, OV_FIELD(FnomeArquivo, ""), OV_FIELD(Farquivo, ""))
};

class TPublicidadesModelClass : public TModelBase {
 public:
  // Marked SuppressZero like the other dates of this law, while the numbers below are not.
  DateTime FdataPublicacao;
  std::string FnomeVeiculoComunicacao;
  int32_t FnumeroSequencial = 0;
  int32_t FtipoMeioComunicacao = 0;
  std::string FurlPublicidade;
  OV_MODEL(TPublicidadesModelClass, TModelBase, OV_FIELD(FdataPublicacao, "", SuppressZero{}),
           OV_FIELD(FnomeVeiculoComunicacao, ""), OV_FIELD(FnumeroSequencial, ""),
           OV_FIELD(FtipoMeioComunicacao, ""), OV_FIELD(FurlPublicidade, ""))
};

}  // namespace lei_orcamentaria_anual

// The root record, and the type that both the controller and its settings are instantiated with.
// Requests fill it by the JSON names in the field table, and the counters follow from the lists.
class TLeiOrcamentariaAnualModelClass : public TModelBase {
 public:
  std::string FnumeroTextoJuridico;
  int32_t FanoOrcamento = 0;
  std::string FdescricaoEmenta;
  DateTime FdataEnvioLegislativo;
  std::string FnumeroProtocoloLegislativo;
  DateTime FdataDevolucaoLegislativo;
  // The lists hold pointers that may be null, as the check in Totalizar shows, so code that walks
  // one has to test each entry before using it.
  TPlanningList<lei_orcamentaria_anual::TAudienciasModelClass> FaudienciasArray;
  TPlanningList<lei_orcamentaria_anual::TUnidadesOrcamentariasModelClass> FunidadesOrcamentariasArray;
  TPlanningList<lei_orcamentaria_anual::TPrevisaoReceitasModelClass> FprevisaoReceitasArray;
  TPlanningList<lei_orcamentaria_anual::TProjetosAtividadesModelClass> FprojetosAtividadesArray;
  TPlanningList<lei_orcamentaria_anual::TFontesRecursosModelClass> FfontesRecursosArray;
  TPlanningList<lei_orcamentaria_anual::TDocumentosModelClass> FdocumentosArray;
  TPlanningList<lei_orcamentaria_anual::TPublicidadesModelClass> FpublicidadesArray;
  // These counters are results, not input: a value read from a request lasts only until Totalizar
  // runs. A new list needs a new counter and a line there.
  int32_t FquantidadeRegistrosAudiencia = 0;
  int32_t FquantidadeRegistrosDocumentos = 0;
  int32_t FquantidadeRegistrosFonteRecursos = 0;
  int32_t FquantidadeRegistrosPrevisaoReceita = 0;
  int32_t FquantidadeRegistrosProjetoAtividade = 0;
  int32_t FquantidadeRegistrosPublicidades = 0;
  int32_t FquantidadeRegistrosUnidadeOrcamentaria = 0;
  // Its JSON name is given by hand because it has "Registro" in the singular; the default rule
  // would produce "quantidadeRegistrosTemasTransversais".
  int32_t FquantidadeRegistrosTemasTransversais = 0;
  // Listed in pruneRoot of values(), as the breakdowns it counts are in pruneEntry. The two have
  // to be kept in step, or a count would be sent without its records.
  int32_t FquantidadeRegistrosDesdobramentoAcoes = 0;
  // Also in pruneRoot, under its default JSON name, and held as text like the other amounts.
  std::string FvalorAutorizadoCreditosSuplementares;
  int32_t Fid_lei = 0;  // internal ("idLei"): neither read nor sent

  OV_MODEL(TLeiOrcamentariaAnualModelClass, TModelBase, OV_FIELD(FnumeroTextoJuridico, ""),
           OV_FIELD(FanoOrcamento, ""), OV_FIELD(FdescricaoEmenta, ""),
           OV_FIELD(FdataEnvioLegislativo, "", SuppressZero{}), OV_FIELD(FnumeroProtocoloLegislativo, ""),
           OV_FIELD(FdataDevolucaoLegislativo, "", SuppressZero{}), OV_FIELD(FaudienciasArray, "audiencias"),
           OV_FIELD(FunidadesOrcamentariasArray, "unidadesOrcamentarias"),
           OV_FIELD(FprevisaoReceitasArray, "previsaoReceitas"),
           OV_FIELD(FprojetosAtividadesArray, "projetosAtividades"),
           OV_FIELD(FfontesRecursosArray, "fontesRecursos"), OV_FIELD(FdocumentosArray, "documentos"),
           OV_FIELD(FpublicidadesArray, "publicidades"), OV_FIELD(FquantidadeRegistrosAudiencia, ""),
           OV_FIELD(FquantidadeRegistrosDocumentos, ""), OV_FIELD(FquantidadeRegistrosFonteRecursos, ""),
           OV_FIELD(FquantidadeRegistrosPrevisaoReceita, ""), OV_FIELD(FquantidadeRegistrosProjetoAtividade, ""),
           OV_FIELD(FquantidadeRegistrosPublicidades, ""), OV_FIELD(FquantidadeRegistrosUnidadeOrcamentaria, ""),
           OV_FIELD(FquantidadeRegistrosTemasTransversais, "quantidadeRegistroTemasTransversais"),
           OV_FIELD(FquantidadeRegistrosDesdobramentoAcoes, ""),
           OV_FIELD(FvalorAutorizadoCreditosSuplementares, ""))
  OV_PLANNING_LIST_OPS(audiencias, lei_orcamentaria_anual::TAudienciasModelClass, FaudienciasArray)
  OV_PLANNING_LIST_OPS(documentos, lei_orcamentaria_anual::TDocumentosModelClass, FdocumentosArray)
  OV_PLANNING_LIST_OPS(fontesRecursos, lei_orcamentaria_anual::TFontesRecursosModelClass, FfontesRecursosArray)
  OV_PLANNING_LIST_OPS(previsaoReceitas, lei_orcamentaria_anual::TPrevisaoReceitasModelClass, FprevisaoReceitasArray)
  OV_PLANNING_LIST_OPS(projetosAtividades, lei_orcamentaria_anual::TProjetosAtividadesModelClass,
                       FprojetosAtividadesArray)
  OV_PLANNING_LIST_OPS(publicidades, lei_orcamentaria_anual::TPublicidadesModelClass, FpublicidadesArray)
  OV_PLANNING_LIST_OPS(unidadesOrcamentarias, lei_orcamentaria_anual::TUnidadesOrcamentariasModelClass,
                       FunidadesOrcamentariasArray)

  // Every counter from the lists, whatever the request held.
  void Totalizar();
};

// Passes itself to its base as a template argument, so the base can know the concrete class at
// compile time without virtual calls. The class adds nothing but its settings.
class TLeiOrcamentariaAnualController
    : public TPlanningController<TLeiOrcamentariaAnualController, TLeiOrcamentariaAnualModelClass> {
 public:
  // Static, so the settings can be reached through the class name without an object.
  static const TPlanningValues<TLeiOrcamentariaAnualModelClass>& values();
};

}  // namespace ov
