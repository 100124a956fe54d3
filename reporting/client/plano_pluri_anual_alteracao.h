/*
 * Describes the amendment as plain data classes and ties them to the shared planning controller.
 * Each class lists its fields in OV_MODEL, which is what makes them known to the JSON code, and
 * the root class gathers the item lists beside their counters. The lists are filled first, then
 * Totalizar derives counters from them. The controller adds only its settings table; names in that
 * table repeat field names given here, so the two have to change together.
 */
#pragma once
// The multi-year plan amendment: POST "/planoPluriAnualAlteracao/:codigoUG"
// under "api/v2/ombrial/esfinge" posts it to "planejamento/
// alteracaoplanoplurianual/enviar" (reporting/client/planning_submission.h).
// A flat tree: ten lists of amended items. Like-named fields keep their own
// types here ("tipoAtualizacao" is an integer, a date or text by class;
// "naturezaPoliticaPublica" is a date), and dates carry no SuppressZero.
#include <cstdint>
#include <string>

#include "platform/core/datetime.h"
#include "reporting/client/planning_submission.h"

namespace ov {

// One entry of alteracoesAcao. A member added here also needs its own OV_FIELD entry below, since
// a member outside that list is invisible to the reflection, as Fid_lei and Fano_lei are in the
// root class.
class TAlteracoesAcaoModelClass : public TModelBase {
 public:
  int32_t FcodigoAcao = 0;
  int32_t FcodigoPrograma = 0;
  int32_t FcodigoUnidadeGestoraResponsavel = 0;
  std::string FdescricaoAcao;
  int32_t Ffuncao = 0;
  std::string Finiciativa;
  DateTime FnaturezaPoliticaPublica;
  std::string FobjetivoEspecificoAcao;
  std::string FprodutoAcao;
  int32_t FsubFuncao = 0;
  int32_t FtipoAtualizacao = 0;
  // Held as text, so the figure passes through this class in its written form, with no
  // floating-point rounding; code that wants to add such values has to parse them first.
  std::string FvalorGlobalAcao;
  OV_MODEL(TAlteracoesAcaoModelClass, TModelBase, OV_FIELD(FcodigoAcao, ""), OV_FIELD(FcodigoPrograma, ""),
           OV_FIELD(FcodigoUnidadeGestoraResponsavel, ""), OV_FIELD(FdescricaoAcao, ""), OV_FIELD(Ffuncao, ""),
           OV_FIELD(Finiciativa, ""), OV_FIELD(FnaturezaPoliticaPublica, ""), OV_FIELD(FobjetivoEspecificoAcao, ""),
           OV_FIELD(FprodutoAcao, ""), OV_FIELD(FsubFuncao, ""), OV_FIELD(FtipoAtualizacao, ""),
           OV_FIELD(FvalorGlobalAcao, ""))
};

// One entry of alteracoesDocumentos, the list that the encodeDocuments hook in the controller's
// settings receives as a whole.
class TAlteracoesDocumentosModelClass : public TModelBase {
 public:
  std::string Farquivo;
  std::string FnomeArquivo;
  OV_MODEL(TAlteracoesDocumentosModelClass, TModelBase, OV_FIELD(Farquivo, ""), OV_FIELD(FnomeArquivo, ""))
};

// One entry of alteracoesIndicadorProgramas. The list and its counter are both named in pruneRoot,
// this class is absent from the documented schemas, and Totalizar does not count it.
class TAlteracoesIndicadorProgramasModelClass : public TModelBase {
 public:
  int32_t FcodigoIndicador = 0;
  int32_t FcodigoPrograma = 0;
  std::string FdescricaoIndicador;
  std::string FfonteDados;
  std::string Fformula;
  std::string FindiceAtual;
  std::string FnotaComplementar;
  std::string Fpolaridade;
  std::string FresponsavelApuracao;
  std::string Fsegmentacao;
  std::string FsiglaIndicador;
  int32_t FtipoAtualizacao = 0;
  std::string FunidadeMedida;
  OV_MODEL(TAlteracoesIndicadorProgramasModelClass, TModelBase, OV_FIELD(FcodigoIndicador, ""),
           OV_FIELD(FcodigoPrograma, ""), OV_FIELD(FdescricaoIndicador, ""), OV_FIELD(FfonteDados, ""),
           OV_FIELD(Fformula, ""), OV_FIELD(FindiceAtual, ""), OV_FIELD(FnotaComplementar, ""),
           OV_FIELD(Fpolaridade, ""), OV_FIELD(FresponsavelApuracao, ""), OV_FIELD(Fsegmentacao, ""),
           OV_FIELD(FsiglaIndicador, ""), OV_FIELD(FtipoAtualizacao, ""), OV_FIELD(FunidadeMedida, ""))
};

// One entry per year of an indicator: Fano joins the same FcodigoIndicador and FcodigoPrograma
// pair that TAlteracoesIndicadorProgramasModelClass carries. Nothing in these classes checks that
// the matching indicator exists in the other list.
class TAlteracoesIndicadorProgramasPeriodoModelClass : public TModelBase {
 public:
  int32_t Fano = 0;
  int32_t FcodigoIndicador = 0;
  int32_t FcodigoPrograma = 0;
  std::string FindicePretendido;
  // A DateTime here but an int32_t in the indicator class above, so code that copies like-named
  // fields between the two cannot treat them alike.
  DateTime FtipoAtualizacao;
  OV_MODEL(TAlteracoesIndicadorProgramasPeriodoModelClass, TModelBase, OV_FIELD(Fano, ""),
           OV_FIELD(FcodigoIndicador, ""), OV_FIELD(FcodigoPrograma, ""), OV_FIELD(FindicePretendido, ""),
           OV_FIELD(FtipoAtualizacao, ""))
};

// One entry of alteracoesMetaFisicaAcao, tied to its action by FcodigoAcao alone. The target and
// starting figures are text, while FtipoMeta is a number and FtipoAtualizacao a DateTime.
class TAlteracoesMetaFisicaAcaoModelClass : public TModelBase {
 public:
  int32_t FcodigoAcao = 0;
  std::string FdescricaoMeta;
  std::string FdescricaoUnidadeMedida;
  std::string FmetaCumulativa;
  std::string FmetaFinalPretendida;
  DateTime FtipoAtualizacao;
  int32_t FtipoMeta = 0;
  std::string FvalorInicialApurado;
  OV_MODEL(TAlteracoesMetaFisicaAcaoModelClass, TModelBase, OV_FIELD(FcodigoAcao, ""), OV_FIELD(FdescricaoMeta, ""),
           OV_FIELD(FdescricaoUnidadeMedida, ""), OV_FIELD(FmetaCumulativa, ""), OV_FIELD(FmetaFinalPretendida, ""),
           OV_FIELD(FtipoAtualizacao, ""), OV_FIELD(FtipoMeta, ""), OV_FIELD(FvalorInicialApurado, ""))
};

class TAlteracoesMetaTransversalModelClass : public TModelBase {
 public:
  // Separate from the root's field of the same name. Totalizar does not copy one to the other, so
  // each holds what it was given and they can differ.
  int32_t FanoInicioPPA = 0;
  int32_t FcodigoAcao = 0;
  std::string Fmarcador;
  int32_t FtipoAtualizacao = 0;
  OV_MODEL(TAlteracoesMetaTransversalModelClass, TModelBase, OV_FIELD(FanoInicioPPA, ""), OV_FIELD(FcodigoAcao, ""),
           OV_FIELD(Fmarcador, ""), OV_FIELD(FtipoAtualizacao, ""))
};

// One entry of alteracoesObjetivosODS. Totalizar does set its counter, so the object holds the
// right count even though both the list and the counter are named in pruneRoot.
class TAlteracoesObjetivosODSModelClass : public TModelBase {
 public:
  int32_t FcodigoODS = 0;
  int32_t FcodigoPrograma = 0;
  int32_t FtipoAtualizacao = 0;
  OV_MODEL(TAlteracoesObjetivosODSModelClass, TModelBase, OV_FIELD(FcodigoODS, ""), OV_FIELD(FcodigoPrograma, ""),
           OV_FIELD(FtipoAtualizacao, ""))
};

// One entry per action and year, with FanoAcao telling apart entries that share a FcodigoAcao. Its
// counter has a differently built name, quantidadeRegistrosPeriodosMetasFisicasAcoes, so the
// pairing has to be looked up in Totalizar rather than guessed from the list name.
class TAlteracoesPeriodoMetaFisicaAcaoModelClass : public TModelBase {
 public:
  int32_t FanoAcao = 0;
  int32_t FanoInicioPPA = 0;
  int32_t FcodigoAcao = 0;
  std::string FdescricaoUnidadeMedida;
  std::string FquantidadeMeta;
  // Text in this class, the third type this field name takes among the entry classes; a helper
  // written for the integer or DateTime form does not fit here.
  std::string FtipoAtualizacao;
  std::string FvalorMeta;
  OV_MODEL(TAlteracoesPeriodoMetaFisicaAcaoModelClass, TModelBase, OV_FIELD(FanoAcao, ""),
           OV_FIELD(FanoInicioPPA, ""), OV_FIELD(FcodigoAcao, ""), OV_FIELD(FdescricaoUnidadeMedida, ""),
           OV_FIELD(FquantidadeMeta, ""), OV_FIELD(FtipoAtualizacao, ""), OV_FIELD(FvalorMeta, ""))
};

class TAlteracoesProgramasModelClass : public TModelBase {
 public:
  int32_t FcodigoPrograma = 0;
  std::string FdescricaoObjetivo;
  std::string FdescricaoPrograma;
  std::string FindicativoFonteFinanciamentoFiscal;
  std::string FindicativoFonteFinanciamentoSeguridadeSocial;
  // The settings table refers to this field as "publicoAlvo" in pruneEntry, with
  // "alteracoesProgramas" as the list. Renaming the field or the list without changing those
  // strings would leave them pointing at nothing.
  std::string FpublicoAlvo;
  DateTime FtipoAtualizacao;
  std::string FvalorGlobalPrograma;
  OV_MODEL(TAlteracoesProgramasModelClass, TModelBase, OV_FIELD(FcodigoPrograma, ""),
           OV_FIELD(FdescricaoObjetivo, ""), OV_FIELD(FdescricaoPrograma, ""),
           OV_FIELD(FindicativoFonteFinanciamentoFiscal, ""),
           OV_FIELD(FindicativoFonteFinanciamentoSeguridadeSocial, ""), OV_FIELD(FpublicoAlvo, ""),
           OV_FIELD(FtipoAtualizacao, ""), OV_FIELD(FvalorGlobalPrograma, ""))
};

// One entry of alteracoesPublicidades. Like the document entries it has no FtipoAtualizacao.
// Totalizar counts the entries but does not renumber FnumeroSequencial, so removing one can leave
// a gap.
class TAlteracoesPublicidadesModelClass : public TModelBase {
 public:
  DateTime FdataPublicacao;
  std::string FnomeVeiculoComunicacao;
  int32_t FnumeroSequencial = 0;
  int32_t FtipoMeioComunicacao = 0;
  std::string FurlPublicidade;
  std::string FurlValida;
  OV_MODEL(TAlteracoesPublicidadesModelClass, TModelBase, OV_FIELD(FdataPublicacao, ""),
           OV_FIELD(FnomeVeiculoComunicacao, ""), OV_FIELD(FnumeroSequencial, ""),
           OV_FIELD(FtipoMeioComunicacao, ""), OV_FIELD(FurlPublicidade, ""), OV_FIELD(FurlValida, ""))
};

// The root of the amendment. Lists and counters are independent members: changing a list does not
// touch its counter. With two programmes and one document, FquantidadeRegistrosAlteracaoPrograma
// is 2 and FquantidadeRegistrosAlteracaoDocumentos is 1 only once Totalizar has run.
class TPlanoPluriAnualAlteracaoModelClass : public TModelBase {
 public:
  // The list members end in "Array" but their outside names do not, which is why OV_MODEL gives
  // each of them a name explicitly: FalteracoesAcaoArray is "alteracoesAcao".
  TPlanningList<TAlteracoesAcaoModelClass> FalteracoesAcaoArray;
  TPlanningList<TAlteracoesDocumentosModelClass> FalteracoesDocumentosArray;
  TPlanningList<TAlteracoesIndicadorProgramasModelClass> FalteracoesIndicadorProgramasArray;
  TPlanningList<TAlteracoesIndicadorProgramasPeriodoModelClass> FalteracoesIndicadorProgramasPeriodoArray;
  TPlanningList<TAlteracoesMetaFisicaAcaoModelClass> FalteracoesMetaFisicaAcaoArray;
  TPlanningList<TAlteracoesMetaTransversalModelClass> FalteracoesMetaTransversalArray;
  TPlanningList<TAlteracoesObjetivosODSModelClass> FalteracoesObjetivosODSArray;
  TPlanningList<TAlteracoesPeriodoMetaFisicaAcaoModelClass> FalteracoesPeriodoMetaFisicaAcaoArray;
  TPlanningList<TAlteracoesProgramasModelClass> FalteracoesProgramasArray;
  TPlanningList<TAlteracoesPublicidadesModelClass> FalteracoesPublicidadesArray;
  int32_t FanoInicioPPA = 0;
  std::string FdescricaoEmenta;
  std::string FnumeroTextoJuridico;
  int32_t FquantidadeRegistrosAlteracaoAcao = 0;
  int32_t FquantidadeRegistrosAlteracaoDocumentos = 0;
  int32_t FquantidadeRegistrosAlteracaoMetaFisicaAcao = 0;
  int32_t FquantidadeRegistrosAlteracaoPrograma = 0;
  int32_t FquantidadeRegistrosAlteracaoPublicidades = 0;
  // None of the ten lists stands behind this counter, so there is nothing to count for it.
  int32_t FquantidadeRegistrosAudiencia = 0;
  // Totalizar skips this counter and the next one, so filling the two indicator lists in code does
  // not update them; whoever does so has to set them as well.
  int32_t FquantidadeRegistrosIndicadorPrograma = 0;
  int32_t FquantidadeRegistrosIndicadorProgramaPeriodos = 0;
  int32_t FquantidadeRegistrosMarcadorMetasTransversal = 0;
  int32_t FquantidadeRegistrosObjetivosOds = 0;
  int32_t FquantidadeRegistrosPeriodosMetasFisicasAcoes = 0;
  // Kept out by being absent from OV_MODEL below. Adding an OV_FIELD entry for it would make it
  // part of the exchanged data.
  int32_t Fid_lei = 0;   // internal: neither read nor sent
  int32_t Fano_lei = 0;  // internal: neither read nor sent

