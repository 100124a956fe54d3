#pragma once
// Routes of the PIX credential rows (KOV_API_PIX) under
// "api/v1/ombrial/vorla/pix-bb": POST and PUT "configapi/" save a row (a body
// "api_codigo" of 0 asks for a new one), DELETE "configapi/:id" removes one.
// Both work as the system user and commit before they answer.
#include "foundation/models/model_base.h"
#include "platform/web/request.h"
#include "platform/web/response.h"

namespace ov::payments {

class TPixBBcfgApi;

class TcfgApiController {
 public:
  static const char* getBasePath() { return "api/v1/ombrial/vorla/pix-bb"; }
  static void Registry();
  static void doInsertUpdate(web::Request& Req, web::Response& Res);
  static void doDeleteRecord(web::Request& Req, web::Response& Res);
  static TReturnError ValidateSave(const TPixBBcfgApi& AcfgApi);
};

}  // namespace ov::payments
