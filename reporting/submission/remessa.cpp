/*
 * Marks and clears a remittance by asking each dataset's DAO for SQL text and running that text on
 * the caller's connection through executar. Marking works either from delivered keys or from the
 * DAOs' own selections; the choice follows from one pointer and holds for every dataset of the
 * run. Clearing needs the id alone and visits the same datasets. Both show a hint before a
 * dataset's statements, so the last hint seen names the dataset where a failing run stopped.
 */
#include "reporting/submission/remessa.h"

#include <string>
#include <vector>

#include "reporting/submission/baixas_creditos_tributarios.h"
#include "reporting/submission/dravunel_esfinge_controller.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "reporting/submission/records/cadastros.h"
#include "reporting/submission/records/diario_geral_arrecadacao.h"
#include "reporting/submission/records/lancamentos_creditos_tributarios.h"

namespace ov::submission {

namespace {

// An empty text means the DAO has nothing to run, so it is skipped instead of being sent to the
// database. Errors are not caught here; they pass up and keep the later statements from running.
void executar(const IConnectionPtr& AConnection, const std::string& ASql) {
  if (!ASql.empty()) AConnection->ExecuteSql(ASql);
}

// Data access without a model, bound to the copy and the connection.
template <class Controller>
auto dao(TRequestContent& AReq, const IConnectionPtr& AConnection) {
  // Controller cannot be deduced from the arguments, so each call names it, and that name alone
  // decides which dataset is touched.
  return Controller::newDAO(nullptr, AConnection, RequestRef(AReq));
}

// The assessment hints of each kind, in the kinds' order.
constexpr const char* kLancamentosMarcacao[] = {
    "Atualizando remessa lançamento de créditos contribuição de melhoria.",
    "Atualizando remessa lançamento de créditos IPTU.",
    "Atualizando remessa lançamento de créditos ITBI.",
    "Atualizando remessa lançamento de créditos ISS.",
    "Atualizando remessa lançamento de créditos Alvará.",
    "Atualizando remessa lançamento de créditos Outros.",
    "Atualizando remessa lançamento de créditos Divida ativa.",
};
// Indexed by the TTipoImposto value, like kLancamentosMarcacao: index 1 gives the IPTU text. Both
// tables hold seven texts, so a kind with a value of 7 or more would read past their end; extend
// both together with the kinds.
constexpr const char* kLancamentosLimpeza[] = {
    "Cancelado remessa lançamento de créditos contribuição de melhoria.",
    "Cancelado remessa lançamento de créditos IPTU.",
    "Cancelado remessa lançamento de créditos ITBI.",
    "Cancelado remessa lançamento de créditos ISS.",
    "Cancelado remessa lançamento de créditos Alvará.",
    "Cancelado remessa lançamento de créditos Outros.",
    "Cancelado remessa lançamento de créditos Divida ativa.",
};

// One dataset's mark: its hint, then its statement, by the delivered keys
// when the run passes them.
template <class Controller, class Keys>
void marcar(TRequestContent& AReq, const IConnectionPtr& AConnection, const char* AHint, int32_t ARemessaId,
            const Keys* AChaves) {
  hint(AReq, AHint);
  auto d = dao<Controller>(AReq, AConnection);
  // A null pointer picks the overload without keys. A pointer to an empty set still picks the
  // keyed one, which keeps "nothing was delivered" apart from "no keys were given".
  executar(AConnection, AChaves ? d->doSetRemessaID(ARemessaId, *AChaves) : d->doSetRemessaID(ARemessaId));
}

// One dataset's clearing: its hint, then its statement.
template <class Controller>
void limparEtapa(TRequestContent& AReq, const IConnectionPtr& AConnection, const char* AHint, int32_t ARemessaId) {
  hint(AReq, AHint);
  // The temporary DAO lives until the end of the full expression, so it still exists while its
  // statement runs.
  executar(AConnection, dao<Controller>(AReq, AConnection)->doSetCancelaRemessaID(ARemessaId));
}

}  // namespace

// Runs the remittance row first, then the people and property registers, the assessments, the
// write-offs and last the collection journal. The datasets whose DAO splits the work by urban and
// rural or by tax kind are written out; the others go through marcar.
void atualizarRemessa(TRequestContent& AReq, int32_t ARemessaId, const IConnectionPtr& AConnection,
                      const TChavesEntregues* AEntregues) {
  // The guard stands before the first hint, so an id of 0 produces neither a statement nor a
  // progress text.
  if (ARemessaId <= 0) return;
  const TChavesEntregues* e = AEntregues;

  // This statement takes no delivered keys in either mode, because it concerns the remittance row
  // itself and not a dataset.
  executar(AConnection, dao<TDravunelEsfingeController>(AReq, AConnection)->doSetRemessaID(ARemessaId));

  hint(AReq, "Atualizando remessa contribuinte.");
  {
    auto d = dao<TCadastrosContribuintesController>(AReq, AConnection);
    // Each keyed call must receive the key set of its own dataset, here contribuintes.
    executar(AConnection, e ? d->doSetRemessa(ARemessaId, e->contribuintes) : d->doSetRemessa(ARemessaId));
  }

  hint(AReq, "Atualizando remessa imóveis.");
  {
    auto d = dao<TCadastrosImobiliarioController>(AReq, AConnection);
    // One hint covers two statements: urban and rural properties have separate key sets, and both
    // must run for the dataset to be complete.
    executar(AConnection,
             e ? d->doSetRemessaUrbano(ARemessaId, e->imoveisUrbanos) : d->doSetRemessaUrbano(ARemessaId));
    executar(AConnection, e ? d->doSetRemessaRural(ARemessaId, e->imoveisRurais) : d->doSetRemessaRural(ARemessaId));
  }

  hint(AReq, "Atualizando remessa propriedades.");
  {
    auto d = dao<TcadastrosPropriedadesImobiliariasController>(AReq, AConnection);
    // The branch only selects the overload; both sides run urban before rural, so the order of
    // statements does not depend on the keys.
    if (e) {
      executar(AConnection, d->doSetRemessaUrbano(ARemessaId, e->propriedadesUrbanas));
      executar(AConnection, d->doSetRemessaRural(ARemessaId, e->propriedadesRurais));
    } else {
      executar(AConnection, d->doSetRemessaUrbano(ARemessaId));
      executar(AConnection, d->doSetRemessaRural(ARemessaId));
    }
  }

  hint(AReq, "Atualizando remessa lançamento de créditos.");
  {
    auto d = dao<TLancamentosCreditosTributariosController>(AReq, AConnection);
    // One DAO serves all the kinds, with one statement for each. For the kind with value 1 the
    // loop shows the IPTU hint, passes that kind to the DAO and, with keys, uses lancamentos[1].
    for (TTipoImposto t : kTiposImposto) {
      hint(AReq, kLancamentosMarcacao[t]);
      executar(AConnection, e ? d->doSetRemessaID(ARemessaId, t, e->lancamentos[static_cast<size_t>(t)])
                              : d->doSetRemessaID(ARemessaId, t));
    }
  }

  // The conditional gives a typed null pointer when there are no keys. A bare nullptr would not
  // do, since marcar deduces Keys from this argument.
  marcar<TBaixasCreditosTributariosController>(
      AReq, AConnection, "Atualizando remessa de baixa cancelamento.", ARemessaId, e ? &e->baixas : nullptr);

  marcar<TBaixasCreditosTributariosDescontosController>(
      AReq, AConnection, "Atualizando remessa de baixa descontos.", ARemessaId, e ? &e->descontos : nullptr);

  marcar<TBaixasCreditosTributariosDescontosDividasController>(
      AReq, AConnection, "Atualizando remessa de cancelamento.", ARemessaId, e ? &e->descontosAcordoDivida : nullptr);

  marcar<TBaixasCreditosTributariosDescontosDebitoController>(
      AReq, AConnection, "Atualizando remessa de cancelamento.", ARemessaId, e ? &e->descontosAcordoDebito : nullptr);

  marcar<TDiarioGeralArrecadacaoController>(
      AReq, AConnection, "Atualizando remessa de diário de arrecadação.", ARemessaId, e ? &e->diario : nullptr);

  marcar<TDiarioGeralArrecadacaoAcordoDividaController>(
      AReq, AConnection, "Atualizando remessa de diário de arrecadação Acordo de dividas.",
      ARemessaId, e ? &e->diarioAcordoDivida : nullptr);

  marcar<TDiarioGeralArrecadacaoAcordoDebitoController>(
      AReq, AConnection, "Atualizando remessa de diário de arrecadação Acordo de debito.",
      ARemessaId, e ? &e->diarioAcordoDebito : nullptr);
}

// Takes no keys: the stamps are found by the id, so clearing works the same whether the marking
// used delivered keys or the selections.
void limparRemessa(TRequestContent& AReq, int32_t ARemessaId, const IConnectionPtr& AConnection) {
  if (ARemessaId <= 0) return;

  limparEtapa<TCadastrosContribuintesController>(AReq, AConnection, "Cancelado remessa contribuinte.", ARemessaId);

  hint(AReq, "Cancelado remessa imóveis.");
  {
    auto d = dao<TCadastrosImobiliarioController>(AReq, AConnection);
    // Urban and rural stamps are removed by separate statements, mirroring the marking; leaving
    // one out would keep half of the dataset tied to the cancelled remittance.
    executar(AConnection, d->doSetCancelaRemessaIDUrbano(ARemessaId));
    executar(AConnection, d->doSetCancelaRemessaIDRural(ARemessaId));
  }

  hint(AReq, "Cancelado remessa propriedades.");
  {
    auto d = dao<TcadastrosPropriedadesImobiliariasController>(AReq, AConnection);
    executar(AConnection, d->doSetCancelaRemessaIDUrbano(ARemessaId));
    executar(AConnection, d->doSetCancelaRemessaIDRural(ARemessaId));
  }

  hint(AReq, "Cancelado remessa lançamento de créditos.");
  {
    auto d = dao<TLancamentosCreditosTributariosController>(AReq, AConnection);
    // Walks the same list of kinds as the marking, so a kind added to kTiposImposto is cleared as
    // well as stamped.
    for (TTipoImposto t : kTiposImposto) {
      hint(AReq, kLancamentosLimpeza[t]);
      executar(AConnection, d->doSetCancelaRemessaID(ARemessaId, t));
    }
  }

  // From here on the journal comes before the write-offs, the reverse of the marking order.
  limparEtapa<TDiarioGeralArrecadacaoController>(AReq, AConnection, "Cancelado remessa de diário de arrecadação.",
                                                 ARemessaId);

  limparEtapa<TDiarioGeralArrecadacaoAcordoDividaController>(
      AReq, AConnection, "Cancelado remessa de diário de arrecadação Acordo de dividas.", ARemessaId);

  limparEtapa<TDiarioGeralArrecadacaoAcordoDebitoController>(
      AReq, AConnection, "Cancelado remessa de diário de arrecadação Acordo de debito.", ARemessaId);

  limparEtapa<TBaixasCreditosTributariosController>(AReq, AConnection, "Cancelado remessa de Baixa.", ARemessaId);

  limparEtapa<TBaixasCreditosTributariosDescontosController>(AReq, AConnection,
                                                             "Cancelado remessa de Baixa - Descontos.", ARemessaId);

  limparEtapa<TBaixasCreditosTributariosDescontosDividasController>(
      AReq, AConnection, "Cancelado remessa de Baixa - Descontos Acordo de divida.", ARemessaId);

  limparEtapa<TBaixasCreditosTributariosDescontosDebitoController>(
      AReq, AConnection, "Cancelado remessa de Baixa - Descontos Acordo de debito.", ARemessaId);
}

}  // namespace ov::submission
