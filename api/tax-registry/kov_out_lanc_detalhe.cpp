/*
 * Saves and lists an assessment together with its taxpayer. Before the row is written, BeforeSave
 * takes the tax from the configuration, finds the taxpayer by document or inserts it, and sets the
 * remaining columns. AfterSave then writes instalment 1 from the same model, on the connection it
 * is given. Failures in either step are logged and thrown on to the caller. When listing,
 * completeRows attaches the matching taxpayer to each row. The taxpayer travels inside the model
 * as JSON, read and written through contribuinte() and setContribuinte().
 */
#include "api/tax-registry/kov_out_lanc_detalhe.h"

#include <optional>
#include <stdexcept>

#include "api/tax-registry/kov_ola_parcelas.h"
#include "api/tax-registry/kov_prefeitura.h"
#include "foundation/logging/logs.h"
#include "foundation/models/reflection.h"
#include "foundation/text/code_points.h"
#include "foundation/text/sql_literals.h"
#include "foundation/text/text_helpers.h"
#include "platform/core/ascii.h"
#include "platform/core/datetime.h"

namespace ov {

namespace {

// This text and the next become exception messages, so they are logged and also passed on to the
// caller of the save.
constexpr const char* kSemImposto =
    "Nenhum Imposto configurado para o ISS - Simples nacional. Por favor, realize a parametrização, e tente "
    "novamente.";
constexpr const char* kSemContribuinte =
    "Nenhum contribuinte vinculado para o ISS - Simples nacional. Por favor, realize a parametrização, e tente "
    "novamente.";
// Used twice: as the note on a newly inserted taxpayer and as the start of every description this
// save writes.
constexpr const char* kObservacao = "cadastrato via inscrição de divida ISS simples nacional";
const std::string kTagSaveContribuintes = "[TKovOutLancDetalheControllerClass.SaveContribuintes]";
const std::string kTagAfterSave = "[TKovOutLancDetalheControllerClass.AfterSave]";

// The first `count` characters (not bytes) of a UTF-8 text.
std::string firstChars(std::string_view text, size_t count) {
  // Counting bytes could cut a multi-byte character in half. The first 2 characters of "ação" are
  // "aç", which take 3 bytes.
  std::u32string chars = text::toChars(text);
  if (chars.size() <= count) return std::string(text);
  chars.resize(count);
  return text::fromChars(chars);
}

// The trimmed CPF followed by the trimmed CNPJ: the document a taxpayer is
// looked up by, and what the progress lines show.
std::string documentOf(const TKovContribuintesResumidoModelClass& c) {
  // With just one of the two documents filled in, the result is that document alone; with both,
  // they are joined without a separator.
  std::string d(TLibFunctions::TrimView(c.Ffis_cpf));
  d += TLibFunctions::TrimView(c.Fjur_cnpj);
  return d;
}

// The municipality's own row (the lowest code), whatever filters or paging
// the request carries for the assessments.
int32_t firstMunicipality(const IConnectionPtr& AConnection) {
  web::Request byCode;
  byCode.query.add("orderBy", "preCodigo");
  return TKovPrefeituraControllerClass::getFirstID(RequestRef(byCode), AConnection);
}

// A missing column and a null value both come back as kNullSentinel, so the caller cannot tell
// them apart. A stored 0 stays 0.
int32_t intColumn(const TMemTable& rows, std::string_view column) {
  const Value* v = rows.FindField(column);
  if (!v || v->isNull()) return kNullSentinel;
  return v->asInt();
}

}  // namespace

// ---------------------------------------------------------------- model

std::unique_ptr<TKovContribuintesResumidoModelClass> TKovOutLancDetalheModelClass::contribuinte() const {
  // Each call builds a new object that the caller owns. Changes to it do not reach the model until
  // it is passed to setContribuinte().
  if (FContribuinte.is_null()) return nullptr;
  return TLibRtti::CreateFromJson<TKovContribuintesResumidoModelClass>(FContribuinte);
}

void TKovOutLancDetalheModelClass::setContribuinte(const TKovContribuintesResumidoModelClass* AContribuinte) {
  // The model keeps a JSON copy and not the pointer, so the argument may be destroyed afterwards.
  // A null pointer is stored as JSON null, which contribuinte() reports as no taxpayer.
  FContribuinte = AContribuinte ? TLibRtti::castObjectToJson(*AContribuinte) : Json(nullptr);
}

// ---------------------------------------------------------------- data access

void TKovOutLancDetalheDAOClass::completeRows(TKovOutLancDetalheArrayListClass& AList) {
  if (AList.Count() == 0) return;
  TKovContribuintesResumidoDAOClass dao;
  dao.setObjectcs(nullptr, Fconnection, getHashCode());
  // The lookup filters by the request's own parameters with "cobCodigo" set
  // to the assessment's taxpayer; the request itself stays as the client
  // sent it. Unpaged, so the request's paging totals stay those of the
  // assessments.
  const TQueryFilter requestQuery = base_dao_detail::queryOf(getHashCode());
  web::QueryParams others;
  requestQuery.forEach([&](std::string_view key, std::string_view value) {
    // Drops the client's own cobCodigo in any letter case, so that it cannot stand beside the
    // row's code. A request with COBCODIGO=5 and x=1 leaves only x=1.
    if (!TLibRtti::iequalsAscii(key, "cobCodigo")) others.add(std::string(key), std::string(value));
  });
  // One lookup runs per row, so a page of 50 assessments costs 50 queries.
  for (int i = 0; i < AList.Count(); ++i) {
    TKovOutLancDetalheModelClass* detail = AList.model(i);
    // A fresh copy for each row, so the codes of earlier rows do not pile up in the filter. It has
    // to live until the lookup is done, because the filter refers to it.
    web::QueryParams query = others;
    query.add("cobCodigo", std::to_string(detail->Fcob_codigo));
    dao.getModel()->SetQueryFilter(TQueryFilter(query));
    const auto found = dao.doSimpleList(false);
    // A row whose taxpayer is not found gets a JSON null and stays in the list.
    detail->setContribuinte(found && found->Count() > 0 ? found->model(0) : nullptr);
  }
  dao.getModel()->SetQueryFilter(TQueryFilter());  // `query` is gone
}

// ---------------------------------------------------------------- controller

void TKovOutLancDetalheControllerClass::BeforeSave(web::Request& req, TKovOutLancDetalheModelClass& AModel,
                                                   const IConnectionPtr& AConnection) {
  SaveContribuintes(req, AModel, AConnection);
}

// Works in three stages: look up the tax and the taxpayer, set the assessment's columns, then
// report any failure. The taxpayer and the failure text are declared outside the try block because
// the later stages need them.
void TKovOutLancDetalheControllerClass::SaveContribuintes(web::Request& req, TKovOutLancDetalheModelClass& AModel,
                                                          const IConnectionPtr& AConnection) {
  std::unique_ptr<TKovContribuintesResumidoModelClass> contribuinte;
  std::optional<std::string> failure;
  try {
    TKovContribuintesResumidoDAOClass dao;
    dao.setObjectcs(nullptr, AConnection, RequestRef(req));

    IDataSetPtr imposto = dao.getCipCodigo();
    if (!imposto || imposto->DataSet().IsEmpty()) throw std::runtime_error(kSemImposto);
    TMemTable& config = imposto->DataSet();
    config.First();
    // The first configuration row decides tax code and year, replacing whatever the client sent
    // for these two key columns.
    AModel.Fcip_codigo = intColumn(config, "cip_codigo");
    AModel.Fcip_ano = intColumn(config, "cip_ano");

    contribuinte = AModel.contribuinte();
    if (!contribuinte) throw std::runtime_error(kSemContribuinte);

    const int32_t found = dao.getCobCodigoByDocument(documentOf(*contribuinte));
    AModel.Fcob_codigo = found;
    contribuinte->Fcob_codigo = found;
    // Any code below 1 counts as not found. With 57 the stored taxpayer is used as it is, and the
    // client's other taxpayer data is not written to it; with 0 a new one is inserted.
    if (found < 1) {
      TLibFunctions::PrintLogs(Tlogs{kTagSaveContribuintes, "inserindo: " + documentOf(*contribuinte)}, true);
      contribuinte->Fpre_codigo = firstMunicipality(AConnection);
      contribuinte->Fcob_complemento = firstChars(contribuinte->Fcob_complemento, 42);
      // The cut comes first, so removeNumero works on at most 200 characters and the stored name
      // may end up shorter.
      contribuinte->Fcob_nome = TLibFunctions::removeNumero(firstChars(contribuinte->Fcob_nome, 200));
      contribuinte->FJUR_OBS = kObservacao;
      // A plain INSERT: the database gives the new taxpayer its code, so no
      // stored taxpayer (the one under code 0 included) is ever overwritten.
      contribuinte->Fcob_codigo = kNullSentinel;
      // Attaches the taxpayer to the data access object before saving. Ownership stays with
      // contribuinte, whose code is read again after the try block.
      dao.setObjectcs(contribuinte.get(), AConnection, RequestRef(req));
      dao.doSave();
    }
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{kTagSaveContribuintes, "Error: " + std::string(e.what())}, true);
    // The message is kept and thrown at the end, so the columns below are filled in on this path
    // too.
    failure = e.what();
  }

