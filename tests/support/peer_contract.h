#pragma once
// What an outside service takes on the wire, route by route, so that its fake
// holds the server's clients to it. A request that breaks its route's
// contract gets the answer the service would give (404, 405, 415, 401 or
// 400 with a short reason) and is recorded as a breach; every test fails at
// its end for each breach it did not declare with expectBreach.
//
//   RouteContract{"POST", "/api/v1/:ibge/ui", {}, {bearer()}, "application/json", {jsonObjectWith({})}}
//
// A path pattern names its segments: ":name" stands for one non-empty
// segment, a last "*" for one or more. Query names are those the route
// requires; a route without a content type takes no body.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ov::test {

struct RecordedRequest;

// The service's answer to a request it does not take.
struct ContractRefusal {
  int status = 400;
  std::string reason;
};

// One check of a request: nothing when it holds.
using RequestRule = std::function<std::optional<ContractRefusal>(const RecordedRequest&)>;

struct HeaderRule {
  std::string name;
  // The value begins with this and has more after it ("Bearer "); empty:
  // any value that is not blank.
  std::string prefix;
  // What the service answers without it: 401 for credentials.
  int status = 400;
};

struct RouteContract {
  std::string method;
  std::string path;
  std::vector<std::string> query;
  std::vector<HeaderRule> headers;
  // The media type a body must be declared as ("application/json"); empty:
  // the route takes no body.
  std::string contentType;
  std::vector<RequestRule> body;
};

struct ServiceContract {
  std::string service;  // how breaches name it
  std::vector<RouteContract> routes;
};

struct ContractBreach {
  std::string service;
  std::string method;
  std::string target;
  ContractRefusal refusal;
  // "<service>: <METHOD> <target>: <reason>"
  std::string text() const;
};

// The route of the contract the request asks for (by path and method);
// nothing when the service has none.
const RouteContract* routeOf(const ServiceContract& AContract, const RecordedRequest& ARequest);
// The first rule of its route that the request breaks; nothing when it keeps
// the contract.
std::optional<ContractBreach> checkContract(const ServiceContract& AContract, const RecordedRequest& ARequest);

// Header rules.
HeaderRule bearer();
HeaderRule basic();
HeaderRule required(std::string name, int status = 400);

// Body rules.
// A JSON object holding each member (of any value but null).
RequestRule jsonObjectWith(std::vector<std::string> members);
// A form ("a=1&b=2"): each field present, with the value given when one is.
RequestRule formWith(std::vector<std::pair<std::string, std::string>> fields);

// Every breach goes to one record of the process; expectBreach declares one
// the running test provokes on purpose (a breach whose text holds the
// fragment). checkBreaches fails the running test for every breach recorded
// since the last check that nothing declared, and for every declaration no
// breach met, then forgets both: it runs by itself at the end of each test
// and of each test suite.
void recordBreach(ContractBreach ABreach);
// Lets the end of each test check the breaches; a fake that holds a contract
// calls it.
void installBreachCheck();
void expectBreach(std::string AFragment);
void checkBreaches();

}  // namespace ov::test
