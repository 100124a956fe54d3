#pragma once
// The collections journal of a month in the reporting service's record:
// ordinary collections (every tax kind but the two agreement kinds), grouped
// per operation; debit-agreement payments per apportionment row and
// component; active-debt agreement payments per detail row and component,
// grouped. Each data-access class builds its selection and the statements
// that mark the rows a package delivered and clear a cancelled package's
// marks; their dataset controllers list them unpaged.
//
// Only the period reader's integers reach the statements. Marking by the
// delivered operation numbers ("codigoSequencialOperacaoArrecadacao")
// stamps exactly what was sent; without them the statement re-runs the
// selection (the manual marking needs that form).
#include <cstdint>
#include <string>
#include <vector>

#include "api/tax-registry/base_controller.h"
#include "api/tax-registry/base_dao.h"
#include "reporting/submission/records/esfinge_records.h"

namespace ov {

using TDiarioDAOBase = TBaseDAO<TDiarioGeralArrecadacaoModelClass, TDiarioGeralArrecadacaoArrayListClass>;

namespace submission {

// The operation numbers of a delivered list; texts that are no whole
// 32-bit number are left out.
std::vector<int32_t> operacoesEntregues(const TDiarioGeralArrecadacaoArrayListClass& AList);

}  // namespace submission

// Ordinary collections; marks IPC_ITEM.REMESSA_ID (unmarked items only).
class TDiarioGeralArrecadacaoDAOClass : public TDiarioDAOBase {
 public:
  std::string doGetSelectList() override;
  std::string doSetRemessaID(int32_t ARemessaId);
  std::string doSetRemessaID(int32_t ARemessaId, const std::vector<int32_t>& AEntregues);
  std::string doSetCancelaRemessaID(int32_t ARemessaId);
};

// Debit-agreement payments; marks KOV_ACORDO_RATEIO_PAGAMENTO.REMESSA_ID.
class TDiarioGeralArrecadacaoAcordoDebitoDAOClass : public TDiarioDAOBase {
 public:
  std::string doGetSelectList() override;
  std::string doSetRemessaID(int32_t ARemessaId);
  std::string doSetRemessaID(int32_t ARemessaId, const std::vector<int32_t>& AEntregues);
  std::string doSetCancelaRemessaID(int32_t ARemessaId);
};

// Active-debt agreement payments; marks KOV_DATIVA_PARC_DETALHES_ACORDO.REMESSA_ID.
class TDiarioGeralArrecadacaoAcordoDividaDAOClass : public TDiarioDAOBase {
 public:
  std::string doGetSelectList() override;
  std::string doSetRemessaID(int32_t ARemessaId);
  std::string doSetRemessaID(int32_t ARemessaId, const std::vector<int32_t>& AEntregues);
  std::string doSetCancelaRemessaID(int32_t ARemessaId);
};

// Dataset controllers: no routes; the run lists them with listNoPaginate.
class TDiarioGeralArrecadacaoController
    : public TBaseController<TDiarioGeralArrecadacaoController, TDiarioGeralArrecadacaoArrayListClass,
                             TDiarioGeralArrecadacaoModelClass, TDiarioGeralArrecadacaoDAOClass> {};

class TDiarioGeralArrecadacaoAcordoDebitoController
    : public TBaseController<TDiarioGeralArrecadacaoAcordoDebitoController, TDiarioGeralArrecadacaoArrayListClass,
                             TDiarioGeralArrecadacaoModelClass, TDiarioGeralArrecadacaoAcordoDebitoDAOClass> {};

class TDiarioGeralArrecadacaoAcordoDividaController
    : public TBaseController<TDiarioGeralArrecadacaoAcordoDividaController, TDiarioGeralArrecadacaoArrayListClass,
                             TDiarioGeralArrecadacaoModelClass, TDiarioGeralArrecadacaoAcordoDividaDAOClass> {};

}  // namespace ov