  // Without a taxpayer object, as when no tax is configured, the code already in the model is left
  // alone.
  if (contribuinte) AModel.Fcob_codigo = contribuinte->Fcob_codigo;
  // From here on, fixed values replace anything the client sent for these columns. The base equals
  // the value because the rate is 1.
  AModel.Fola_vbase = AModel.Fola_valor;
  AModel.Fola_valorpago = 0;
  AModel.Fola_aliquota = 1;
  AModel.Fcob_codigo_requerente = kNullSentinel;
  AModel.Fimo_codigo = kNullSentinel;
  AModel.Fola_dtimpressao.clear();
  AModel.Fola_isento = "N";
  AModel.Fola_damimpressa = 0;
  // With Farquivo "lote1.txt" the description ends in " - file: lote1.txt".
  AModel.Fola_descricao = std::string(kObservacao) + " - file: " + AModel.Farquivo;
  AModel.Fola_irrfvalor = 0;
  AModel.Fcdcontrato = kNullSentinel;
  AModel.Fola_ncontroleimp = kNullSentinel;
  AModel.Fola_motivo_cancelamento = kNullSentinel;
  AModel.Fcip_codigo_origem = kNullSentinel;
  AModel.Fola_ano_origem = kNullSentinel;
  AModel.Fola_codigo_origem = kNullSentinel;
  AModel.Fola_txlixo_imovel_rural = "N";
  AModel.Fola_ncontrole_canc = kNullSentinel;
  // No body text: the assessment save writes every persisted column.
  AModel.SetJson("");
  // The answer carries the taxpayer as stored, with its code.
  if (contribuinte) AModel.setContribuinte(contribuinte.get());

