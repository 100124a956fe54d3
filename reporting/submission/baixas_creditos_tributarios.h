#pragma once
// The write-offs of a month in the reporting service's write-off record:
// cancellations of assessments recorded in the month's cancellation batches
// (every tax kind), and the discounts granted when collection batches, debit
// agreements and active-debt agreements were paid. Each data-access class
// builds its selection and the statements that mark and clear the rows a
// package delivered; the four dataset controllers list them unpaged.
//
// Year, month and date bounds come from the period reader, so a bad period
// raises before any text exists. Marking by the delivered sequential
// numbers stamps exactly the rows that were sent; without them the
// statement re-runs the selection (the manual marking needs that form).
#include <cstdint>
#include <string>
#include <vector>

#include "api/tax-registry/base_controller.h"
#include "api/tax-registry/base_dao.h"
#include "reporting/submission/records/esfinge_records.h"

namespace ov {

using TBaixasDAOBase = TBaseDAO<TBaixasCreditosTributariosModelClass, TBaixasCreditosTributariosArrayListClass>;

namespace submission {

// The sequential numbers of a delivered list ("codigoSequencialOperacaoBaixa").
std::vector<int32_t> sequenciaisEntregues(const TBaixasCreditosTributariosArrayListClass& AList);
// One statement that sets <AColumn> = <id> on the rows of <ATable> whose
// ESFINGE_SEQUENCIAL is one of the numbers, each row found through the index
// (an EXECUTE BLOCK walking texts of at most 1,500 numbers); empty for an
// empty set. Long IN lists cost Firebird more to prepare than to run: 7,000
// numbers took seconds before the first row changed.
std::string marcarPorSequenciais(const std::string& ATable, const std::string& AColumn, int32_t ARemessaId,
                                 const std::vector<int32_t>& ASequenciais);

}  // namespace submission

// Cancellation write-offs; marks IPC_ITEM.REMESSA_BAIXA_ID.
class TBaixasCreditosTributariosDAOClass : public TBaixasDAOBase {
 public:
  std::string doGetSelectList() override;
  std::string doSetRemessaID(int32_t ARemessaId);
  std::string doSetRemessaID(int32_t ARemessaId, const std::vector<int32_t>& AEntregues);
  std::string doSetCancelaRemessaID(int32_t ARemessaId);
};

// Discounts of collection batches; marks IPC_ITEM.REMESSA_ID.
class TBaixasCreditosTributariosDescontosDAOClass : public TBaixasDAOBase {
 public:
  std::string doGetSelectList() override;
  std::string doSetRemessaID(int32_t ARemessaId);
  std::string doSetRemessaID(int32_t ARemessaId, const std::vector<int32_t>& AEntregues);
  std::string doSetCancelaRemessaID(int32_t ARemessaId);
};

// Discounts of debit agreements; marks KOV_ACORDO_RATEIO_PAGAMENTO.REMESSA_ID.
class TBaixasCreditosTributariosDescontosAcordoDebitoDAOClass : public TBaixasDAOBase {
 public:
  std::string doGetSelectList() override;
  std::string doSetRemessaID(int32_t ARemessaId);
  std::string doSetRemessaID(int32_t ARemessaId, const std::vector<int32_t>& AEntregues);
  std::string doSetCancelaRemessaID(int32_t ARemessaId);
};

// Discounts of active-debt agreements; marks KOV_DATIVA_PARC_DETALHES_ACORDO.REMESSA_ID.
class TBaixasCreditosTributariosDescontosAcordoDividaDAOClass : public TBaixasDAOBase {
 public:
  std::string doGetSelectList() override;
  std::string doSetRemessaID(int32_t ARemessaId);
  std::string doSetRemessaID(int32_t ARemessaId, const std::vector<int32_t>& AEntregues);
  std::string doSetCancelaRemessaID(int32_t ARemessaId);
};

// Dataset controllers: no routes; the run lists them with listNoPaginate.
class TBaixasCreditosTributariosController
    : public TBaseController<TBaixasCreditosTributariosController, TBaixasCreditosTributariosArrayListClass,
                             TBaixasCreditosTributariosModelClass, TBaixasCreditosTributariosDAOClass> {};

class TBaixasCreditosTributariosDescontosController
    : public TBaseController<TBaixasCreditosTributariosDescontosController, TBaixasCreditosTributariosArrayListClass,
                             TBaixasCreditosTributariosModelClass, TBaixasCreditosTributariosDescontosDAOClass> {};

class TBaixasCreditosTributariosDescontosDebitoController
    : public TBaseController<TBaixasCreditosTributariosDescontosDebitoController,
                             TBaixasCreditosTributariosArrayListClass, TBaixasCreditosTributariosModelClass,
                             TBaixasCreditosTributariosDescontosAcordoDebitoDAOClass> {};

class TBaixasCreditosTributariosDescontosDividasController
    : public TBaseController<TBaixasCreditosTributariosDescontosDividasController,
                             TBaixasCreditosTributariosArrayListClass, TBaixasCreditosTributariosModelClass,
                             TBaixasCreditosTributariosDescontosAcordoDividaDAOClass> {};

}  // namespace ov
