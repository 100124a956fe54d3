/*
 * Declares the tree a multi-year plan is read into and written from as JSON. The plan lists
 * hearings, documents, programs and publicities; programs list actions, indicators and goals, and
 * actions list physical targets and themes. Classes stand before those that list them, because the
 * add operations create entries and need the complete type. Totalizar refreshes the root's
 * counters from the tree, and the controller at the end ties the tree to the shared planning
 * procedure.
 */
#pragma once
// The multi-year plan submission: POST "/planoPluriAnual/:codigoUG" under
// "api/v2/ombrial/esfinge" posts the plan to "planejamento/planoplurianual/
// enviar" (reporting/client/planning_submission.h). The plan's law
// documents are read from the repository folder; the service's version 2
// takes no sustainable-development goals, program indicators or target
// public.
#include <cstdint>
#include <string>

#include "platform/core/datetime.h"
#include "reporting/client/planning_submission.h"

namespace ov {
namespace plano_pluri_anual {

// One public hearing of the plan. It has no lists of its own, so it reaches the counters only
// through the length of the root's list.
class TAudienciasModelClass : public TModelBase {
 public:
  DateTime FdataAudiencia;
  DateTime FdataPrimeiraConvocacao;
  std::string FlocalAudiencia;
  std::string FnomeVeiculoComunicacao;
  int32_t FtipoMeioComunicacao = 0;
  OV_MODEL(TAudienciasModelClass, TModelBase, OV_FIELD(FdataAudiencia, "", SuppressZero{}),
           OV_FIELD(FdataPrimeiraConvocacao, "", SuppressZero{}), OV_FIELD(FlocalAudiencia, ""),
           OV_FIELD(FnomeVeiculoComunicacao, ""), OV_FIELD(FtipoMeioComunicacao, ""))
};

// A law document: either its content comes with the request, or its name tells which file is read
// before sending.
class TDocumentosModelClass : public TModelBase {
 public:
  // Empty means that the named file is read and its Base64 stored here; a filled value is sent as
  // it came. Once filled by a submission, it keeps a second one on the same tree from reading the
  // file again.
  std::string Farquivo;
  // Used in full for the read and cut to its last part only afterwards, since the cut name may no
  // longer lead to the file. It stays uncut when Farquivo came filled.
  std::string FnomeArquivo;
  OV_MODEL(TDocumentosModelClass, TModelBase, OV_FIELD(Farquivo, ""), OV_FIELD(FnomeArquivo, ""))
};

// One year of a physical target, the deepest level of the tree: program, action, target, period.
class TPeriodoMetaFisicaAcaoModelClass : public TModelBase {
 public:
  int32_t FanoAcao = 0;
  // Quantity and value are text, so this class does no numeric conversion or rounding.
  std::string FquantidadeMeta;
  std::string FvalorMeta;
  OV_MODEL(TPeriodoMetaFisicaAcaoModelClass, TModelBase, OV_FIELD(FanoAcao, ""), OV_FIELD(FquantidadeMeta, ""),
           OV_FIELD(FvalorMeta, ""))
};

// A physical target of an action. It owns its periods through unique_ptr, so it cannot be copied;
// the same holds for the other classes with lists.
class TMetasFisicasAcoesModelClass : public TModelBase {
 public:
  std::string FdescricaoMeta;
  std::string FdescricaoUnidadeMedida;
  std::string FmetaCumulativa;
  std::string FmetaFinalPretendida;
  TPlanningList<TPeriodoMetaFisicaAcaoModelClass> FperiodoMetaFisicaAcaoArray;
  int32_t FtipoMeta = 0;
  std::string FvalorInicialApurado;
  // The list's JSON name is written out because the member's name ends in Array and the JSON name
  // does not.
  OV_MODEL(TMetasFisicasAcoesModelClass, TModelBase, OV_FIELD(FdescricaoMeta, ""),
           OV_FIELD(FdescricaoUnidadeMedida, ""), OV_FIELD(FmetaCumulativa, ""), OV_FIELD(FmetaFinalPretendida, ""),
           OV_FIELD(FperiodoMetaFisicaAcaoArray, "periodoMetaFisicaAcao"), OV_FIELD(FtipoMeta, ""),
           OV_FIELD(FvalorInicialApurado, ""))
  OV_PLANNING_LIST_OPS(periodoMetaFisicaAcao, TPeriodoMetaFisicaAcaoModelClass, FperiodoMetaFisicaAcaoArray)
};

// A single text in a class of its own, so that each theme is a JSON object in the action's list.
class TTemasTransversaisModelClass : public TModelBase {
 public:
  std::string Fmarcador;
  OV_MODEL(TTemasTransversaisModelClass, TModelBase, OV_FIELD(Fmarcador, ""))
};

// An action of a program. Totalizar adds the lengths of both its lists to the root's totals.
class TAcoesModelClass : public TModelBase {
 public:
  int32_t FcodigoAcao = 0;
  int32_t FcodigoUnidadeGestoraResponsavel = 0;
  std::string FdescricaoAcao;
  int32_t Ffuncao = 0;
  std::string Finiciativa;
  TPlanningList<TMetasFisicasAcoesModelClass> FmetasFisicasAcoesArray;
  int32_t FnaturezaPoliticaPublica = 0;
  std::string FobjetivoEspecificoAcao;
  std::string FprodutoAcao;
  int32_t FsubFuncao = 0;
  TPlanningList<TTemasTransversaisModelClass> FtemasTransversaisArray;
  std::string FvalorGlobalAcao;
  int32_t Fid_acao = 0;  // internal ("idAcao"): neither read nor sent
  // Fid_acao is not among these entries, which is what keeps it out of the JSON in both
  // directions.
  OV_MODEL(TAcoesModelClass, TModelBase, OV_FIELD(FcodigoAcao, ""), OV_FIELD(FcodigoUnidadeGestoraResponsavel, ""),
           OV_FIELD(FdescricaoAcao, ""), OV_FIELD(Ffuncao, ""), OV_FIELD(Finiciativa, ""),
           OV_FIELD(FmetasFisicasAcoesArray, "metasFisicasAcoes"), OV_FIELD(FnaturezaPoliticaPublica, ""),
           OV_FIELD(FobjetivoEspecificoAcao, ""), OV_FIELD(FprodutoAcao, ""), OV_FIELD(FsubFuncao, ""),
           OV_FIELD(FtemasTransversaisArray, "temasTransversais"), OV_FIELD(FvalorGlobalAcao, ""))
  OV_PLANNING_LIST_OPS(metasFisicasAcoes, TMetasFisicasAcoesModelClass, FmetasFisicasAcoesArray)
  OV_PLANNING_LIST_OPS(temasTransversais, TTemasTransversaisModelClass, FtemasTransversaisArray)
};

// One year of an indicator, counted at the root through its indicator.
class TIndicadorProgramaPeriodoModelClass : public TModelBase {
 public:
  int32_t Fano = 0;
  std::string FindicePretendido;
  OV_MODEL(TIndicadorProgramaPeriodoModelClass, TModelBase, OV_FIELD(Fano, ""), OV_FIELD(FindicePretendido, ""))
};

// An indicator of a program. On a request path with "/v2/" the program's whole list of them is
// erased from the body, periods included, together with both indicator counters at the root.
class TIndicadorProgramasModelClass : public TModelBase {
 public:
  int32_t FcodigoIndicador = 0;
  std::string FdescricaoIndicador;
  std::string FfonteDados;
  std::string Fformula;
  TPlanningList<TIndicadorProgramaPeriodoModelClass> FindicadorProgramaPeriodoArray;
  std::string FindiceAtual;
  std::string FnotaComplementar;
  std::string Fpolaridade;
  std::string FresponsavelApuracao;
  std::string Fsegmentacao;
  std::string FsiglaIndicador;
  std::string FunidadeMedida;
  OV_MODEL(TIndicadorProgramasModelClass, TModelBase, OV_FIELD(FcodigoIndicador, ""),
           OV_FIELD(FdescricaoIndicador, ""), OV_FIELD(FfonteDados, ""), OV_FIELD(Fformula, ""),
           OV_FIELD(FindicadorProgramaPeriodoArray, "indicadorProgramaPeriodo"), OV_FIELD(FindiceAtual, ""),
           OV_FIELD(FnotaComplementar, ""), OV_FIELD(Fpolaridade, ""), OV_FIELD(FresponsavelApuracao, ""),
           OV_FIELD(Fsegmentacao, ""), OV_FIELD(FsiglaIndicador, ""), OV_FIELD(FunidadeMedida, ""))
  OV_PLANNING_LIST_OPS(indicadorProgramaPeriodo, TIndicadorProgramaPeriodoModelClass, FindicadorProgramaPeriodoArray)
};

// One goal code of a program, wrapped in a class so that it is sent as an object. It is erased
// under the same path rule as the indicators.
class TObjetivosODSModelClass : public TModelBase {
 public:
  int32_t FcodigoODS = 0;
  OV_MODEL(TObjetivosODSModelClass, TModelBase, OV_FIELD(FcodigoODS, ""))
};

// A program, the entry type on which the member pruning works: target public, goals and indicators
// are cut from each program object, while its actions stay.
class TProgramasModelClass : public TModelBase {
 public:
  TPlanningList<TAcoesModelClass> FacoesArray;
  int32_t FcodigoPrograma = 0;
  std::string FdescricaoObjetivo;
  std::string FdescricaoPrograma;
  TPlanningList<TIndicadorProgramasModelClass> FindicadorProgramasArray;
  std::string FindicativoFonteFinanciamentoFiscal;
  std::string FindicativoFonteFinanciamentoSeguridadeSocial;
  TPlanningList<TObjetivosODSModelClass> FobjetivosODSArray;
  std::string FpublicoAlvo;
  std::string FvalorGlobalPrograma;
  // The JSON names "indicadorProgramas", "objetivosODS" and "publicoAlvo" also stand in the
  // controller's pruneEntry. Changing one here alone would leave that member in the body without
  // an error, because erasing an absent member does nothing.
  OV_MODEL(TProgramasModelClass, TModelBase, OV_FIELD(FacoesArray, "acoes"), OV_FIELD(FcodigoPrograma, ""),
           OV_FIELD(FdescricaoObjetivo, ""), OV_FIELD(FdescricaoPrograma, ""),
           OV_FIELD(FindicadorProgramasArray, "indicadorProgramas"),
           OV_FIELD(FindicativoFonteFinanciamentoFiscal, ""),
           OV_FIELD(FindicativoFonteFinanciamentoSeguridadeSocial, ""),
           OV_FIELD(FobjetivosODSArray, "objetivosODS"), OV_FIELD(FpublicoAlvo, ""),
           OV_FIELD(FvalorGlobalPrograma, ""))
  OV_PLANNING_LIST_OPS(acoes, TAcoesModelClass, FacoesArray)
  OV_PLANNING_LIST_OPS(indicadorProgramas, TIndicadorProgramasModelClass, FindicadorProgramasArray)
  OV_PLANNING_LIST_OPS(objetivosODS, TObjetivosODSModelClass, FobjetivosODSArray)
};

// A publication of the plan, without lists of its own; only the number of entries is counted.
class TPublicidadesModelClass : public TModelBase {
 public:
  DateTime FdataPublicacao;
  std::string FnomeVeiculoComunicacao;
  int32_t FnumeroSequencial = 0;
  int32_t FtipoMeioComunicacao = 0;
  std::string FurlPublicidade;
  std::string FurlValida;
  OV_MODEL(TPublicidadesModelClass, TModelBase, OV_FIELD(FdataPublicacao, "", SuppressZero{}),
           OV_FIELD(FnomeVeiculoComunicacao, ""), OV_FIELD(FnumeroSequencial, ""),
           OV_FIELD(FtipoMeioComunicacao, ""), OV_FIELD(FurlPublicidade, ""), OV_FIELD(FurlValida, ""))
};

}  // namespace plano_pluri_anual

// The root of the tree. A submission changes it in place: empty documents are filled, their names
// cut and the counters overwritten, so the caller sees these changes afterwards.
class TPlanoPluriAnualModelClass : public TModelBase {
 public:
  int32_t FanoFimPPA = 0;
  int32_t FanoInicioPPA = 0;
  TPlanningList<plano_pluri_anual::TAudienciasModelClass> FaudienciasArray;
  DateTime FdataDevolucaoExecutivo;
  DateTime FdataEnvioLegislativo;
  std::string FdescricaoEmenta;
  TPlanningList<plano_pluri_anual::TDocumentosModelClass> FdocumentosArray;
  std::string FnumeroProtocoloLegislativo;
  // Also ends the message of a document failure: "123" gives "Arquivo PDF não encontrado para a
  // Lei 123".
  std::string FnumeroTextoJuridico;
  // Its JSON name "programas" is the pruneList of the controller's values, so the two must change
  // together.
  TPlanningList<plano_pluri_anual::TProgramasModelClass> FprogramasArray;
  TPlanningList<plano_pluri_anual::TPublicidadesModelClass> FpublicidadesArray;
  // The counters from here on are derived, and a value sent in the request does not survive
  // Totalizar. Those of nested lists are totals over the whole plan: two programs with 3 and 2
  // actions give 5. A new nested list needs its own counter, reset and sum there.
  int32_t FquantidadeRegistrosAcoes = 0;
  int32_t FquantidadeRegistrosAudiencia = 0;
  int32_t FquantidadeRegistrosDocumentos = 0;
  int32_t FquantidadeRegistrosMetasFisicasAcoes = 0;
  int32_t FquantidadeRegistrosPeriodosMetasFisicasAcoes = 0;
  int32_t FquantidadeRegistrosPrograma = 0;
  int32_t FquantidadeRegistrosPublicidades = 0;
  int32_t FquantidadeRegistrosTemasTransversais = 0;
  // This counter and the two below it are still computed for every submission, but are erased from
  // the JSON when the path holds "/v2/".
  int32_t FquantidadeRegistrosObjetivosOds = 0;
  int32_t FquantidadeRegistrosIndicadorProgramaPeriodos = 0;
  int32_t FquantidadeRegistrosIndicadorPrograma = 0;

