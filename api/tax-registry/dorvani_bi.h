#pragma once
// The BI feed of taxes paid: GET "impostopago" under
// "api/v1/ombrial/vorla/dorvani/". The two aggregations behind it are slow,
// so the route answers at once with the last computed result and starts a
// refresh in the background when none is running.
//
// The result lives in the process-wide store (TSingletonStorage) under
// "impostoPago" as one immutable snapshot that a refresh replaces whole, so
// a reader sees either the old result or the new one, never a half-written
// one. "processImpostoPago" mirrors {"inProcess": bool} for readers of the
// store; whether a refresh may start is decided by one atomic flag, so a
// burst of requests starts exactly one.
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/database/database.h"
#include "foundation/requests/request_copy.h"

namespace ov {

namespace web {
class Request;
class Response;
}  // namespace web

// The two statements of the feed, for the fiscal year in the request copy's
// header "exercicio" (a whole number; 0 when it is not one).
class TDorvaniBiDAO {
 public:
  // Keeps both; the request copy is not owned and must outlive the object.
  TDorvaniBiDAO(IConnectionPtr Aconnection, const TRequestContent* AReq);

  // Taxes paid per year, tax, person kind and month, from 1 January of the
  // year before the fiscal year on. Failures raise "Imposto Pago -> " + the
  // message.
  IDataSetPtr getImpostoPago();
  // Amounts assessed per year for the fiscal year and the year before.
  // Failures raise "Imposto Pago -> " + the message.
  IDataSetPtr getValorLancado();

  // The statements' texts; without the header they raise
  // "exercicio não informado.".
  std::string getSqlImpostoPago() const;
  std::string getSqlValorLancado() const;

 private:
  int32_t exercicio() const;

  IConnectionPtr Fconnection;
  const TRequestContent* FRequest;
};

class TDorvaniBIController {
 public:
  static std::string getBasePath() { return "api/v1/ombrial/vorla/dorvani/"; }
  // GET "impostopago" under the base path.
  static void Registry();
  // Answers the cached result (or {} before the first one) and starts a
  // refresh when none is running.
  static void doListImpostoPago(web::Request& Req, web::Response& Res);
  // The refresh: both statements on a connection of the copy's caller; the
  // result replaces the cached one only when both succeeded.
  static void refreshImpostoPago(TRequestContent& AReq);
};

// Internals visible to tests.
namespace dorvani_bi_detail {
// Name of the worker pool the refresh runs on (one worker).
inline constexpr const char* kPool = "dorvaniBI";
// Refreshes started since the process began.
uint64_t refreshesStarted();
// Whether a refresh is queued or running.
bool refreshRunning();
}  // namespace dorvani_bi_detail

}  // namespace ov