  // The quoted list names are a contract with three places: the JSON exchanged, the strings in
  // pruneRoot and pruneList, and the first argument of each OV_PLANNING_LIST_OPS line. That
  // argument also forms the counting methods, so alteracoesAcao yields the qtdalteracoesAcao()
  // that Totalizar calls. The compiler notices a mismatch in the method names but not in the
  // strings.
  OV_MODEL(TPlanoPluriAnualAlteracaoModelClass, TModelBase, OV_FIELD(FalteracoesAcaoArray, "alteracoesAcao"),
           OV_FIELD(FalteracoesDocumentosArray, "alteracoesDocumentos"),
           OV_FIELD(FalteracoesIndicadorProgramasArray, "alteracoesIndicadorProgramas"),
           OV_FIELD(FalteracoesIndicadorProgramasPeriodoArray, "alteracoesIndicadorProgramasPeriodo"),
           OV_FIELD(FalteracoesMetaFisicaAcaoArray, "alteracoesMetaFisicaAcao"),
           OV_FIELD(FalteracoesMetaTransversalArray, "alteracoesMetaTransversal"),
           OV_FIELD(FalteracoesObjetivosODSArray, "alteracoesObjetivosODS"),
           OV_FIELD(FalteracoesPeriodoMetaFisicaAcaoArray, "alteracoesPeriodoMetaFisicaAcao"),
           OV_FIELD(FalteracoesProgramasArray, "alteracoesProgramas"),
           OV_FIELD(FalteracoesPublicidadesArray, "alteracoesPublicidades"), OV_FIELD(FanoInicioPPA, ""),
           OV_FIELD(FdescricaoEmenta, ""), OV_FIELD(FnumeroTextoJuridico, ""),
           OV_FIELD(FquantidadeRegistrosAlteracaoAcao, ""), OV_FIELD(FquantidadeRegistrosAlteracaoDocumentos, ""),
           OV_FIELD(FquantidadeRegistrosAlteracaoMetaFisicaAcao, ""),
           OV_FIELD(FquantidadeRegistrosAlteracaoPrograma, ""),
           OV_FIELD(FquantidadeRegistrosAlteracaoPublicidades, ""), OV_FIELD(FquantidadeRegistrosAudiencia, ""),
           OV_FIELD(FquantidadeRegistrosIndicadorPrograma, ""),
           OV_FIELD(FquantidadeRegistrosIndicadorProgramaPeriodos, ""),
           OV_FIELD(FquantidadeRegistrosMarcadorMetasTransversal, ""),
           OV_FIELD(FquantidadeRegistrosObjetivosOds, ""),
           OV_FIELD(FquantidadeRegistrosPeriodosMetasFisicasAcoes, ""))
  OV_PLANNING_LIST_OPS(alteracoesAcao, TAlteracoesAcaoModelClass, FalteracoesAcaoArray)
  OV_PLANNING_LIST_OPS(alteracoesDocumentos, TAlteracoesDocumentosModelClass, FalteracoesDocumentosArray)
  OV_PLANNING_LIST_OPS(alteracoesIndicadorProgramas, TAlteracoesIndicadorProgramasModelClass,
                       FalteracoesIndicadorProgramasArray)
  OV_PLANNING_LIST_OPS(alteracoesIndicadorProgramasPeriodo, TAlteracoesIndicadorProgramasPeriodoModelClass,
                       FalteracoesIndicadorProgramasPeriodoArray)
  OV_PLANNING_LIST_OPS(alteracoesMetaFisicaAcao, TAlteracoesMetaFisicaAcaoModelClass, FalteracoesMetaFisicaAcaoArray)
  OV_PLANNING_LIST_OPS(alteracoesMetaTransversal, TAlteracoesMetaTransversalModelClass,
                       FalteracoesMetaTransversalArray)
  OV_PLANNING_LIST_OPS(alteracoesObjetivosODS, TAlteracoesObjetivosODSModelClass, FalteracoesObjetivosODSArray)
  OV_PLANNING_LIST_OPS(alteracoesPeriodoMetaFisicaAcao, TAlteracoesPeriodoMetaFisicaAcaoModelClass,
                       FalteracoesPeriodoMetaFisicaAcaoArray)
  OV_PLANNING_LIST_OPS(alteracoesProgramas, TAlteracoesProgramasModelClass, FalteracoesProgramasArray)
  OV_PLANNING_LIST_OPS(alteracoesPublicidades, TAlteracoesPublicidadesModelClass, FalteracoesPublicidadesArray)

  // The counters from the lists; "quantidadeRegistrosAudiencia" is always 0
  // and the two indicator counters keep what the request held.
  void Totalizar();
};

// Passes itself to its base as a template argument, so the shared code can reach values() at
// compile time, without a virtual call or an instance. The name and the static signature therefore
// have to stay as they are.
class TPlanoPluriAnualAlteracaoController : public TPlanningController<TPlanoPluriAnualAlteracaoController, TPlanoPluriAnualAlteracaoModelClass> {
 public:
  // The reference points at a function-local static, so callers may hold on to it between requests
  // and must not try to free it.
  static const TPlanningValues<TPlanoPluriAnualAlteracaoModelClass>& values();
};

}  // namespace ov
