/*
 * Asks the reporting service for the state of one lot and blocks the calling thread until that lot
 * is no longer in processing. aguardaLote loops over consultaLote, which fetches the state and
 * passes it to the user as a sub-hint; the loop then chooses between raising, waiting and
 * returning. Both log a failure and raise it again as std::runtime_error, so a query that fails
 * during the wait is logged by each of them.
 */
#include "reporting/submission/esfinge_lote.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "foundation/logging/logs.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "reporting/client/esfinge_config.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "reporting/submission/esfinge_periodo.h"

namespace ov::submission {

namespace {

constexpr const char* kLoteTag = "[TDravunelEsfingeController.consultaLote]";
constexpr long long kDefaultWaitSeconds = 7200;

void logFailure(const std::string& AMessage) {
  TLibFunctions::PrintLogs(Tlogs{kLoteTag, AMessage}, ServerConfig().ShowLogs);
}

// The match is exact, so a state other than these two, even an empty one, ends the wait.
bool emAndamento(const std::string& ASituacao) {
  return ASituacao == "EM_PROCESSAMENTO" || ASituacao == "RECEBIDO";
}

}  // namespace

std::unique_ptr<TConsultaLoteList> consultaLote(TRequestContent& AReq, const std::string& ALote) {
  try {
    int64_t lote = 0;
    if (!lerInteiro(ALote, 10, 0, 4294967295LL, lote)) throw std::runtime_error("Parâmetro inválido: lote");
    TRecSendRequest p;
    p.TipoRequisicao = TTipoRequisicao::trGet;
    p.EndPoint = "/v2/tributario/consultarPorNumeroLote/" + std::to_string(lote);
    p.TimeOut = 3600000;
    p.TerminarComBarra = false;
    auto list = TEsfingeConfigControllerClass::send<TTConsultaLoteRetornoModelClass>(RequestRef(AReq), p, false);
    // An answer without items is returned as it came, with no sub-hint; callers must test it
    // before reading model(0).
    if (list && list->Count() > 0 && list->model(0)) {
      const std::string& situacao = list->model(0)->Fsituacao;
      TLibFunctions::PrintLogs(Tlogs{"[TEsfingeConfigControllerClass.response]", situacao}, ServerConfig().ShowLogs);
      subHint(AReq, situacao);
    }
    return list;
  } catch (const std::exception& e) {
    logFailure(e.what());
    throw std::runtime_error(e.what());
  }
}

void aguardaLote(TRequestContent& AReq, const TRetornoLoteParcialModelClass& ALote) {
  const std::string lote = std::to_string(ALote.FnumeroLote);
  try {
    // Zero or a negative setting falls back to 7200, and the steady clock keeps the limit
    // independent of changes to the system time.
    const long long limite = Settings::getInt("EsfingeLotWaitSeconds", kDefaultWaitSeconds);
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(limite > 0 ? limite : kDefaultWaitSeconds);
    for (;;) {
      auto list = consultaLote(AReq, lote);
      if (!list || list->Count() == 0 || !list->model(0))
        throw std::runtime_error("Resposta inválida do serviço na consulta do lote " + lote + ".");
      const TTConsultaLoteRetornoModelClass& item = *list->model(0);
      // Errors are looked at before the state, so a lot that reports them raises even if it is
      // still in processing.
      if (item.FretornoErros) {
        const TRetornoErrosModelClass& erros = *item.FretornoErros;
        for (const auto& e : erros.FerrosArray)
          if (e) erro(AReq, textoErroLote(*e));
        if (erros.FerrosArray.empty() && !std::string(TLibFunctions::TrimView(erros.Fmensagem)).empty())
          erro(AReq, erros.Fmensagem);
        throw std::runtime_error(item.Fsituacao);
      }
      const bool pronto = !emAndamento(item.Fsituacao);
      // The pause also follows the final state, so a finished lot returns about a second after its
      // last query. The limit is tested only here, between queries: with 5 seconds and instant
      // answers, queries start near 0, 1, 2, 3 and 4, and the wait raises near 5.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      if (pronto) return;
      if (std::chrono::steady_clock::now() >= fim)
        throw std::runtime_error("Tempo esgotado aguardando o processamento do lote " + lote + ".");
    }
  } catch (const std::exception& e) {
    logFailure(e.what());
    throw std::runtime_error(e.what());
  }
}

}  // namespace ov::submission
