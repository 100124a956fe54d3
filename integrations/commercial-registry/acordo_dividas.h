#pragma once
// GET "api/v1/ombrial/vorla/acordo/detalhesacordoparcdividas/:id" starts the
// database's adjustment of a debt agreement's instalment details and
// answers at once; the job runs on a bounded pool, as the caller's database
// user, in one transaction, and reports to the log.
#include <cstdint>
#include <string>

#include "foundation/database/database.h"

namespace ov {

namespace web {
class Request;
class Response;
}  // namespace web

class TAcordoDividasDAO {
 public:
  explicit TAcordoDividasDAO(IConnectionPtr Aconnection) : Fconnection(std::move(Aconnection)) {}
  // Runs the procedure for the agreement; raises on failure.
  void SetAJUSTA_PARC_DETALHES_ACORDO(int32_t Agrucodigo);

 private:
  IConnectionPtr Fconnection;
};

class TAcordoDividasController {
 public:
  static std::string getBasePath() { return "api/v1/ombrial/vorla/acordo/"; }
  static void Registry();
  static void doUpdate(web::Request& Req, web::Response& Res);
  // Server stop: takes no new job, drops the queued ones (logged) and waits
  // a bounded time for the running ones.
  static void StopJobs();
};

}  // namespace ov
