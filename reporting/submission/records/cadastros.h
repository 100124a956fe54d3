#pragma once
// The registers of a month in the reporting service's records: taxpayers,
// urban and rural properties, and who holds each property. Each data-access
// class builds its selection (rows not yet delivered, records filled by
// column alias) and the statements that mark the rows a package delivered
// and clear a cancelled package's marks. Their dataset controllers serve no
// route; the run lists them in pages.
//
// Only the period reader's integers reach the statements: no query key or
// filter of the request does. The listings carry a stable order so that
// pages neither overlap nor skip rows; marking stamps only unmarked rows,
// either those the selection gives when it runs or exactly the delivered
// keys.
#include <cstdint>
#include <string>
#include <vector>

#include "api/tax-registry/base_controller.h"
#include "api/tax-registry/base_dao.h"
#include "reporting/submission/entregues.h"
#include "reporting/submission/esfinge_periodo.h"
#include "reporting/submission/records/esfinge_records.h"

namespace ov {

// KOV_CONTRIBUINTES.REMESSA_ID.
class TCadastrosContribuintesDAOClass
    : public TBaseDAO<TCadastrosContribuintesModelClass, TCadastrosContribuintesArrayListClass> {
 public:
  std::string doGetSelectList() override;
  std::string doSetRemessa(int32_t ARemessaId);
  std::string doSetRemessa(int32_t ARemessaId, const std::vector<int32_t>& AEntregues);
  std::string doSetCancelaRemessaID(int32_t ARemessaId);

 private:
  std::string selecao();
  std::string condicoes();  // the selection's WHERE, which the marking shares
};

// KOV_IMOVEL.REMESSA_ID and KOV_IMOVEL_RURAL.REMESSA_ID.
class TCadastrosImobiliariosDAOClass
    : public TBaseDAO<TCadastrosImobiliariosModelClass, TCadastrosImobiliariosArrayListClass> {
 public:
  std::string doGetSelectList() override;
  std::string doSetRemessaUrbano(int32_t ARemessaId);
  std::string doSetRemessaRural(int32_t ARemessaId);
  std::string doSetRemessaUrbano(int32_t ARemessaId, const std::vector<int32_t>& AEntregues);
  std::string doSetRemessaRural(int32_t ARemessaId, const std::vector<int32_t>& AEntregues);
  std::string doSetCancelaRemessaIDUrbano(int32_t ARemessaId);
  std::string doSetCancelaRemessaIDRural(int32_t ARemessaId);

 private:
  std::string selecao();
};

// KOV_IMOVEL_PROPRIETARIO.REMESSA_ID and KOV_IMOVEL_RURAL.REMESSA_PROPRIETARIO_ID.
class TCadastrosPropriedadesImobiliariasDAOClass
    : public TBaseDAO<TCadastrosPropriedadesImobiliariasModelClass, TCadastrosPropriedadesImobiliariasArrayListClass> {
 public:
  std::string doGetSelectList() override;
  std::string doSetRemessaUrbano(int32_t ARemessaId);
  std::string doSetRemessaRural(int32_t ARemessaId);
  std::string doSetRemessaUrbano(int32_t ARemessaId, const std::vector<submission::TParChave>& AEntregues);
  std::string doSetRemessaRural(int32_t ARemessaId, const std::vector<submission::TParChave>& AEntregues);
  std::string doSetCancelaRemessaIDUrbano(int32_t ARemessaId);
  std::string doSetCancelaRemessaIDRural(int32_t ARemessaId);

 private:
  std::string selecao();
  // The urban branch alone: its mark reads only the rows it can stamp.
  std::string selecaoUrbana(const submission::TEsfingePeriodo& p, bool skip);
};

// Dataset controllers: no routes; the run lists them with list (paged).
class TCadastrosContribuintesController
    : public TBaseController<TCadastrosContribuintesController, TCadastrosContribuintesArrayListClass,
                             TCadastrosContribuintesModelClass, TCadastrosContribuintesDAOClass> {};

class TCadastrosImobiliarioController
    : public TBaseController<TCadastrosImobiliarioController, TCadastrosImobiliariosArrayListClass,
                             TCadastrosImobiliariosModelClass, TCadastrosImobiliariosDAOClass> {};

class TcadastrosPropriedadesImobiliariasController
    : public TBaseController<TcadastrosPropriedadesImobiliariasController,
                             TCadastrosPropriedadesImobiliariasArrayListClass,
                             TCadastrosPropriedadesImobiliariasModelClass,
                             TCadastrosPropriedadesImobiliariasDAOClass> {};

}  // namespace ov
