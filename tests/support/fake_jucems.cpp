/*
 * Plays the commercial registry on a FakePeer, with or without TLS, held to that service's
 * contract. Tests queue replies per operation; the peer's default handler takes the next one by
 * the last segment of the request path, or answers a plain OK when none is left. Queues are
 * guarded by a mutex because the handler and the test both touch them. The static builders make
 * the JSON of a batch, an entry and a company.
 */
#include "tests/support/fake_jucems.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/support/contracts.h"
#include "tests/support/test_certs.h"

namespace ov::test {
namespace {

FakePeer makePeer(bool tls) {
  if (!tls) return FakePeer();
  return FakePeer(PeerTls{sharedTestCertificates().certificatePem, sharedTestCertificates().privateKeyPem});
}

// "/a/informaRecebimento" gives "informaRecebimento". The handler and calls() both use this, so
// queued replies and recorded requests go by the same key.
std::string operationOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

FakeJucems::FakeJucems(bool tls) : tls_(tls), peer_(makePeer(tls)) {
  // The process id separates test processes running at once and the counter separates fakes within
  // one process, so no two live fakes share a CA file.
  static std::atomic<int> serial{0};
  caFile_ = std::filesystem::temp_directory_path() /
            ("ov-jucems-ca-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".pem");
  // The temporary stream is closed at the end of this statement, so the file is written out before
  // a client is pointed at it. It is written without TLS too.
  std::ofstream(caFile_) << sharedTestCertificates().caPem;
  peer_.holdTo(contracts::commercialRegistry());
  peer_.setDefault([this](const RecordedRequest& req) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queues_.find(operationOf(req.path));
    // An operation never queued and one whose queue has run dry are treated alike.
    if (it == queues_.end() || it->second.empty()) return PeerReply{200, {}, R"({"status":"OK","mensagem":""})"};
    // The reply is copied out before the pop, which destroys the queue's element.
    PeerReply r = it->second.front();
    it->second.pop_front();
    return r;
  });
}

FakeJucems::~FakeJucems() {
  // The peer is stopped first, because its handler uses this object's mutex and queues. Removal
  // takes an error code so that a failure cannot throw out of the destructor.
  peer_.stop();
  std::error_code ignored;
  std::filesystem::remove(caFile_, ignored);
}

// Replies are served in the order queued, one per request. The name must equal the last path
// segment exactly, or the reply is never picked up.
void FakeJucems::queue(const std::string& operation, PeerReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  queues_[operation].push_back(std::move(reply));
}

// Batch and single lookups share this envelope; the entries sit two levels down, under
// registrosRedesim and then registroRedesim.
Json FakeJucems::batchAnswer(const Json& entries) {
  Json answer = Json::object();
  answer["status"] = "OK";
  answer["mensagem"] = "Registros recuperados";
  answer["versao"] = "2.21";
  answer["ultimaVersaoDisponivel"] = "2.21";
  answer["registrosRedesim"] = Json{{"registroRedesim", entries}};
  return answer;
}

void FakeJucems::queueBatch(const Json& entries) {
  queue("recuperaEstabelecimentos", PeerReply{200, {}, batchAnswer(entries).dump()});
}

void FakeJucems::queueSingle(const Json& entries) {
  queue("recuperaEstabelecimentoPorIdentificador", PeerReply{200, {}, batchAnswer(entries).dump()});
}

// Drops unserved replies as well as recorded requests. The lock is released before the peer is
// called, since the peer's handler takes the same mutex.
void FakeJucems::clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queues_.clear();
  }
  peer_.clearRequests();
}

std::vector<RecordedRequest> FakeJucems::calls(const std::string& operation) const {
  std::vector<RecordedRequest> out;
  for (auto& r : peer_.requests())
    if (operationOf(r.path) == operation) out.push_back(r);
  return out;
}

