#pragma once
// Audit records: every successful change request, and every call a business
// client makes to an outside service for a user, is reported to the suite's
// audit gateway. The caller's thread copies what the record needs and
// returns; a worker of the pool "audit" builds the JSON record (secrets
// masked) and posts it.
//
// A record the gateway does not take is written to the log under folder
// "Audit", file "log.log"; when the refusal may pass later (no answer, 401,
// 403, 408, 429, 5xx) it is also kept in the backlog file "Audit/log" of
// the program folder (audit_backlog.h), and so is a record that finds no
// place left in memory. After each accepted record the backlog is drained,
// one drain at a time, beside the records that keep coming.
//
// Settings (base addresses, "/api/v2/logs/audit" is appended):
//   "AuditGatewayAddress"      production gateway (Ambiente 0), default empty
//   "AuditGatewayTestAddress"  test gateway (Ambiente 1), default empty
// With no address configured no record is made.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/answers/request_context.h"
#include "foundation/peers/send_request.h"
#include "platform/core/json.h"

namespace ov {

// What one record is made of, copied when the record is asked for.
struct TAuditJob {
  std::string body;
  int32_t status = 0;
  TRequestValue header;
  TRequestValue query;
  TRequestValue params;
  std::string clientIP;
  std::string response;
  std::string method;
  std::string route;
  std::string modulo;
  TWqDadosCompetencia context;
};

namespace TLibFunctions {

// The client's address: the proxy headers first ("HTTP_CLIENT_IP",
// "HTTP_X_FORWARDED_FOR" and "x-forwarded-for" (first non-blank element),
// "HTTP_X_FORWARDED", "HTTP_X_CLUSTER_CLIENT_IP", "HTTP_FORWARDED_FOR",
// "HTTP_FORWARDED", "REMOTE_ADDR"), then the connection's peer address.
std::string ClientIP(const web::Request& Req);

// Queues one audit record and returns at once. ACustomRequest is the
// outbound call the request caused (an empty BaseURL when there is none);
// only its BaseURL, EndPoint and Body are read.
void SendLogGw(web::Request& AReq, const TRecSendRequest& ACustomRequest, const std::string& AresponseContent,
               int32_t AStatusCode, const std::string& Amodulo);
void SendLogGw(const TRequestContent& AReq, const TRecSendRequest& ACustomRequest,
               const std::string& AresponseContent, int32_t AStatusCode, const std::string& Amodulo);

}  // namespace TLibFunctions

namespace AuditGateway {

// The gateway's address for the current environment, ending in
// "/api/v2/logs/audit"; empty when none is configured.
std::string address();

TAuditJob makeJob(const TRequestContent& AReq, const TWqDadosCompetencia& AContext,
                  const TRecSendRequest& ACustomRequest, const std::string& AresponseContent, int32_t AStatusCode,
                  const std::string& Amodulo);
// The record, keys in the gateway's order, secrets masked.
Json buildRecord(const TAuditJob& AJob);
// What a worker does with one job: post, then the refusal log and backlog,
// or the re-send of the backlog.
void deliver(const TAuditJob& AJob);

// "Audit/log" in the program folder.
std::string backlogPath();
// Sends the backlog's lines with that Authorization value until one is
// refused; answers how many the gateway took (none when a drain runs
// already, or while an earlier drain's progress cannot be written).
size_t flushBacklog(const std::string& AToken);

// Waits until every queued record was handled (tests, shut-down).
void waitIdle();

}  // namespace AuditGateway
}  // namespace ov
