#pragma once
// The commercial-registry routes under "api/v1/ombrial/vorla/jucems". All
// database work runs as the system user, whoever calls (the routes sit
// behind the token check).
#include <memory>
#include <string>
#include <vector>

#include "foundation/requests/request_ref.h"
#include "integrations/commercial-registry/jucems_records.h"

namespace ov {

namespace web {
class Request;
class Response;
}  // namespace web

class TControllerJucems {
 public:
  static std::string getBasePath() { return "api/v1/ombrial/vorla/jucems"; }
  static void Registry();

  // GET "recuperaestabelecimentos": fetches a batch (or, with "id", one
  // identifier), stores it and answers the tree; failures answer 403.
  static void doRecuperaEstabelecimentos(web::Request& Req, web::Response& Res);
  // Fetch, check and store; the tree for the caller. id: empty, or digits.
  static std::unique_ptr<TRetornoRedesim> getRecuperaEstabelecimentos(RequestRef req, const std::string& id);

  // GET "getidentificadores": starts the identifier collection on its own
  // worker and answers at once; while one runs, another starts nothing.
  static void getIdentificadores(web::Request& Req, web::Response& Res);
  // The collection for a request copy (runs on the caller's thread).
  static void setIdentificadores(TRequestContent& copy);
  // Fetches and stores the pending identifiers one by one.
  static void setSincronizaPendentes(TRequestContent& copy);
  // Server stop: wakes a running collection, lets the company in hand end
  // and waits for it; no collection starts afterwards.
  static void StopCollections();

  // GET "reenviarecebimentos": a dry run unless "confirmar" is S; then the
  // received identifiers (of "municipio", or all) go back in lots of 50.
  static void getReenviaRecebimentos(web::Request& Req, web::Response& Res);

  // Asks the registry to resend a ready list; fails with the answer's body
  // when the status is not 200/201.
  static void setreenviaEstabelecimento(RequestRef req, const std::string& lista);
  // Confirms the receipt of a ready list.
  static void setInformaRecebimento(RequestRef req, const std::string& lista);
};

}  // namespace ov
