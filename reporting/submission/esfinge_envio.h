#pragma once
// The staged submission of one month: a package key from the reporting
// service, the two work tables, eleven stages each reading one dataset and
// sending it in lots (every lot waited for before the next goes), then the
// finish, which stores the remittance; the rows that went out are stamped
// with it. Any failure before the finish aborts the run and cancels the
// package at the service. Progress reaches the requesting user as client
// messages.
//
// The run owns its request copy (route values "codigoug", "ano", "mes";
// query "pacote"; header "partial-key") and writes the paging headers of
// each stage into it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/database/database.h"
#include "foundation/requests/request_copy.h"
#include "platform/core/json.h"
#include "reporting/submission/entregues.h"
#include "reporting/submission/records/lote_records.h"

namespace ov::submission {

// One lot of a stage: its row count, the records as the text of the lot's
// JSON array, and how to note their keys among the delivered ones.
struct TLoteListado {
  int32_t linhas = 0;
  std::string registros = "[]";
  std::function<void(TChavesEntregues&)> entregar;
};

// A stage's dataset read once, in its order, cut into lots as it is read:
// the run holds one lot at a time, and the selection runs once however many
// lots it makes.
class TLeituraEtapa {
 public:
  virtual ~TLeituraEtapa() = default;
  // The next lot of at most ALinhas rows (all that is left for 0 or less);
  // a lot without rows at the end.
  virtual TLoteListado proximoLote(int32_t ALinhas) = 0;
  // Rows of the whole dataset, when it was opened counting: known once the
  // first lot is read; -1 otherwise.
  virtual int64_t total() const = 0;
};

// Opens a stage's reading through its dataset controller on the run's
// connection; AContar: count the whole dataset too.
using TListagem =
    std::function<std::unique_ptr<TLeituraEtapa>(TRequestContent&, const IConnectionPtr&, bool AContar)>;

// One stage of the run, in the run's order.
struct TEtapaEnvio {
  std::string operacao;      // log tag "[TDravunelEsfingeController.<operacao>]"
  std::string chave;         // the value of query "pacote" that selects it
  std::string selecionando;  // the hint sent before it, whether it runs or not
  bool paginada = false;     // pages of "offset" rows; else the whole dataset at once
  std::string wqPaginate;
  std::string offset;
  bool paginaPorPassagem = true;  // header "page" follows the pass
  int32_t TFinalizarEnvioDTOModelClass::*contador = nullptr;
  bool zeraContador = false;  // at stage start (shared counters are reset by the run)
  std::string chaveDataset;   // the lot body's only member
  std::string prefixo;        // progress hint: prefix, count, "/", total, ") - pacote ", page, "/", pages
  std::string tag;
  TListagem listar;
};

// The eleven stages.
const std::vector<TEtapaEnvio>& etapasEnvio();

// The package object: a new one naming the header "partial-key" (no call),
// or the service's answer to the package-key call. A refusal for an open
// package of the unit cancels the old key and asks again, at most three
// times; any other refusal raises its text.
std::unique_ptr<TFinalizarEnvioDTOModelClass> iniciarEnvio(TRequestContent& AReq);
// Empties and refills TMP_RUBRICA and TMP_MOVIMENTACAO for the period.
void carregaTemporarias(TRequestContent& AReq, const IConnectionPtr& AConnection);
// Runs one stage: its dataset read once, lot after lot ("offset" rows each
// for paged stages, the whole dataset for the others), each non-empty lot
// sent and waited for; the delivered keys are noted. The reading ends with
// the stage, however it ends.
void executarEtapa(const TEtapaEnvio& AEtapa, TFinalizarEnvioDTOModelClass& APacote, TRequestContent& AReq,
                   const IConnectionPtr& AConnection, TChavesEntregues& AEntregues);
// Finishes the package, stamps the delivered rows in one transaction and
// sends the finish message with the service's answer. A refused finish
// raises (after an error message); a stamping that fails is rolled back
// and reported, and the finish message still follows: the service holds
// the package, and the marking route can stamp it later.
void finalizarEnvio(TFinalizarEnvioDTOModelClass& APacote, TRequestContent& AReq, const IConnectionPtr& AConnection,
                    const TChavesEntregues& AEntregues);
// Cancels an open package at the service.
void cancelarEnvioParcial(TRequestContent& AReq, const std::string& AChavePacote);

// The whole run. Never raises: a failure is logged, reported to the user
// ("[RETORNO TCE]: " errors, then the abort) and cancels the package when
// one was opened.
void executarEnvio(TRequestContent& AReq);

}  // namespace ov::submission
