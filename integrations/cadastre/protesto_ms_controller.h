#pragma once
// The notary-protest routes under "api/v2/ombrial/vorla/protestoms": ten pass
// a JSON body straight to one operation of the SOAP client and answer the
// service's answer; six under "/base/" work from the database (the creditor,
// the titles ready to be sent, sending one of them, the protest control mark
// of a debt, an operation on a debt). Handlers read the body text
// themselves: anything but a JSON object counts as no body. Answers are the
// return envelope: 200 on success, 400 when the service answered another
// status than 200/201 or the body lacks what the route needs (the login's
// "usuario" and "senha", a debt's "datCodigo" and "datAno"), 404 without a
// municipality row, 500 on any other failure.
#include <string>

namespace ov {

class TProTestoMSController {
 public:
  static std::string getBasePath() { return "api/v2/ombrial/vorla/protestoms"; }
  static void Registry();
};

}  // namespace ov
