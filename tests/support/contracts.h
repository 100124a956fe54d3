#pragma once
// The contract of every outside service the server calls, one table each,
// as the service takes its requests: method, path, required query names and
// headers, content type and body shape. Every fake of a service holds the
// server to its table; tests that stand a plain FakePeer in for a service
// give it the same table.
#include "tests/support/peer_contract.h"

namespace ov::test::contracts {

// The state audit court's reporting service: login, budget plans, general
// services, the tax data package, its lots, lot queries and cancellations.
const ServiceContract& reportingService();
// The bank: OAuth client credentials and PIX charges (create, replace, look up).
const ServiceContract& pixBank();
const ServiceContract& peopleRegistry();
const ServiceContract& sanctionsService();
// The federal real-estate registry: OAuth and its property operations.
const ServiceContract& federalRegistry();
// The notary-protest service: SOAP 1.1, one operation element per call.
const ServiceContract& notaryProtest();
// The commercial registry: each operation posts the key pair in its body.
const ServiceContract& commercialRegistry();
// The suite's central application server and its SQL service.
const ServiceContract& centralServer();
// The maker's development network: the check of a marked machine.
const ServiceContract& developmentCheck();
const ServiceContract& auditGateway();
const ServiceContract& logStore();
const ServiceContract& messageHub();
// The accounting sibling server reached directly, and the same routes through
// the suite's gateway, which routes by the "sistema" and "server" headers.
const ServiceContract& accountingServer();
const ServiceContract& siblingGateway();

}  // namespace ov::test::contracts