  if (failure) throw std::runtime_error(*failure);
}

// Needs the saved assessment: its number is part of the instalment's key, and tax code and year
// were set by SaveContribuintes.
void TKovOutLancDetalheControllerClass::AfterSave(web::Request& req, TKovOutLancDetalheModelClass& AModel,
                                                  const IConnectionPtr& AConnection) {
  TKovOlaParcelasModelClass parcela;
  try {
    // Read only for the progress line; the instalment itself holds no taxpayer data.
    const auto contribuinte = AModel.contribuinte();
    TLibFunctions::PrintLogs(
        Tlogs{kTagAfterSave, "Inserindo Parcela: " + (contribuinte ? documentOf(*contribuinte) : std::string())},
        true);
    // Taken once, so the creation and modification dates agree even if midnight passes in between.
    const std::string today = formatDate(nowLocal());
    // The number is fixed, so saving the same assessment again addresses the same instalment row
    // and does not add a second one.
    parcela.Folp_numero = 1;
    parcela.Fcip_codigo = AModel.Fcip_codigo;
    parcela.Fcip_ano = AModel.Fcip_ano;
    parcela.Fola_codigo = AModel.Fola_codigo;
    parcela.Folp_valor = AModel.Fola_valor;
    parcela.Folp_vtotal = AModel.Fola_valor;
    // The instalment model requires a bar code text, and no bar code is worked out here, so both
    // columns get this fixed text.
    parcela.Folp_codigodebarras = "ERRO!";
    parcela.Folp_codigodebarras_s = "ERRO!";
    parcela.Folp_dtgeracao = today;
    parcela.Fdatamod = today;
    // Due date and base due date follow the assessment's own date, not today's.
    parcela.Folp_dtvencimento = AModel.Fola_dtlancamento;
    parcela.Fcip_vencimentobase = AModel.Fola_dtlancamento;
    // The members default to 0, so the absence of a value has to be assigned explicitly.
    parcela.Folp_original = kNullSentinel;
    parcela.Facr_codigo_origem = kNullSentinel;
    parcela.Facr_codigo_destino = kNullSentinel;
    // Uses the assessment's connection, so both rows are written through the same one. This save
    // reports failure in its result; throwing here sends that through the same log and rethrow as
    // any other error.
    TReturnError result = TKovOlaParcelasControllerClass::instance().save(req, parcela, AConnection);
    if (!result.status) throw std::runtime_error(result.error());
  } catch (const std::exception& e) {
    TLibFunctions::PrintLogs(Tlogs{kTagAfterSave, "Error: " + std::string(e.what())}, true);
    // Thrown again after logging so that the caller learns the instalment was not stored. Only the
    // message survives, not the original exception type.
    throw std::runtime_error(e.what());
  }
}

}  // namespace ov
