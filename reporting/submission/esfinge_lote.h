#pragma once
// The state of one lot at the reporting service: one query (also served to
// clients by the lot-query route) and the wait for a sent lot, once a
// second, until the service is done with it.
#include <memory>
#include <string>

#include "foundation/models/model_list.h"
#include "foundation/requests/request_copy.h"
#include "reporting/submission/records/lote_records.h"

namespace ov::submission {

using TConsultaLoteList = TModelList<TTConsultaLoteRetornoModelClass>;

// GET "/v2/tributario/consultarPorNumeroLote/<ALote>" under the login of the
// copy's unit; pushes the lot's "situacao" as a sub-hint. ALote must be
// digits only (raises "Parâmetro inválido: lote" otherwise).
std::unique_ptr<TConsultaLoteList> consultaLote(TRequestContent& AReq, const std::string& ALote);

// Queries the lot until its state is neither "EM_PROCESSAMENTO" nor
// "RECEBIDO". Raises with the lot's state after sending one error message
// per error the service reports for it; with "Tempo esgotado aguardando o
// processamento do lote <n>." past the setting "EsfingeLotWaitSeconds"
// (default 7200); with "Resposta inválida do serviço na consulta do lote
// <n>." for an answer that holds no item.
void aguardaLote(TRequestContent& AReq, const TRetornoLoteParcialModelClass& ALote);

}  // namespace ov::submission
