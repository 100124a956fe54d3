#pragma once
// Data access of a tax data package: the statements that prepare the two
// work tables before an extraction (rubrics of the year, movement keys since
// the month's first day), the period and cancellation records of a package
// row, and the lookup of a package row by its registration code.
//
// Every operation but the lookup only answers SQL text; the caller runs it
// on its connection and owns the transaction. Year and month come from the
// period reader, so a bad period raises before any text exists.
#include <cstdint>
#include <string>

#include "api/tax-registry/base_dao.h"
#include "reporting/submission/records/esfinge_records.h"

namespace ov {

class TESfingeParcialDAOClass : public TBaseDAO<TESfingeParcialModelClass, TESfingeParcialArrayListClass> {
 public:
  // ID of the package row whose WS_PROTOCOLO is the trimmed code; -1 when none.
  int32_t doGetRemessaID(const std::string& ACodigoRegistro);
  std::string doLimpaTmpRubrica() const { return "DELETE FROM TMP_RUBRICA"; }
  std::string doCarregaTmpRubrica();
  std::string doLimpaTmpMovimentacao() const { return "DELETE FROM TMP_MOVIMENTACAO"; }
  std::string doCarregaTmpMovimentacaoImoveis();
  std::string doCarregaTmpMovimentacaoContribuintes();
  std::string doSetRemessaID(int32_t ARemessaId);
  // CANCEL_USER is the bound request's own user.
  std::string doSetCancelaRemessaID(int32_t ARemessaId, const std::string& AMotivo);
};

}  // namespace ov
