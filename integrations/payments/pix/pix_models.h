#pragma once
// The messages exchanged with the bank's PIX collection API and the PIX
// credential row. Field order is the wire order; the JSON names are the
// bank's. Members that are not declared in a model's table (the batch keys of
// an Extend item, the barcode of a bank answer) never reach JSON.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/models/model_base.h"

namespace ov::payments {

class TPixBBInfoAdicional : public TModelBase {
 public:
  std::string FtextoInformacaoAdicional;
  std::string FcodigoInformacaoAdicional;
  OV_MODEL(TPixBBInfoAdicional, ov::TModelBase, OV_FIELD(FtextoInformacaoAdicional, "textoInformacaoAdicional"),
           OV_FIELD(FcodigoInformacaoAdicional, "codigoInformacaoAdicional"))
};

// The charge body of one instalment. Each field is filled from the column
// named like it less "F" (the selection's aliases).
class TPixBBQrCodeBodyImpostos : public TModelBase {
 public:
  int32_t FnumeroConvenio = 0;
  std::string FindicadorCodigoBarras;
  std::string FcodigoGuiaRecebimento;
  std::string FemailDevedor;
  int32_t FcodigoPaisTelefoneDevedor = 0;
  int32_t FdddTelefoneDevedor = 0;
  int32_t FnumeroTelefoneDevedor = 0;
  std::string FchavePix;
  std::string FdescricaoSolicitacaoPagamento;
  double FvalorOriginalSolicitacao = 0;
  std::string FcpfDevedor;
  std::string FcnpjDevedor;
  std::string FnomeDevedor;
  int32_t FquantidadeSegundoExpiracao = 0;
  std::string FdataVencimentoSolicitacao;
  int32_t FquantidadeInformacaoAdicional = 0;
  std::vector<std::unique_ptr<TPixBBInfoAdicional>> FlistaInformacaoAdicional;
  std::string FtxID;
  std::string FPIX_CRIACAO_SOLICITACAO;

  OV_MODEL(TPixBBQrCodeBodyImpostos, ov::TModelBase, OV_FIELD(FnumeroConvenio, "numeroConvenio"),
           OV_FIELD(FindicadorCodigoBarras, "indicadorCodigoBarras"),
           OV_FIELD(FcodigoGuiaRecebimento, "codigoGuiaRecebimento"), OV_FIELD(FemailDevedor, "emailDevedor"),
           OV_FIELD(FcodigoPaisTelefoneDevedor, "codigoPaisTelefoneDevedor"),
           OV_FIELD(FdddTelefoneDevedor, "dddTelefoneDevedor"),
           OV_FIELD(FnumeroTelefoneDevedor, "numeroTelefoneDevedor"),
           OV_FIELD(FchavePix, "codigoSolicitacaoBancoCentralBrasil"),
           OV_FIELD(FdescricaoSolicitacaoPagamento, "descricaoSolicitacaoPagamento"),
           OV_FIELD(FvalorOriginalSolicitacao, "valorOriginalSolicitacao"), OV_FIELD(FcpfDevedor, "cpfDevedor"),
           OV_FIELD(FcnpjDevedor, "cnpjDevedor"), OV_FIELD(FnomeDevedor, "nomeDevedor"),
           OV_FIELD(FquantidadeSegundoExpiracao, "quantidadeSegundoExpiracao"),
           OV_FIELD(FdataVencimentoSolicitacao, "dataVencimentoSolicitacao"),
           OV_FIELD(FquantidadeInformacaoAdicional, "quantidadeInformacaoAdicional"),
           OV_FIELD(FlistaInformacaoAdicional, "listaInformacaoAdicional"),
           OV_FIELD(FtxID, "codigoConciliacaoSolicitante"),
           OV_FIELD(FPIX_CRIACAO_SOLICITACAO, "PIX_CRIACAO_SOLICITACAO"))
};

// A batch item: the charge body and the instalment's key.
class TPixBBQrCodeBodyImpostosExtend : public TPixBBQrCodeBodyImpostos {
 public:
  int32_t Fcodigo = 0;
  int32_t Fano = 0;
  int32_t Ftipoimposto = 0;
  int32_t Fparcela = 0;
  OV_MODEL(TPixBBQrCodeBodyImpostosExtend, TPixBBQrCodeBodyImpostos)
};

using TPixBBQrCodeBodyImpostosList = std::vector<std::unique_ptr<TPixBBQrCodeBodyImpostosExtend>>;

// The bank's charge, as a charge or a lookup answers it.
class TPixBBModel : public TModelBase {
 public:
  std::string FlinkQrCode;
  std::string FqrCode;
  std::string FtxID;
  std::string FestadoSolicitacao;
  std::string FpixCriacaoSolicitacao;
  std::string FcpfDevedor;
  // The instalment's barcode, set by the bank client before the instalment
  // is updated.
  std::string FcodigoBarras;

