#pragma once
// Withdrawing a delivered remittance: the client's body goes to the
// reporting service unchanged; unless the service refused for another
// reason than not knowing the remittance, the remittance's marks are
// cleared and its row records the cancellation (date, the copy's user, the
// reason), both in one transaction. Progress and failures reach the
// requesting user as client messages.
#include "foundation/requests/request_copy.h"

namespace ov::submission {

// The whole cancellation with the copy (route value "codigoug"; body
// {"codigoRegistro": ..., "justificativa": ...}). Never raises: a failure
// is logged and ends with an abort message.
void executarCancelamento(TRequestContent& AReq);

}  // namespace ov::submission
