/*
 * Serves the registry routes and the registry calls that the collection shares with them. The
 * helpers load the settings, call the registry, check its answer and report failure by throwing;
 * the route handlers catch that and turn it into an error answer. A fetched batch goes to the DAO
 * for storing before the tree is returned to the caller.
 */
#include "integrations/commercial-registry/jucems_controller.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/logging/logs.h"
#include "foundation/text/sql_literals.h"
#include "foundation/text/text_helpers.h"
#include "integrations/commercial-registry/jucems_dao.h"
#include "integrations/commercial-registry/jucems_service.h"
#include "integrations/commercial-registry/jucems_util.h"
#include "platform/web/request.h"
#include "platform/web/response.h"
#include "server/horse.h"

namespace ov {
namespace {

using jucems::log;

}  // namespace

void TControllerJucems::Registry() {
  auto group = Horse().group(getBasePath());
  group.get("recuperaestabelecimentos", &doRecuperaEstabelecimentos);
  group.get("getidentificadores", &getIdentificadores);
  group.get("reenviarecebimentos", &getReenviaRecebimentos);
}

std::unique_ptr<TRetornoRedesim> TControllerJucems::getRecuperaEstabelecimentos(RequestRef req, const std::string& id) {
  const char* tag = "TJucems.getRecuperaEstabelecimentos";
  // The identifier goes out as a JSON number: digits only, checked before
  // anything is called.
  bool digits = id.size() <= 18;
  // An empty id passes and means a whole batch further down. The limit of 18 digits keeps the
  // number within 64 bits, whose largest signed value has 19. An id such as 12a is refused here.
  for (char c : id)
    if (c < '0' || c > '9') digits = false;
  if (!digits) {
    std::string msg = "Identificador inválido: '";
    msg += id;
    msg += "'. Informe somente números.";
    throw std::invalid_argument(msg);
  }
  const TrecDadosConvenioJucems settings = jucems::loadSettings(req, "[TJucems.getRecuperaEstabelecimentos]");
  TJucemsRegistry registry(settings);
  const TRecResponse answer = id.empty()
                                  ? registry.recuperaEstabelecimentos()
                                  : registry.recuperaEstabelecimentoPorIdentificador(jucems::identificadorJson(id));
  auto tree = jucems::checkFetch(answer, tag);
  // This connection is opened after the registry has answered, so it is not held during the remote
  // call.
  TJucemsDAO dao(TLibFunctionsDatabase::newConnection(), req);
  dao.UpDateEstabelecimentoJSON(req, *tree, settings.COD_MUNICIPIO);
  return tree;
}

void TControllerJucems::doRecuperaEstabelecimentos(web::Request& Req, web::Response& Res) {
  try {
    auto tree = getRecuperaEstabelecimentos(RequestRef(Req), Req.query.get("id"));
    // tree still owns the records while the answer is built from the bare pointer.
    Res.sendJson(TReturnDefault::getReturn(RequestRef(Req), true, tree.get()), 200);
  } catch (const std::exception& e) {
    Res.sendJson(TReturnDefault::getReturn(false, "", e.what()), 403);
  }
}

// The list is sent as given, so the caller has to deliver it already formatted, as jucems::lista
// or GetListaIdentificadoresNaoValidos do.
void TControllerJucems::setreenviaEstabelecimento(RequestRef req, const std::string& lista) {
  TJucemsRegistry registry(jucems::loadSettings(req, "[TJucems.setreenviaEstabelecimento]"));
  jucems::checkStatus(registry.reenviaEstabelecimento(lista));
}

void TControllerJucems::setInformaRecebimento(RequestRef req, const std::string& lista) {
  TJucemsRegistry registry(jucems::loadSettings(req, "[TJucems.getRecuperaEstabelecimentos]"));
  jucems::checkStatus(registry.informaRecebimento(lista));
}

void TControllerJucems::getReenviaRecebimentos(web::Request& Req, web::Response& Res) {
  try {
    const std::string confirmarTexto = Req.query.get("confirmar");
    const std::string municipioTexto = Req.query.get("municipio");
    // Anything but S, a missing parameter included, leaves this a dry run; surrounding blanks and
    // lower case are accepted.
    const bool confirmar = TLibFunctions::UpperCaseMesmo(TLibFunctions::TrimView(confirmarTexto)) == "S";
    const std::string municipio(TLibFunctions::TrimView(municipioTexto));

    std::vector<std::string> ids;
    {
      // The block ends the DAO's life before the registry calls below, so its connection is not
      // held while the lots go out.
      TJucemsDAO dao(TLibFunctionsDatabase::newConnection(), RequestRef(Req));
      ids = dao.GetIdentificadoresRecebidos(municipio);
    }
    std::string resumo = "identificadores: ";
    resumo += std::to_string(ids.size());
    resumo += " | municipio: ";
    resumo += municipio.empty() ? std::string("todos") : municipio;

    std::string texto;
    if (!confirmar) {
      texto = "SIMULACAO (nada enviado a JUCEMS) >>> ";
      texto += resumo;
      texto += ". Repita com confirmar=S para reenviar.";
    } else {
      int lotes = 0;
      // With lots of 50, 120 identifiers go out as 0 to 49, 50 to 99 and 100 to 119. Without
      // identifiers the loop sends nothing and lotes stays 0.
      for (size_t from = 0; from < ids.size(); from += jucems::kMaximoRegistros) {
        const size_t to = std::min(ids.size(), from + static_cast<size_t>(jucems::kMaximoRegistros));
        const std::vector<std::string> lote(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                            ids.begin() + static_cast<std::ptrdiff_t>(to));
        // A lot that fails throws out of the loop: the lots before it have already been sent,
        // those after it are not, and the caller gets the 400 answer.
        setreenviaEstabelecimento(RequestRef(Req), jucems::lista(lote));
        ++lotes;
      }
      texto = "REENVIO SOLICITADO A JUCEMS >>> ";
      texto += resumo;
      texto += " | lotes: ";
      texto += std::to_string(lotes);
    }
    log("[TJucems.getReenviaRecebimentos]", texto);
    Res.sendJson(TReturnDefault::getReturn(true, texto), 200);
  } catch (const std::exception& e) {
    Res.sendJson(TReturnDefault::getReturn(false, "", e.what()), 400);
  }
}

}  // namespace ov