  OV_MODEL(TPixBBModel, ov::TModelBase, OV_FIELD(FlinkQrCode, "linkQrCode"), OV_FIELD(FqrCode, "qrCode"),
           OV_FIELD(FtxID, "codigoConciliacaoSolicitante"), OV_FIELD(FestadoSolicitacao, "estadoSolicitacao"),
           OV_FIELD(FpixCriacaoSolicitacao, "timestampCriacaoSolicitacao"), OV_FIELD(FcpfDevedor, "cpfDevedor"))
};

class TPixBBErrorModel : public TModelBase {
 public:
  std::string Fcodigo;
  std::string Fversao;
  std::string Fmensagem;
  std::string Focorrencia;
  OV_MODEL(TPixBBErrorModel, ov::TModelBase, OV_FIELD(Fcodigo, "codigo"), OV_FIELD(Fversao, "versao"),
           OV_FIELD(Fmensagem, "mensagem"), OV_FIELD(Focorrencia, "ocorrencia"))
};

class TPixBBError : public TModelBase {
 public:
  std::vector<std::unique_ptr<TPixBBErrorModel>> Ferros;
  OV_MODEL(TPixBBError, ov::TModelBase, OV_FIELD(Ferros, "erros"))
};

// One row of KOV_API_PIX.
class TPixBBcfgApi : public TModelBase {
 public:
  int32_t Fapi_codigo = 0;
  int32_t Fpre_codigo = 0;
  int32_t Fcip_codigo = 0;
  int32_t Fnumero_convenio = 0;
  std::string Fchave_pix;
  std::string Fcredencial_dev_app_key;
  std::string Fcredencial_client_id;
  std::string Fcredencial_client_secret;
  std::string Fcredencial_basic_authorization;
  int32_t Fusuario = 0;
  std::string Fdatamod;

  OV_MODEL(TPixBBcfgApi, ov::TModelBase, OV_FIELD(Fapi_codigo, "api_codigo"), OV_FIELD(Fpre_codigo, "pre_codigo"),
           OV_FIELD(Fcip_codigo, "cip_codigo"), OV_FIELD(Fnumero_convenio, "numero_convenio"),
           OV_FIELD(Fchave_pix, "chave_pix"), OV_FIELD(Fcredencial_dev_app_key, "credencial_dev_app_key"),
           OV_FIELD(Fcredencial_client_id, "credencial_client_id"),
           OV_FIELD(Fcredencial_client_secret, "credencial_client_secret"),
           OV_FIELD(Fcredencial_basic_authorization, "credencial_basic_authorization"),
           OV_FIELD(Fusuario, "usuario"), OV_FIELD(Fdatamod, "datamod"))
};

// The credentials the bank client uses (the municipality row).
struct TrecDadosConvenio {
  std::string DEV_APP_KEY;
  std::string CREDENCIAL_CLIENT_ID;
  std::string CREDENCIAL_CLIENT_SECRET;
  std::string TOKEN_BB_AUTH;
};

}  // namespace ov::payments