// Polls every 20 ms, counting the requests recorded since the last clear(). The count comes before
// the deadline test, so even a zero timeout looks once, and more than n calls also satisfy it.
bool FakeJucems::waitForCalls(const std::string& operation, size_t n, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (calls(operation).size() < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

Json FakeJucems::entry(const std::string& identificador, const Json& dadosRedesim) {
  Json e = Json::object();
  e["identificador"] = identificador;
  // The event list is built with an explicit array, so a single event still arrives as a list and
  // not as a bare object.
  e["eventos"] = Json{{"evento", Json::array({Json{{"codEvento", 101}, {"dataEvento", "20240115"}}})}};
  e["dadosRedesim"] = dadosRedesim;
  return e;
}

// Gives a fully filled company record. Only the registration number, the name and the municipality
// code vary; the rest is constant, so tests can compare against fixed values.
Json FakeJucems::company(const std::string& cnpj, const std::string& nome, int codMunicipio) {
  // The municipality code is captured once, so the company, its partners and its accountant all
  // get addresses in the same municipality.
  auto endereco = [codMunicipio](const std::string& rua, const std::string& bairro, const std::string& numero) {
    return Json{{"cep", "79000100"},
                {"logradouro", rua},
                {"codTipoLogradouro", "1"},
                {"numLogradouro", numero},
                {"bairro", bairro},
                {"codMunicipio", codMunicipio},
                {"uf", "MS"}};
  };
  // Amounts are strings with a decimal comma and dates are strings of year, month and day. Each
  // partner holds "5000,00", and the two add up to the company's "10000,00".
  Json socio1 = {{"identificadorTipoSocio", "PF"},
                 {"cnpjCpfSocio", "52998224725"},
                 {"capitalSocialSocio", "5000,00"},
                 {"codQualificacaoSocio", "49"},
                 {"nome", "MARIA DA SILVA"},
                 {"nomeMae", "ANA DA SILVA"},
                 {"nacionalidade", "10"},
                 {"sexo", "F"},
                 {"dataNascimento", "19800101"},
                 {"identidade", "123456"},
                 {"orgaoEmissor", "SSP"},
                 {"ufOrgaoEmissor", "MS"},
                 {"dataInclusao", "20240115"},
                 {"enderecoSocio", endereco("RUA DAS FLORES", "CENTRO", "10")},
                 {"contatoSocio", {{"dddTelefone1", "67"}, {"telefone1", "33214455"}}}};
  // The second partner starts as a copy and changes four fields; address, contact, birth date and
  // mother's name stay equal to the first one's.
  Json socio2 = socio1;
  socio2["cnpjCpfSocio"] = "11144477735";
  socio2["nome"] = "JOAO PEREIRA";
  socio2["sexo"] = "M";
  socio2["codQualificacaoSocio"] = "22";
  // The trade name is derived: "LOJA" gives "FANTASIA LOJA". List shapes differ by field: partners
  // are wrapped in an inner "socio" member, while the legal representatives are a direct array.
  return Json{
      {"cnpj", cnpj},
      {"numeroOrgaoRegistro", "54200012345"},
      {"nomeEmpresarial", nome},
      {"nomeFantasia", "FANTASIA " + nome},
      {"identificadorMatrizFilial", "1"},
      {"codNaturezaJuridica", "2062"},
      {"dataAberturaEstabelecimento", "20240110"},
      {"situacaoCadastralRFB", {{"codigo", "02"}, {"descricao", "ATIVA"}}},
      {"opcaoSimplesNacional", "S"},
      {"porte", "ME"},
      {"opcaoSimei", "N"},
      {"formasAtuacao", {{"formaAtuacao", Json::array({Json{{"codigo", 1}, {"descricao", "Estabelecida"}}})}}},
      {"capitalSocial", "10000,00"},
      {"endereco", endereco("AVENIDA AFONSO PENA", "JARDIM DOS ESTADOS", "1200")},
      {"contato", {{"dddTelefone1", "67"}, {"telefone1", "33001122"}, {"correioEletronico", "contato@empresa.test"}}},
      {"atividadesEconomica",
       {{"cnaeFiscal", {{"codigo", "6201501"}}},
        {"cnaesSecundarias",
         {{"cnaeSecundaria", Json::array({Json{{"codigo", "6202300"}}, Json{{"codigo", "6311900"}}})}}},
        {"objetoSocial", "Desenvolvimento de programas"}}},
      {"socios", {{"socio", Json::array({socio1, socio2})}}},
      {"areaTotalUtilizada", "120"},
      {"nuInscricaoEstadual", "283456789"},
      {"horariosFuncionamento",
       {{"tipoHorariosFuncionamento",
         Json::array({Json{{"dia", "SEG"}, {"horaInicio", "08:00"}, {"horaFim", "18:00"}}})}}},
      {"contador",
       {{"crc", "MS-012345/O"},
        {"ufCrc", "MS"},
        {"cnpjCpf", "04252011000110"},
        {"nome", "CONTABIL MODELO"},
        {"nomeEmpresaContabil", "ESCRITORIO MODELO"},
        {"identificadorTipoContador", "2"},
        {"endereco", endereco("RUA DA CONTABILIDADE", "CENTRO", "50")},
        {"contato", {{"dddTelefone1", "67"}, {"telefone1", "33445566"}, {"correioEletronico", "c@contabil.test"}}}}},
      {"representantesLegais", Json::array({Json{{"nome", "CARLOS REPRESENTANTE"},
                                                 {"cpf", "39053344705"},
                                                 {"identidade", "998877"},
                                                 {"orgaoEmissor", "SSP"},
                                                 {"ufOrgaoEmissor", "MS"},
                                                 {"dataNascimento", "19750505"},
                                                 {"sexo", "M"},
                                                 {"nacionalidade", "BRASILEIRA"},
                                                 {"profissao", "ADMINISTRADOR"},
                                                 {"dataInclusao", "20240115"}}})}};
}

}  // namespace ov::test
