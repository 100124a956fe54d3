#pragma once
// What the reporting service answers, and the record of an accepted
// submission.
//
// Answer items are filled from the service's JSON by name: the field name
// less its "F", first letter in lower case, unless a JSON name is given.
// Members beyond the declared fields are dropped.
#include <cstdint>
#include <string>
#include <vector>

#include "api/tax-registry/base_dao.h"
#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"
#include "platform/core/json.h"

namespace ov {

// One restriction the service reports with an answer.
class TRestricoesCONs {
 public:
  std::string FCodigoRestricao;
  std::string FComplementoMensagem;
  std::string FDescricaoAssunto;
  std::string FDescricaoRestricao;
  std::string FIndicativoRestricaoImpeditivo;
  OV_PLAIN_MODEL(TRestricoesCONs, OV_FIELD(FCodigoRestricao, ""), OV_FIELD(FComplementoMensagem, ""),
                 OV_FIELD(FDescricaoAssunto, ""), OV_FIELD(FDescricaoRestricao, ""),
                 OV_FIELD(FIndicativoRestricaoImpeditivo, ""))
};
using TRestricoesCONsArray = std::vector<TRestricoesCONs>;

// The answer of a submission or cancellation. FIdControleInterno is ours:
// the key of the "ESFINGE_REMESSA" row written for the answer (0 when none).
class TEsfingeRetorno : public TModelBase {
 public:
  std::string FCodigoRegistroInformacao;
  int32_t FIdRemessaOnline = 0;
  TRestricoesCONsArray FRestricoesCONs;
  int32_t FIdControleInterno = 0;
  OV_MODEL(TEsfingeRetorno, TModelBase, OV_FIELD(FCodigoRegistroInformacao, ""), OV_FIELD(FIdRemessaOnline, ""),
           OV_FIELD(FRestricoesCONs, ""), OV_FIELD(FIdControleInterno, ""))
};

// One answer item of a query of submitted records.
class TRetornoConsultaModel : public TModelBase {
 public:
  std::string FCodigoRegistroInformacao;
  std::string FdataEnvio;
  TRestricoesCONsArray FRestricoesCONs;
  std::string Fsituacao;
  std::string FtipoDadoEnviado;
  OV_MODEL(TRetornoConsultaModel, TModelBase, OV_FIELD(FCodigoRegistroInformacao, ""), OV_FIELD(FdataEnvio, ""),
           OV_FIELD(FRestricoesCONs, "restricoesCONs"), OV_FIELD(Fsituacao, ""), OV_FIELD(FtipoDadoEnviado, ""))
};

// The login answer's shape, for the documentation of the login route only.
class TLogInfo {
 public:
  std::string FAcao;
  std::string FAssunto;
  std::string FChaveToken;
  std::string FCodAcessoUsuario;
  int32_t FCompetencia = 0;
  std::string FDescricaoEmpresaTI;
  std::string FDescritivoSoftware;
  int32_t FDuracao = 0;
  int32_t FFim = 0;
  int32_t FFimEnviando = 0;
  int32_t FFimFinalizadoCancelado = 0;
  int32_t FFimPronto = 0;
  std::string FHeaders;
  std::string FHoraFim;
  std::string FHoraInicio;
  int32_t FIdUgUsuario = 0;
  int32_t FInicio = 0;
  int32_t FInicioEnviando = 0;
  int32_t FInicioEsperando = 0;
  int32_t FInicioPronto = 0;
  std::string FIpCliente;
  int32_t FQtdErro = 0;
  int32_t FQtdOk = 0;
  int32_t FTotal = 0;
  int32_t FUsrSGI = 0;
  int32_t FUsrSGIInt = 0;
  OV_PLAIN_MODEL(TLogInfo, OV_FIELD(FAcao, ""), OV_FIELD(FAssunto, ""), OV_FIELD(FChaveToken, ""),
                 OV_FIELD(FCodAcessoUsuario, ""), OV_FIELD(FCompetencia, ""), OV_FIELD(FDescricaoEmpresaTI, ""),
                 OV_FIELD(FDescritivoSoftware, ""), OV_FIELD(FDuracao, ""), OV_FIELD(FFim, ""),
                 OV_FIELD(FFimEnviando, ""), OV_FIELD(FFimFinalizadoCancelado, ""), OV_FIELD(FFimPronto, ""),
                 OV_FIELD(FHeaders, ""), OV_FIELD(FHoraFim, ""), OV_FIELD(FHoraInicio, ""),
                 OV_FIELD(FIdUgUsuario, ""), OV_FIELD(FInicio, ""), OV_FIELD(FInicioEnviando, ""),
                 OV_FIELD(FInicioEsperando, ""), OV_FIELD(FInicioPronto, ""), OV_FIELD(FIpCliente, ""),
                 OV_FIELD(FQtdErro, ""), OV_FIELD(FQtdOk, ""), OV_FIELD(FTotal, ""), OV_FIELD(FUsrSGI, ""),
                 OV_FIELD(FUsrSGIInt, ""))
};

class TEsfingAuthModellClass : public TModelBase {
 public:
  std::string FAuthToken;
  std::string FChave;
  TLogInfo FLogInfo;
  std::string FNomeUsuario;
  int32_t FPosicao = 0;
  int32_t FPrimeiroAcesso = 0;
  std::string FSituacao;
  int32_t FUg = 0;
  int32_t FUltimoAcesso = 0;
  OV_MODEL(TEsfingAuthModellClass, TModelBase, OV_FIELD(FAuthToken, ""), OV_FIELD(FChave, ""),
           OV_FIELD(FLogInfo, ""), OV_FIELD(FNomeUsuario, ""), OV_FIELD(FPosicao, ""),
           OV_FIELD(FPrimeiroAcesso, ""), OV_FIELD(FSituacao, ""), OV_FIELD(FUg, ""), OV_FIELD(FUltimoAcesso, ""))
};

// The record of an accepted submission, one row per registration code.
class TEsfingeRemessaModelClass : public TModelBase {
 public:
  int32_t Fid = 0;
  int32_t Fid_remessa_online = 0;
  std::string Fws_protocolo;
  int32_t Fws_usuario = 0;
  std::string Fws_data_recepcao;
  int32_t Fambiente = 0;

#define OV_REM_FIELD(member, json, pk, sub, persist) \
  OV_FIELD(member, json, TPropertyFields(pk, false, pk, sub, "", persist, false, true))
  OV_MODEL(TEsfingeRemessaModelClass, TModelBase, TTableName("ESFINGE_REMESSA", false),
           TTableMatching("WS_PROTOCOLO"), OV_REM_FIELD(Fid, "id", true, fstInteger, false),
           OV_REM_FIELD(Fid_remessa_online, "idRemessaOnline", false, fstInteger, true),
           OV_REM_FIELD(Fws_protocolo, "wsProtocolo", false, fstString, true),
           OV_REM_FIELD(Fws_usuario, "wsUsuario", false, fstInteger, true),
           OV_REM_FIELD(Fws_data_recepcao, "wsDataRecepcao", false, fstDateTime, true),
           OV_REM_FIELD(Fambiente, "ambiente", false, fstInteger, true))
#undef OV_REM_FIELD
};

class TEsfingeRemessaArrayListClass : public TModelList<TEsfingeRemessaModelClass> {};

class TEsfingeRemessaDAOClass : public TBaseDAO<TEsfingeRemessaModelClass, TEsfingeRemessaArrayListClass> {};

}  // namespace ov
