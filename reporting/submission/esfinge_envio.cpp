/*
 * Sends a period's tax data to the reporting service as one package of lots and then marks the
 * delivered rows. executarEnvio drives the run: iniciarEnvio obtains the package key,
 * carregaTemporarias fills the working tables, executarEtapa sends each stage of etapasEnvio, and
 * finalizarEnvio closes the package. The request copy carries paging headers to the listings, the
 * package object collects the row counts, and TChavesEntregues collects the keys of accepted lots
 * for the marking. A failure before the package is closed aborts the run and cancels the package.
 */
#include "reporting/submission/esfinge_envio.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "api/tax-registry/base_controller.h"
#include "foundation/answers/request_context.h"
#include "foundation/logging/logs.h"
#include "foundation/models/page_request.h"
#include "foundation/models/paging.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "foundation/text/sql_literals.h"
#include "platform/core/ascii.h"
#include "platform/core/json_limits.h"
#include "platform/web/url_codec.h"
#include "reporting/client/esfinge_config.h"
#include "reporting/submission/baixas_creditos_tributarios.h"
#include "reporting/submission/dravunel_esfinge_controller.h"
#include "reporting/submission/esfinge_lote.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "reporting/submission/esfinge_periodo.h"
#include "reporting/submission/records/cadastros.h"
#include "reporting/submission/records/diario_geral_arrecadacao.h"
#include "reporting/submission/records/lancamentos_creditos_tributarios.h"
#include "reporting/submission/remessa.h"

namespace ov::submission {

namespace {

constexpr const char* kTagSend = "TDravunelEsfingeController.doSend";
constexpr const char* kTagFinalizar = "[TDravunelEsfingeController.finalizarEnvio]";
constexpr const char* kTagCancelar = "[TDravunelEsfingeController.cancelarEnvioParcial]";
constexpr int32_t kTimeOut = 3600000;
// Old packages cancelled for one run before an open-package refusal ends it.
constexpr int kMaxChavesCanceladas = 3;

// Prints when the caller insists or the server's ShowLogs setting is on. Failures that end a run,
// or leave delivered rows unmarked, pass true.
void logar(const std::string& ATag, const std::string& AMessage, bool AAlways = false) {
  TLibFunctions::PrintLogs(Tlogs{ATag, AMessage}, AAlways || ServerConfig().ShowLogs);
}

TRecSendRequest chamada(TTipoRequisicao AMethod, std::string AEndPoint, int32_t ATimeOut, std::string ABody = {}) {
  TRecSendRequest p;
  p.TipoRequisicao = AMethod;
  p.EndPoint = std::move(AEndPoint);
  p.TimeOut = ATimeOut;
  p.TerminarComBarra = false;
  p.Body = std::move(ABody);
  return p;
}

// Rows fetched at a time while a lot is read: a whole-dataset lot holds its
// JSON text and one batch of records, not the month's records.
constexpr int32_t kLinhasPorLeitura = 5000;

// A stage's dataset through its dataset controller, on a cursor: the records
// as they go out (the null marker written as null) and, once the lot went,
// their keys.
template <class Controller, class Note>
class TLeituraControlador : public TLeituraEtapa {
 public:
  // The cursor is opened here, so the paging headers must already be in the request copy. AContar
  // asks for the row count that total() later reports.
  TLeituraControlador(TRequestContent& AReq, const IConnectionPtr& AConnection, bool AContar, Note ANote)
      : cursor_(Controller::instance().listCursor(RequestRef(AReq), AConnection, AContar)), note_(ANote) {}

