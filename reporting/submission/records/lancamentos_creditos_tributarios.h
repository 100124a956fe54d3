#pragma once
// The tax credit assessments of a month in the reporting service's record:
// improvement contributions, property tax, property-transfer tax (urban and
// rural), service tax, licence fees, other assessments and active debts
// that no standing remittance holds, each in its branch of one selection.
// The data-access class builds that selection (one kind, or all seven joined
// by UNION ALL), and per kind the statement that marks the delivered rows of
// the kind's table and the one that clears a cancelled remittance's marks.
//
// Only the period reader's integers reach the statements; the kind is an
// enumeration. Every branch carries the first branch's column names (the
// union takes its names from there, and Firebird 3 refuses identifiers of
// more than 31 characters). Column 15, ESFINGE_SEQUENCIAL, is the row's own
// sequence in its table: kept with the record for the marking, never sent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/tax-registry/base_controller.h"
#include "api/tax-registry/base_dao.h"
#include "reporting/submission/records/esfinge_records.h"

namespace ov {

// Ordinals 0 to 6 are the suite's tax codes; tiAll selects the seven.
enum TTipoImposto : int32_t { tiContribuicao, tiIPTU, tiITBI, tiISS, tiAlvara, tiOutros, tiDividaAtiva, tiAll };

constexpr TTipoImposto kTiposImposto[] = {tiContribuicao, tiIPTU,   tiITBI,       tiISS,
                                          tiAlvara,       tiOutros, tiDividaAtiva};

// The kind a listed record came from (by the branch's credit description).
std::optional<TTipoImposto> tipoImpostoDoRegistro(const TLancamentosCreditosTributariosModelClass& ARecord);

class TLancamentosCreditosTributariosDAOClass
    : public TBaseDAO<TLancamentosCreditosTributariosModelClass, TLancamentosCreditosTributariosArrayListClass> {
 public:
  // All seven kinds.
  std::string doGetSelectList() override;
  // One kind (its code and sequence only), or all for tiAll.
  std::string doGetSelectList(TTipoImposto ATipoImpoposto);
  // Stamps the unmarked rows of the kind's table that its selection gives
  // when the statement runs; empty for tiAll.
  std::string doSetRemessaID(int32_t ARemessaId, TTipoImposto ATipoImpoposto);
  // Stamps exactly the delivered sequences (unmarked rows only); empty for
  // tiAll or no sequence.
  std::string doSetRemessaID(int32_t ARemessaId, TTipoImposto ATipoImpoposto, const std::vector<int32_t>& AEntregues);
  // Releases every row of the kind's table marked with the id; empty for tiAll.
  std::string doSetCancelaRemessaID(int32_t ARemessaId, TTipoImposto ATipoImpoposto);
};

// Dataset controller: no routes; the run lists it with listNoPaginate.
class TLancamentosCreditosTributariosController
    : public TBaseController<TLancamentosCreditosTributariosController, TLancamentosCreditosTributariosArrayListClass,
                             TLancamentosCreditosTributariosModelClass, TLancamentosCreditosTributariosDAOClass> {};

}  // namespace ov
