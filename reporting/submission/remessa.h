#pragma once
// Stamping the rows a package delivered with the id of its remittance row
// (ESFINGE_REMESSA), and removing the stamps of a cancelled remittance.
// Statements run one by one on the caller's connection, in a fixed order,
// with a progress hint before each dataset; nothing happens for an id of 0
// or less. The first failing statement ends the operation with its error.
//
// The caller owns the transaction: it runs these inside one and commits
// only when they succeeded, so a remittance is stamped (or cleared) wholly
// or not at all.
#include <cstdint>

#include "foundation/database/database.h"
#include "foundation/requests/request_copy.h"
#include "reporting/submission/entregues.h"

namespace ov::submission {

// Writes the request's year and month into the remittance row, then stamps
// each dataset: without AEntregues the rows each selection gives when it
// runs; with it exactly the delivered keys (an empty set stamps nothing).
void atualizarRemessa(TRequestContent& AReq, int32_t ARemessaId, const IConnectionPtr& AConnection,
                      const TChavesEntregues* AEntregues = nullptr);

// Clears every stamp equal to the id; the remittance row is left alone.
void limparRemessa(TRequestContent& AReq, int32_t ARemessaId, const IConnectionPtr& AConnection);

}  // namespace ov::submission