  // Builds one lot as the text of a JSON array, reading until ALinhas rows are in or the cursor is
  // exhausted. Zero or less means the whole rest. A lot of 12,000 rows would be read as 5,000,
  // 5,000 and 2,000. The next call goes on where this one stopped.
  TLoteListado proximoLote(int32_t ALinhas) override {
    TLoteListado lote;
    // The keys outlive this call inside the lot's entregar closure, which shares them instead of
    // copying them.
    auto chaves = std::make_shared<TChavesEntregues>();
    std::string& texto = lote.registros;
    texto.assign("[");
    while (ALinhas <= 0 || lote.linhas < ALinhas) {
      const int32_t leitura = ALinhas <= 0 ? kLinhasPorLeitura : std::min(kLinhasPorLeitura, ALinhas - lote.linhas);
      auto list = cursor_->next(static_cast<size_t>(leitura));
      if (!list) break;
      lote.linhas += list->Count();
      for (const auto& m : list->FModelArray) {
        // The opening bracket is the one character present before the first record, so a longer
        // text means a comma is due.
        if (texto.size() > 1) texto.push_back(',');
        if (m)
          TLibRtti::appendObjectJson(*m, texto, false);
        else
          texto.append("null");
      }
      // The keys are taken while this batch is still in memory, since the next read replaces the
      // list.
      note_(*chaves, *list);
    }
    texto.push_back(']');
    // The keys are handed over only when the caller runs entregar, after the lot was accepted.
    // juntar may move them out, so it is to be called once. An empty lot has no closure.
    if (lote.linhas > 0) lote.entregar = [chaves](TChavesEntregues& e) { e.juntar(std::move(*chaves)); };
    return lote;
  }

  int64_t total() const override { return cursor_->total(); }

