#pragma once
// A scripted stand-in for the commercial registry's web service on
// 127.0.0.1, over TLS with a certificate from a throw-away CA (the server
// under test trusts it through CABundle = caFile()); plain HTTP on request. Each operation ("recuperaEstabelecimentos",
// "recuperaEstabelecimentoPorIdentificador", "informaRecebimento",
// "reenviaEstabelecimento") answers from its own queue, front first; an
// empty queue answers 200 {"status":"OK"} (for the batch fetch: no
// "registrosRedesim", the registry has nothing more). Every request is
// recorded with its body.
//
//   test::FakeJucems jucems;
//   jucems.queueBatch({jucems::entry("id1", company)});  // one batch, then
//   none jucems.queue("informaRecebimento", {500, {}, "boom"});
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/json.h"
#include "tests/support/fake_peer.h"

namespace ov::test {

class FakeJucems {
 public:
  explicit FakeJucems(bool tls = true);
  ~FakeJucems();
  FakeJucems(const FakeJucems&) = delete;
  FakeJucems& operator=(const FakeJucems&) = delete;

  // The registry's base address (what JUCEMS_ACESSO_URL holds):
  // "https://localhost:<port>", or "http://127.0.0.1:<port>" without TLS.
  std::string baseUrl() const { return tls_ ? peer_.baseUrlLocalhost() : peer_.baseUrl(); }
  // The same peer named by its IP address ("https://127.0.0.1:<port>").
  std::string baseUrlByAddress() const { return peer_.baseUrl(); }
  // The CA of the peer's certificate, as a PEM file.
  std::string caFile() const { return caFile_.string(); }

  void queue(const std::string& operation, PeerReply reply);
  // A 200 batch answer {"status":"OK","mensagem":...,"registrosRedesim":
  // {"registroRedesim":[entries]}} for recuperaEstabelecimentos.
  void queueBatch(const Json& entries);
  // The same answer for one fetch by identifier.
  void queueSingle(const Json& entries);
  void clear();

  // Requests to one operation, in order.
  std::vector<RecordedRequest> calls(const std::string& operation) const;
  std::vector<RecordedRequest> requests() const { return peer_.requests(); }
  bool waitForCalls(const std::string& operation, size_t n,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // An entry of a batch: the identifier and the company record.
  static Json entry(const std::string& identificador, const Json& dadosRedesim);
  // A full company record of municipality codMunicipio with the given CNPJ
  // and name: address, contact, 2 partners, main CNAE 6201501, 2 secondary
  // activities, SEG 08:00-18:00, accountant and one representative.
  static Json company(const std::string& cnpj, const std::string& nome, int codMunicipio);
  static Json batchAnswer(const Json& entries);

 private:
  bool tls_;
  FakePeer peer_;
  std::filesystem::path caFile_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<PeerReply>> queues_;
};

}  // namespace ov::test