  OV_MODEL(TPlanoPluriAnualModelClass, TModelBase, OV_FIELD(FanoFimPPA, ""), OV_FIELD(FanoInicioPPA, ""),
           OV_FIELD(FaudienciasArray, "audiencias"), OV_FIELD(FdataDevolucaoExecutivo, "", SuppressZero{}),
           OV_FIELD(FdataEnvioLegislativo, "", SuppressZero{}), OV_FIELD(FdescricaoEmenta, ""),
           OV_FIELD(FdocumentosArray, "documentos"), OV_FIELD(FnumeroProtocoloLegislativo, ""),
           OV_FIELD(FnumeroTextoJuridico, ""), OV_FIELD(FprogramasArray, "programas"),
           OV_FIELD(FpublicidadesArray, "publicidades"), OV_FIELD(FquantidadeRegistrosAcoes, ""),
           OV_FIELD(FquantidadeRegistrosAudiencia, ""), OV_FIELD(FquantidadeRegistrosDocumentos, ""),
           OV_FIELD(FquantidadeRegistrosMetasFisicasAcoes, ""),
           OV_FIELD(FquantidadeRegistrosPeriodosMetasFisicasAcoes, ""), OV_FIELD(FquantidadeRegistrosPrograma, ""),
           OV_FIELD(FquantidadeRegistrosPublicidades, ""), OV_FIELD(FquantidadeRegistrosTemasTransversais, ""),
           OV_FIELD(FquantidadeRegistrosObjetivosOds, ""),
           OV_FIELD(FquantidadeRegistrosIndicadorProgramaPeriodos, ""),
           OV_FIELD(FquantidadeRegistrosIndicadorPrograma, ""))
  OV_PLANNING_LIST_OPS(audiencias, plano_pluri_anual::TAudienciasModelClass, FaudienciasArray)
  OV_PLANNING_LIST_OPS(documentos, plano_pluri_anual::TDocumentosModelClass, FdocumentosArray)
  OV_PLANNING_LIST_OPS(programas, plano_pluri_anual::TProgramasModelClass, FprogramasArray)
  OV_PLANNING_LIST_OPS(publicidades, plano_pluri_anual::TPublicidadesModelClass, FpublicidadesArray)

  // Every counter from the lists, whatever the request held.
  void Totalizar();
};

// Passes itself to the base as Self, so the base's static functions find values() at compile time,
// without a virtual call or an instance. The route exists once Registry has been called.
class TplanoPluriAnualController : public TPlanningController<TplanoPluriAnualController, TPlanoPluriAnualModelClass> {
 public:
  static const TPlanningValues<TPlanoPluriAnualModelClass>& values();
};

}  // namespace ov