 private:
  decltype(Controller::instance().listCursor(RequestRef(), nullptr, false)) cursor_;
  Note note_;
};

template <class Controller, class Note>
TListagem listagem(Note ANote) {
  // Only the recipe is stored in the stage table. No cursor exists until executarEtapa calls it
  // with the run's request copy and connection.
  return [ANote](TRequestContent& AReq, const IConnectionPtr& AConnection, bool AContar) {
    return std::unique_ptr<TLeituraEtapa>(
        std::make_unique<TLeituraControlador<Controller, Note>>(AReq, AConnection, AContar, ANote));
  };
}

void juntar(std::vector<int32_t>& ADestino, const std::vector<int32_t>& AOrigem) {
  ADestino.insert(ADestino.end(), AOrigem.begin(), AOrigem.end());
}

// "'abc''d'" -> "abc'd"; any other text as it is.
std::string semAspas(const std::string& AChave) {
  // A lone quote is too short to be a quoted text and comes back unchanged, while two quotes give
  // an empty key.
  if (AChave.size() < 2 || AChave.front() != '\'' || AChave.back() != '\'') return AChave;
  std::string out;
  const std::string inner = AChave.substr(1, AChave.size() - 2);
  for (size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    // Of a doubled quote inside the text, the first is kept and the second skipped.
    if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
  }
  return out;
}

// A string comes back without its JSON quotes; any other value comes back as its JSON text, so 12
// gives "12".
std::string textoJson(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A refusal that concerns an open package of the unit.
bool pacoteEmAberto(const Json& AFalha) {
  // One of the words anywhere in the message is enough, so "Já existe um envio" matches through
  // "existe". A true result also guarantees that "mensagem" exists and is a string, which
  // iniciarEnvio relies on.
  auto it = AFalha.find("mensagem");
  if (it == AFalha.end() || !it->is_string()) return false;
  const std::string& texto = it->get_ref<const std::string&>();
  const std::string m = lowerAscii(TLibFunctions::TrimView(texto));
  for (const char* word : {"existe", "remessa", "aberto", "falha"})
    if (m.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

// The table is built on the first call and lives as long as the program, so the reference stays
// valid. Its order is the order of sending.
const std::vector<TEtapaEnvio>& etapasEnvio() {
  using P = TFinalizarEnvioDTOModelClass;
  static const std::vector<TEtapaEnvio> etapas = [] {
    const std::string pre = "[TDravunelEsfingeController.";
    // The pointer to member names the key list a stage fills, so one lambda serves the four
    // write-off stages although they share a record type.
    auto baixas = [](std::vector<int32_t> TChavesEntregues::*campo) {
      return [campo](TChavesEntregues& e, const TBaixasCreditosTributariosArrayListClass& l) {
        juntar(e.*campo, sequenciaisEntregues(l));
      };
    };
    auto diario = [](std::vector<int32_t> TChavesEntregues::*campo) {
      return [campo](TChavesEntregues& e, const TDiarioGeralArrecadacaoArrayListClass& l) {
        juntar(e.*campo, operacoesEntregues(l));
      };
    };
    // The type of the list selects the adicionar overload, so one lambda serves the registry and
    // the assessment stages.
    auto cadastro = [](TChavesEntregues& e, const auto& l) { e.adicionar(l); };
    const std::string tagBaixas = pre + "SendBaixasCreditosTributarios]";
    // The first three stages have all flags true, so they are paged in lots of 5,000 rows and zero
    // their own counter. The three journal stages have all flags false: each goes as one whole
    // lot, and they share a counter that executarEnvio resets. The four write-off stages also
    // share one counter.
    return std::vector<TEtapaEnvio>{
        {"setContribuintes", "SendContribuintes", "Selecionando contribuintes", true, "true", "5000", true,
         &P::FquantidadeCadastroContribuinte, true, "cadastrosContribuintes", "Enviando contribuintes (",
         pre + "setContribuintes]", listagem<TCadastrosContribuintesController>(cadastro)},
        {"SendImobiliario", "SendImobiliario", "Selecionando imóveis", true, "true", "5000", true,
         &P::FquantidadeCadastroImobiliario, true, "cadastrosImobiliarios", "Enviando cadastro imobiliario (",
         pre + "SendImobiliario]", listagem<TCadastrosImobiliarioController>(cadastro)},
        {"SendcadastrosPropriedadesImobiliarias", "SendcadastrosPropriedadesImobiliarias",
         "Selecionando proprietários de imóveis", true, "true", "5000", true,
         &P::FquantidadeCadastroPropriedadeImobiliaria, true, "cadastrosPropriedadesImobiliarias",
         "Enviando propriedades imobiliarias (", pre + "SendcadastrosPropriedadesImobiliarias]",
         listagem<TcadastrosPropriedadesImobiliariasController>(cadastro)},
        {"SendlancamentosCreditosTributarios", "SendLancamentosCreditosTributarios",
         "Selecionando créditos tributarios", false, "false", "500000", true,
         &P::FquantidadeLancamentoCreditosTributarios, true, "lancamentosCreditosTributarios",
         "Enviando créditos tributarios (", pre + "SendlancamentosCreditosTributarios]",
         listagem<TLancamentosCreditosTributariosController>(cadastro)},
        {"SendBaixasCreditosTributarios", "SendBaixasCreditosTributarios",
         "Selecionando baixas de créditos - Cancelamento", false, "true", "5000", true,
         &P::FquantidadeBaixaCreditosTributarios, false, "baixasCreditosTributarios",
         "Enviando baixa creditos tributarios (", tagBaixas,
         listagem<TBaixasCreditosTributariosController>(baixas(&TChavesEntregues::baixas))},
        {"SendBaixasCreditosTributariosDescontos", "SendBaixasCreditosTributarios",
         "Selecionando baixas de créditos - descontos", false, "true", "5000", true,
         &P::FquantidadeBaixaCreditosTributarios, false, "baixasCreditosTributarios",
         "Enviando baixa creditos tributarios - Descontos (", tagBaixas,
         listagem<TBaixasCreditosTributariosDescontosController>(baixas(&TChavesEntregues::descontos))},
        {"SendBaixasCreditosTributariosDescontosDividas", "SendBaixasCreditosTributarios",
         "Selecionando baixas de créditos - descontos acordo de Divida", false, "true", "5000", true,
         &P::FquantidadeBaixaCreditosTributarios, false, "baixasCreditosTributarios",
         "Enviando baixa creditos tributarios - Descontos acordo de Divida(", tagBaixas,
         listagem<TBaixasCreditosTributariosDescontosDividasController>(
             baixas(&TChavesEntregues::descontosAcordoDivida))},
        {"SendBaixasCreditosTributariosDescontosDebito", "SendBaixasCreditosTributarios",
         "Selecionando baixas de créditos - descontos acordo de Debitos", false, "true", "5000", true,
         &P::FquantidadeBaixaCreditosTributarios, false, "baixasCreditosTributarios",
         "Enviando baixa creditos tributarios - Descontos Acordo de debito (", tagBaixas,
         listagem<TBaixasCreditosTributariosDescontosDebitoController>(
             baixas(&TChavesEntregues::descontosAcordoDebito))},
        {"SendDiarioGeralArrecadacao", "SendDiarioGeralArrecadacao", "Selecionando arrecadação", false, "true",
         "5000", false, &P::FquantidadeDiarioGeralArrecadacao, false, "diarioGeralArrecadacao",
         "Enviando diario de arrecadação (", pre + "SendDiarioGeralArrecadacao]",
         listagem<TDiarioGeralArrecadacaoController>(diario(&TChavesEntregues::diario))},
        {"SendDiarioGeralArrecadacaoAcordoDivida", "SendDiarioGeralArrecadacaoAcordoDivida",
         "Selecionando arrecadação Acordo de dividas", false, "true", "5000", false,
         &P::FquantidadeDiarioGeralArrecadacao, false, "diarioGeralArrecadacao",
         "Enviando diario de arrecadação Acordo de dividas (", pre + "SendDiarioGeralArrecadacaoAcordo de dividas]",
         listagem<TDiarioGeralArrecadacaoAcordoDividaController>(diario(&TChavesEntregues::diarioAcordoDivida))},
        {"SendDiarioGeralArrecadacaoAcordoDebito", "SendDiarioGeralArrecadacaoAcordoDebito",
         "Selecionando arrecadação Acordo de debitos", false, "true", "5000", false,
         &P::FquantidadeDiarioGeralArrecadacao, false, "diarioGeralArrecadacao",
         "Enviando diario de arrecadação Acordo de debito (", pre + "SendDiarioGeralArrecadacaoAcordo de debito]",
         listagem<TDiarioGeralArrecadacaoAcordoDebitoController>(diario(&TChavesEntregues::diarioAcordoDebito))},
    };
  }();
  return etapas;
}

// Returns the package that the run sends its lots to. A "partial-key" header supplies the key of
// an existing package and no new one is requested. Otherwise the service is asked for a key, and a
// refusal over an open package is answered by cancelling that package and asking again.
std::unique_ptr<TFinalizarEnvioDTOModelClass> iniciarEnvio(TRequestContent& AReq) {
  const TEsfingePeriodo periodo = TEsfingePeriodo::ler(RequestRef(AReq));
  if (auto it = AReq.Fheader.find("partial-key"); it != AReq.Fheader.end()) {
    auto pacote = std::make_unique<TFinalizarEnvioDTOModelClass>();
    pacote->FchavePacote = it->second;
    return pacote;
  }
  // Two-digit month: the service reads "anoMes" as YYYYMM.
  std::string anoMes = periodo.anoTexto();
  // Year 2024 and month 3 give "202403"; month 11 gives "202411" without the added zero.
  if (periodo.mes < 10) anoMes.push_back('0');
  anoMes.append(periodo.mesTexto());

  // The counter goes up only through the continue below. Refusals 1 to 3 may each cancel an old
  // package, and the fourth is raised, so the service is asked at most four times.
  for (int canceladas = 0;; ++canceladas) {
    hint(AReq, "Gerando chave do pacote.");
    std::string falha;
    try {
      auto list = TEsfingeConfigControllerClass::send<TFinalizarEnvioDTOModelClass>(
          RequestRef(AReq),
          chamada(TTipoRequisicao::trGet, "/v2/tributario/iniciarEnvio?anoMes=" + anoMes + "&cancelamentoAutomatico=NAO",
                  60000),
          false);
      if (!list || list->Count() == 0 || !list->model(0))
        throw std::runtime_error("Resposta inválida do serviço ao gerar a chave do pacote.");
      auto pacote = list->take(0);
      hint(AReq, "Preparando início do envio.");
      return pacote;
    } catch (const std::exception& e) {
      // The text is kept so that cancelling and asking again happen outside the handler.
      falha = e.what();
    }

    // The failure text goes up as it came unless the service's JSON offers a better message below.
    std::string levantar = falha;
    const Json j = parseJsonLimited(falha);
    if (!j.is_discarded() && j.is_object() && pacoteEmAberto(j)) {
      // The first entry of "erros" is preferred because it is the more specific message. The outer
      // "mensagem" is the fallback, and pacoteEmAberto has already proved it is there, which
      // indexing a const Json requires.
      if (auto erros = j.find("erros"); erros != j.end() && erros->is_array()) {
        const Json* primeiro = erros->empty() ? nullptr : &(*erros)[0];
        if (primeiro && primeiro->is_object() && primeiro->contains("mensagem"))
          levantar = textoJson((*primeiro)["mensagem"]);
        else
          levantar = textoJson(j["mensagem"]);
        hint(AReq, levantar);
      }
      // The first element of "objetoErro" is taken as the key of the open package. Without it
      // there is nothing to cancel and the refusal is raised.
      auto objeto = j.find("objetoErro");
      if (objeto != j.end() && objeto->is_array() && !objeto->empty() && canceladas < kMaxChavesCanceladas) {
        const std::string antiga = semAspas(textoJson((*objeto)[0]));
        hint(AReq, "Cancelando chave anterior.");
        // If this cancellation fails, its exception leaves iniciarEnvio and no further key is
        // requested.
        cancelarEnvioParcial(AReq, antiga);
        continue;
      }
    }
    throw std::runtime_error(levantar);
  }
}

// Each working table is cleared before it is loaded, so rows of an earlier run do not mix in. The
// movement table is cleared once and then loaded twice, first from properties and then from
// taxpayers. The statements run on the connection the stages later read through.
void carregaTemporarias(TRequestContent& AReq, const IConnectionPtr& AConnection) {
  auto dao = TDravunelEsfingeController::newDAO(nullptr, AConnection, RequestRef(AReq));
  for (const std::string& sql : {dao->doLimpaTmpRubrica(), dao->doCarregaTmpRubrica(), dao->doLimpaTmpMovimentacao(),
                                 dao->doCarregaTmpMovimentacaoImoveis(), dao->doCarregaTmpMovimentacaoContribuintes()})
    AConnection->ExecuteSql(sql);
}

// Sends one stage's dataset lot by lot into the open package. For each lot it reads the rows,
// updates the counter and the progress hint, posts the records, waits for the lot's result and
// only then notes the keys. An exception at any step ends the stage, and with it the run.
void executarEtapa(const TEtapaEnvio& AEtapa, TFinalizarEnvioDTOModelClass& APacote, TRequestContent& AReq,
                   const IConnectionPtr& AConnection, TChavesEntregues& AEntregues) {
  if (!AEtapa.listar) return;
  // The listing takes its paging from these headers of the request copy, so they must be set
  // before AEtapa.listar opens the cursor.
  AReq.Fheader["wq-paginate"] = AEtapa.wqPaginate;
  AReq.Fheader["offset"] = AEtapa.offset;
  AReq.Fheader["page"] = "1";
  // Counts left by an earlier stage (or sent by the client) must not reach
  // this stage's hints.
  for (const char* h : {"total", "totalReg", "totalreg"}) AReq.Fheader.erase(h);
  TWqpaginate paginacao = TWqpaginate::New();
  // A reference into the package itself: finalizarEnvio sends these counts to the service with the
  // key.
  int32_t& contador = APacote.*AEtapa.contador;
  if (AEtapa.zeraContador) contador = 0;
  // Paged stages go in lots of "offset" rows, the others whole.
  int64_t porLote = 0;
  // Zero must be refused because proximoLote would take it as "the whole rest". The upper bound
  // keeps the later cast to int32_t exact.
  if (AEtapa.paginada && (!TLibFunctions::TryParseInt64(AEtapa.offset, porLote) || porLote <= 0 ||
                          porLote > std::numeric_limits<int32_t>::max()))
    throw std::runtime_error("Tamanho de lote inválido: " + AEtapa.offset);

  // One cursor serves the whole stage, so the rows are not listed again for each lot. The total is
  // counted only for paged stages, the only ones that show it.
  const std::unique_ptr<TLeituraEtapa> leitura = AEtapa.listar(AReq, AConnection, AEtapa.paginada);
  // With 12,000 rows and lots of 5,000, the passes send 5,000, 5,000 and 2,000 rows, and a fourth
  // finds none and stops. A stage that is not paged leaves after its first lot.
  for (int32_t passagem = 1;; ++passagem) {
    if (AEtapa.paginaPorPassagem) AReq.Fheader["page"] = std::to_string(passagem);
    TLoteListado lote = leitura->proximoLote(static_cast<int32_t>(porLote));
    // A dataset without rows sends no lot.
    if (lote.linhas <= 0) break;
    if (AEtapa.paginada) {
      // The pages and rows a paged listing writes into the copy.
      TLibFunctionsDatabase::getpaginateCount(RequestRef(AReq), std::max<int64_t>(leitura->total(), 0));
      // Read after getpaginateCount has written the totals and after the page header was set,
      // because the progress text shows both.
      paginacao = getPaginate(RequestRef(AReq));
    }

    // Counted before sending so that the hint includes the lot on its way: the first of 12,000
    // rows in lots of 5,000 shows "5000/12000". A failed lot ends the run, so its count is not
    // sent on.
    contador += lote.linhas;
    std::string progresso = AEtapa.prefixo;
    progresso.append(std::to_string(contador)).append("/");
    // A whole lot has no listing total, so the counter stands on both sides, as in "800/800".
    progresso.append(std::to_string(AEtapa.paginada ? paginacao.FtotalReg : contador));
    progresso.append(") - pacote ").append(std::to_string(paginacao.Fpage)).append("/");
    progresso.append(std::to_string(paginacao.Ftotal));
    hint(AReq, progresso);

    // The lot body around the records' text, without a second copy of it.
    std::string texto = std::move(lote.registros);
    // Gives a body such as {"cadastrosContribuintes":[...]}. Dumping the name as JSON adds its
    // quotes and any escapes.
    texto.insert(0, "{" + Json(AEtapa.chaveDataset).dump() + ":");
    texto.push_back('}');
    try {
      auto resposta = TEsfingeConfigControllerClass::send<TRetornoLoteParcialModelClass>(
          RequestRef(AReq),
          chamada(TTipoRequisicao::trPost,
                  "/v2/tributario/enviarParcialLote?chavePacote=" + web::percentEncode(APacote.FchavePacote), kTimeOut,
                  std::move(texto)),
          false);
      if (!resposta || resposta->Count() == 0 || !resposta->model(0))
        throw std::runtime_error("Resposta inválida do serviço no envio do lote.");
      // Stands before the keys are noted, so a lot that fails here leaves none of its keys among
      // the delivered ones.
      aguardaLote(AReq, *resposta->model(0));
      logar(AEtapa.tag, resposta->ToJson().dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (const std::exception& e) {
      logar(AEtapa.tag, e.what());
      throw std::runtime_error(e.what());
    }
    // From here the lot's rows count as delivered and will be marked once the package is finished.
    if (lote.entregar) lote.entregar(AEntregues);
    if (!AEtapa.paginada) break;
  }
}

// Closes the package and then marks the rows, and the two failures differ. If the service refuses,
// the exception makes executarEnvio abort and cancel the package. If the marking fails, the error
// is only reported and the finish message still follows.
void finalizarEnvio(TFinalizarEnvioDTOModelClass& APacote, TRequestContent& AReq, const IConnectionPtr& AConnection,
                    const TChavesEntregues& AEntregues) {
  std::unique_ptr<TModelList<TEsfingeRetorno>> resposta;
  try {
    resposta = TEsfingeConfigControllerClass::send(
        RequestRef(AReq),
        chamada(TTipoRequisicao::trPost, "/v2/tributario/finalizarEnvio", kTimeOut,
                TLibRtti::castObjectToJson(APacote).dump(-1, ' ', false, Json::error_handler_t::replace)),
        false);
    if (!resposta || resposta->Count() == 0 || !resposta->model(0))
      throw std::runtime_error("Resposta inválida do serviço ao finalizar o envio.");
  } catch (const std::exception& e) {
    logar(kTagFinalizar, e.what());
    erro(AReq, e.what());
    throw std::runtime_error(e.what());
  }
  // The reference points into resposta, which therefore has to live until the finish message is
  // sent.
  const TEsfingeRetorno& item = *resposta->model(0);
  try {
    if (!AConnection->Starttransaction()) throw std::runtime_error("Falha ao iniciar a transação no banco de dados.");
    try {
      // The service's control number identifies the remittance in the marking, and AEntregues
      // limits it to the rows that were sent. Both the marks and the remittance row's changes
      // stand or fall with this transaction.
      atualizarRemessa(AReq, item.FIdControleInterno, AConnection, &AEntregues);
      base_controller_detail::commitOrThrow(*AConnection);
    } catch (...) {
      base_controller_detail::rollBack(AConnection);
      throw;
    }
  } catch (const std::exception& e) {
    // The package is finished at the service: nothing to cancel; the rows stay
    // unmarked until the marking route stamps them.
    logar(kTagFinalizar, e.what(), true);
    erro(AReq, e.what());
  }
  enviar(AReq, mensagemFinish(TLibRtti::castObjectToJson(item)));
}

// Used for an old package that blocks a new one and for this run's own package after a failure. It
// logs and rethrows, leaving the caller to decide: iniciarEnvio lets the failure end the run,
// executarEnvio ignores it.
void cancelarEnvioParcial(TRequestContent& AReq, const std::string& AChavePacote) {
  try {
    TEsfingeConfigControllerClass::send(
        RequestRef(AReq),
        chamada(TTipoRequisicao::trPost,
                "/servicosGerais/cancelarEnvioParcial?chavePacote=" + web::percentEncode(AChavePacote), kTimeOut),
        false);
  } catch (const std::exception& e) {
    logar(kTagCancelar, e.what());
    throw std::runtime_error(e.what());
  }
}

void executarEnvio(TRequestContent& AReq) {
  // Declared outside the try so that the failure path still has the key. It stays null when no
  // package was obtained, and then nothing is cancelled.
  std::unique_ptr<TFinalizarEnvioDTOModelClass> pacote;
  std::optional<std::string> falha;
  try {
    getDadosCompetencia(RequestRef(AReq));
    IConnectionPtr conn = TDravunelEsfingeController::makeConnection(RequestRef(AReq));
    pacote = iniciarEnvio(AReq);
    // The query value "pacote" restricts the run to the stage with that key. Absent or empty,
    // every stage runs.
    const auto filtro = AReq.Fquery.find("pacote");
    const std::string pacoteFiltro = filtro == AReq.Fquery.end() ? std::string() : filtro->second;

    hint(AReq, "Carregando rubricas");
    carregaTemporarias(AReq, conn);

    // Filled by accepted lots across all stages and used once, by finalizarEnvio.
    TChavesEntregues entregues;
    for (const TEtapaEnvio& etapa : etapasEnvio()) {
      if (etapa.operacao == "SendBaixasCreditosTributarios") pacote->FquantidadeBaixaCreditosTributarios = 0;
      hint(AReq, etapa.selecionando);
      // The first journal stage resets the shared count and the two agreement stages add to it.
      // The reset comes before the filter test, so it happens even when that stage is skipped.
      if (etapa.operacao == "SendDiarioGeralArrecadacao") pacote->FquantidadeDiarioGeralArrecadacao = 0;
      if (pacoteFiltro.empty() || pacoteFiltro == etapa.chave) executarEtapa(etapa, *pacote, AReq, conn, entregues);
    }
    finalizarEnvio(*pacote, AReq, conn, entregues);
  } catch (const std::exception& e) {
    falha = e.what();
  } catch (...) {
    falha = "Falha desconhecida no envio.";
  }
  if (!falha) return;
  logar(kTagSend, *falha, true);
  // The abort goes out before the cancellation, so the user learns of the failure without waiting
  // for another service call.
  abort(AReq, trataRetornoTCE(AReq, *falha));
  if (pacote) {
    try {
      cancelarEnvioParcial(AReq, pacote->FchavePacote);
    } catch (const std::exception&) {
      // Logged by the cancellation; the abort has been sent.
    }
  }
}

}  // namespace ov::submission
