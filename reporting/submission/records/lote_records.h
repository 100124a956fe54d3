#pragma once
// What the reporting service exchanges with a package besides its records:
// the package object (key of an open package, record counters sent back in
// the finish body), the answer to a lot and the answer to a lot query.
// No field carries a JSON-name attribute, so a null member reads as the
// field's zero value (a null "numeroLote" is 0).
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/models/model_base.h"
#include "reporting/submission/records/esfinge_records.h"

namespace ov {

class TFinalizarEnvioDTOModelClass : public TModelBase {
 public:
  std::string FchavePacote;
  int32_t FquantidadeBaixaCreditosTributarios = 0;
  int32_t FquantidadeCadastroContribuinte = 0;
  int32_t FquantidadeCadastroImobiliario = 0;
  int32_t FquantidadeCadastroPropriedadeImobiliaria = 0;
  int32_t FquantidadeCertidaoDividaAtiva = 0;
  int32_t FquantidadeCobrancaDividaAtiva = 0;
  int32_t FquantidadeDiarioGeralArrecadacao = 0;
  int32_t FquantidadeEstornoReceitaDiarioGeralArrecadacao = 0;
  int32_t FquantidadeInicioPrazoPrescricional = 0;
  int32_t FquantidadeLancamentoCreditosTributarios = 0;
  int32_t FquantidadeRevisaoValorLancamentoCreditos = 0;
  int32_t FquantidadeSituacaoCobrancaDividaAtiva = 0;
  OV_MODEL(TFinalizarEnvioDTOModelClass, TModelBase, OV_FIELD(FchavePacote, ""),
           OV_FIELD(FquantidadeBaixaCreditosTributarios, ""), OV_FIELD(FquantidadeCadastroContribuinte, ""),
           OV_FIELD(FquantidadeCadastroImobiliario, ""), OV_FIELD(FquantidadeCadastroPropriedadeImobiliaria, ""),
           OV_FIELD(FquantidadeCertidaoDividaAtiva, ""), OV_FIELD(FquantidadeCobrancaDividaAtiva, ""),
           OV_FIELD(FquantidadeDiarioGeralArrecadacao, ""),
           OV_FIELD(FquantidadeEstornoReceitaDiarioGeralArrecadacao, ""),
           OV_FIELD(FquantidadeInicioPrazoPrescricional, ""), OV_FIELD(FquantidadeLancamentoCreditosTributarios, ""),
           OV_FIELD(FquantidadeRevisaoValorLancamentoCreditos, ""),
           OV_FIELD(FquantidadeSituacaoCobrancaDividaAtiva, ""))
};

class TRetornoLoteParcialModelClass : public TModelBase {
 public:
  std::string Fsituacao;
  int32_t FnumeroLote = 0;
  std::string FdataEnvio;
  std::string FidentificadorRemessaOnline;
  OV_MODEL(TRetornoLoteParcialModelClass, TModelBase, OV_FIELD(Fsituacao, ""), OV_FIELD(FnumeroLote, ""),
           OV_FIELD(FdataEnvio, ""), OV_FIELD(FidentificadorRemessaOnline, ""))
};

// "retornoErros" is absent (written null) when the service reports none.
class TTConsultaLoteRetornoModelClass : public TModelBase {
 public:
  std::string FdataEnvio;
  int32_t FidentificadorRemessa = 0;
  int32_t FnumeroLote = 0;
  std::unique_ptr<TRetornoErrosModelClass> FretornoErros;
  std::string Fsituacao;
  int32_t FtotalRegistros = 0;
  OV_MODEL(TTConsultaLoteRetornoModelClass, TModelBase, OV_FIELD(FdataEnvio, ""), OV_FIELD(FidentificadorRemessa, ""),
           OV_FIELD(FnumeroLote, ""), OV_FIELD(FretornoErros, ""), OV_FIELD(Fsituacao, ""),
           OV_FIELD(FtotalRegistros, ""))
};

}  // namespace ov
