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

void executar(const IConnectionPtr& AConnection, const std::string& ASql) {
  if (!ASql.empty()) AConnection->ExecuteSql(ASql);
}

void executar(const IConnectionPtr& AConnection, const std::vector<std::string>& ASqls) {
  for (const auto& sql : ASqls) executar(AConnection, sql);
}

// Data access without a model, bound to the copy and the connection.
template <class Controller>
auto dao(TRequestContent& AReq, const IConnectionPtr& AConnection) {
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
constexpr const char* kLancamentosLimpeza[] = {
    "Cancelado remessa lançamento de créditos contribuição de melhoria.",
    "Cancelado remessa lançamento de créditos IPTU.",
    "Cancelado remessa lançamento de créditos ITBI.",
    "Cancelado remessa lançamento de créditos ISS.",
    "Cancelado remessa lançamento de créditos Alvará.",
    "Cancelado remessa lançamento de créditos Outros.",
    "Cancelado remessa lançamento de créditos Divida ativa.",
};

}  // namespace

void atualizarRemessa(TRequestContent& AReq, int32_t ARemessaId, const IConnectionPtr& AConnection,
                      const TChavesEntregues* AEntregues) {
  if (ARemessaId <= 0) return;
  const TChavesEntregues* e = AEntregues;

  executar(AConnection, dao<TDravunelEsfingeController>(AReq, AConnection)->doSetRemessaID(ARemessaId));

  hint(AReq, "Atualizando remessa contribuinte.");
  {
    auto d = dao<TCadastrosContribuintesController>(AReq, AConnection);
    executar(AConnection, e ? d->doSetRemessa(ARemessaId, e->contribuintes) : d->doSetRemessa(ARemessaId));
  }

  hint(AReq, "Atualizando remessa imóveis.");
  {
    auto d = dao<TCadastrosImobiliarioController>(AReq, AConnection);
    executar(AConnection,
             e ? d->doSetRemessaUrbano(ARemessaId, e->imoveisUrbanos) : d->doSetRemessaUrbano(ARemessaId));
    executar(AConnection, e ? d->doSetRemessaRural(ARemessaId, e->imoveisRurais) : d->doSetRemessaRural(ARemessaId));
  }

  hint(AReq, "Atualizando remessa propriedades.");
  {
    auto d = dao<TcadastrosPropriedadesImobiliariasController>(AReq, AConnection);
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
    for (TTipoImposto t : kTiposImposto) {
      hint(AReq, kLancamentosMarcacao[t]);
      executar(AConnection, e ? d->doSetRemessaID(ARemessaId, t, e->lancamentos[static_cast<size_t>(t)])
                              : d->doSetRemessaID(ARemessaId, t));
    }
  }

  hint(AReq, "Atualizando remessa de baixa cancelamento.");
  {
    auto d = dao<TBaixasCreditosTributariosController>(AReq, AConnection);
    executar(AConnection, e ? d->doSetRemessaID(ARemessaId, e->baixas) : d->doSetRemessaID(ARemessaId));
  }

  hint(AReq, "Atualizando remessa de baixa descontos.");
  {
    auto d = dao<TBaixasCreditosTributariosDescontosController>(AReq, AConnection);
    executar(AConnection, e ? d->doSetRemessaID(ARemessaId, e->descontos) : d->doSetRemessaID(ARemessaId));
  }

  hint(AReq, "Atualizando remessa de cancelamento.");
  {
    auto d = dao<TBaixasCreditosTributariosDescontosDividasController>(AReq, AConnection);
    executar(AConnection,
             e ? d->doSetRemessaID(ARemessaId, e->descontosAcordoDivida) : d->doSetRemessaID(ARemessaId));
  }

  hint(AReq, "Atualizando remessa de cancelamento.");
  {
    auto d = dao<TBaixasCreditosTributariosDescontosDebitoController>(AReq, AConnection);
    executar(AConnection,
             e ? d->doSetRemessaID(ARemessaId, e->descontosAcordoDebito) : d->doSetRemessaID(ARemessaId));
  }

  hint(AReq, "Atualizando remessa de diário de arrecadação.");
  {
    auto d = dao<TDiarioGeralArrecadacaoController>(AReq, AConnection);
    executar(AConnection, e ? d->doSetRemessaID(ARemessaId, e->diario) : d->doSetRemessaID(ARemessaId));
  }

  hint(AReq, "Atualizando remessa de diário de arrecadação Acordo de dividas.");
  {
    auto d = dao<TDiarioGeralArrecadacaoAcordoDividaController>(AReq, AConnection);
    executar(AConnection, e ? d->doSetRemessaID(ARemessaId, e->diarioAcordoDivida) : d->doSetRemessaID(ARemessaId));
  }

  hint(AReq, "Atualizando remessa de diário de arrecadação Acordo de debito.");
  {
    auto d = dao<TDiarioGeralArrecadacaoAcordoDebitoController>(AReq, AConnection);
    executar(AConnection, e ? d->doSetRemessaID(ARemessaId, e->diarioAcordoDebito) : d->doSetRemessaID(ARemessaId));
  }
}

void limparRemessa(TRequestContent& AReq, int32_t ARemessaId, const IConnectionPtr& AConnection) {
  if (ARemessaId <= 0) return;

  hint(AReq, "Cancelado remessa contribuinte.");
  executar(AConnection, dao<TCadastrosContribuintesController>(AReq, AConnection)->doSetCancelaRemessaID(ARemessaId));

  hint(AReq, "Cancelado remessa imóveis.");
  {
    auto d = dao<TCadastrosImobiliarioController>(AReq, AConnection);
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
    for (TTipoImposto t : kTiposImposto) {
      hint(AReq, kLancamentosLimpeza[t]);
      executar(AConnection, d->doSetCancelaRemessaID(ARemessaId, t));
    }
  }

  hint(AReq, "Cancelado remessa de diário de arrecadação.");
  executar(AConnection,
           dao<TDiarioGeralArrecadacaoController>(AReq, AConnection)->doSetCancelaRemessaID(ARemessaId));

  hint(AReq, "Cancelado remessa de diário de arrecadação Acordo de dividas.");
  executar(AConnection,
           dao<TDiarioGeralArrecadacaoAcordoDividaController>(AReq, AConnection)->doSetCancelaRemessaID(ARemessaId));

  hint(AReq, "Cancelado remessa de diário de arrecadação Acordo de debito.");
  executar(AConnection,
           dao<TDiarioGeralArrecadacaoAcordoDebitoController>(AReq, AConnection)->doSetCancelaRemessaID(ARemessaId));

  hint(AReq, "Cancelado remessa de Baixa.");
  executar(AConnection,
           dao<TBaixasCreditosTributariosController>(AReq, AConnection)->doSetCancelaRemessaID(ARemessaId));

  hint(AReq, "Cancelado remessa de Baixa - Descontos.");
  executar(AConnection,
           dao<TBaixasCreditosTributariosDescontosController>(AReq, AConnection)->doSetCancelaRemessaID(ARemessaId));

  hint(AReq, "Cancelado remessa de Baixa - Descontos Acordo de divida.");
  executar(AConnection, dao<TBaixasCreditosTributariosDescontosDividasController>(AReq, AConnection)
                            ->doSetCancelaRemessaID(ARemessaId));

  hint(AReq, "Cancelado remessa de Baixa - Descontos Acordo de debito.");
  executar(AConnection, dao<TBaixasCreditosTributariosDescontosDebitoController>(AReq, AConnection)
                            ->doSetCancelaRemessaID(ARemessaId));
}

}  // namespace ov::submission
