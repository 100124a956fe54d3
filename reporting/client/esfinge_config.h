#pragma once
// The reporting service of the state audit court: each management unit's
// configuration row ("ESFINGE_CONFIG", served by the generic routes under
// "api/v2/ombrial/esfinge/config"), the login for a unit (GET
// "/auth/:codigoUG") and the authenticated sending every caller of the
// service goes through.
//
//   TRecSendRequest p;
//   p.TipoRequisicao = TTipoRequisicao::trPost;
//   p.EndPoint = "/planejamento/planoplurianual/enviar";
//   p.Body = json;
//   auto list = TEsfingeConfigControllerClass::send(req, p, true);  // TModelList<TEsfingeRetorno>
//
// `send` takes the unit from the request's route parameter "codigo_ug",
// "codigoUG" or "codigoug" (a request copy holds them lower-cased; a request
// that names none uses the unit of the current login), logs in when the key
// is missing, of another unit or two hours old, sends with "AUTH_TOKEN",
// logs in again and resends once on 401, and raises the service's refusal
// reshaped as JSON text. An accepted submission (TEsfingeRetorno with an
// online id above 0) leaves its "ESFINGE_REMESSA" row, whose key comes back
// in FIdControleInterno. Safe on any thread, with a live request or a copy.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "api/tax-registry/base_controller.h"
#include "api/tax-registry/base_dao.h"
#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"
#include "foundation/peers/send_request.h"
#include "reporting/client/esfinge_models.h"
#include "reporting/client/esfinge_session.h"

namespace ov {

class TEsfingeConfigModelClass : public TModelBase {
 public:
  int32_t Fcod_ug = 0;
  std::string Fnome;
  std::string Fcnpj;
  std::string Fnome_ua;
  std::string Fnome_ug;
  std::string Fsituacao;
  std::string Fdata_inicio;
  std::string Fdata_termino;
  std::string Ftoken_homologacao;
  std::string Ftoken_producao;
  int32_t Fambiente = 0;

#define OV_CFG_FIELD(member, json, pk, required, sub, ...) \
  OV_FIELD(member, json, TPropertyFields(pk, false, required, sub, "", true, false, true) __VA_OPT__(, ) \
               __VA_ARGS__)
  OV_MODEL(TEsfingeConfigModelClass, TModelBase, TTableName("ESFINGE_CONFIG", false), TTableMatching("COD_UG"),
           OV_CFG_FIELD(Fcod_ug, "codUg", true, true, fstInteger),
           OV_CFG_FIELD(Fnome, "nome", false, false, fstString),
           OV_CFG_FIELD(Fcnpj, "cnpj", false, false, fstString),
           OV_CFG_FIELD(Fnome_ua, "nomeUa", false, false, fstString),
           OV_CFG_FIELD(Fnome_ug, "nomeUg", false, false, fstString),
           OV_CFG_FIELD(Fsituacao, "situacao", false, false, fstString),
           OV_CFG_FIELD(Fdata_inicio, "dataInicio", false, false, fstDate),
           OV_CFG_FIELD(Fdata_termino, "dataTermino", false, false, fstDate),
           OV_CFG_FIELD(Ftoken_homologacao, "tokenHomologacao", false, true, fstString, WriteOnly{}),
           OV_CFG_FIELD(Ftoken_producao, "tokenProducao", false, true, fstString, WriteOnly{}),
           OV_CFG_FIELD(Fambiente, "ambiente", false, false, fstInteger))
#undef OV_CFG_FIELD
};

class TEsfingeConfigArrayListClass : public TModelList<TEsfingeConfigModelClass> {};

// A table to mark with a submission id, and an extra condition.
struct TRecIdRemessaDado {
  std::string table;
  std::string clausula;
};
using TRecIdRemessaDados = std::vector<TRecIdRemessaDado>;

class TEsfingeConfigDAOClass : public TBaseDAO<TEsfingeConfigModelClass, TEsfingeConfigArrayListClass> {
 public:
  // The row of one unit, read by its integer code; nullptr when there is none.
  std::unique_ptr<TEsfingeConfigModelClass> findByCodUg(int32_t ACodUg);
  // Writes AIdRemessa into ID_REMESSA of each table's unmarked rows (and
  // its condition), in order; the first failing statement ends the run
  // quietly. AexeAno and AEntCodigo are not used.
  void setIdRemessa(int32_t AIdRemessa, int32_t AexeAno, int32_t AEntCodigo, const TRecIdRemessaDados& ADados);
  static std::string setIdRemessaStatement(int32_t AIdRemessa, const TRecIdRemessaDado& ADado);
};

namespace esfinge_detail {

// The answer of a call the service accepted, and the token kind of the
// login it went out under.
struct TAccepted {
  std::string content;
  int32_t tokenKind = 0;
};
// The call itself: session check, login, send, one login and resend on 401,
// audit record, refusal reshaped. Raises with the message `send` raises.
TAccepted exchange(RequestRef ARequest, const TRecSendRequest& AParams, bool AShowBody);
// Logs a failure of `send` and raises it again as a plain error.
[[noreturn]] void sendFailed(const std::exception& AError);

// Route answers: 200 with the request-bound envelope around the list, or
// 400 with the plain envelope (the route's text as error, the message as
// data), after a log line under the handler's tag.
void answerList(web::Request& req, web::Response& res, const TModelListBase& AList);
void answerFailure(web::Response& res, const std::string& ATag, const std::string& AMessage,
                   const std::string& AErrorText);

}  // namespace esfinge_detail

class TEsfingeConfigControllerClass
    : public TBaseController<TEsfingeConfigControllerClass, TEsfingeConfigArrayListClass, TEsfingeConfigModelClass,
                             TEsfingeConfigDAOClass> {
 public:
  static std::string getBasePath() { return "api/v2/ombrial/esfinge"; }
  // "/config" (GET, POST, DELETE), "/auth/:codigoUG", the planning
  // submissions, then the general services.
  static void Registry();
  // The documentation of "/auth/{codigoUG}" beside the generic routes.
  void SwaggerPathMehotd() override;

  // ---- the session

  // Logs in for the request's unit; answers the login answer. Raises
  // "Configurações do e-Sfinge para a Unidade Gestora não encontrada" for a
  // unit without a row (or a code that is no integer), "<status> - <content>"
  // for a refused login.
  static Json doAuth(RequestRef ARequest);
  // The same for a unit the caller names.
  static Json doAuth(RequestRef ARequest, const std::string& AUnit);
  // The service's base address for the server's "Ambiente"; empty for an
  // environment that has none.
  static std::string getBaseURL();

  template <class T>
  static std::unique_ptr<TModelList<T>> send(RequestRef ARequest, TRecSendRequest Aparams, bool AShowBody);
  static std::unique_ptr<TModelList<TEsfingeRetorno>> send(RequestRef ARequest, TRecSendRequest Aparams,
                                                           bool AShowBody) {
    return send<TEsfingeRetorno>(ARequest, std::move(Aparams), AShowBody);
  }
  // Records an accepted submission (online id above 0) in "ESFINGE_REMESSA",
  // one row per registration code, and writes the row's key into the item.
  static void saveRemessa(RequestRef ARequest, TEsfingeRetorno* AItem, int32_t ATokenKind);
  // Base64 of a file below the suite's repository folder. Names are
  // confined to that folder ("\" read as "/", ".." and links leading out
  // refused): anything else, an empty name or a missing file raises "O
  // Arquivo informado não é válido".
  static std::string FileToBase64(const std::string& Afile);
  static std::string FileToBase64(const std::string& AFolder, const std::string& Afile);

  // GET "/auth/:codigoUG".
  static void Auth(web::Request& req, web::Response& res);

  TEsfingeConfigControllerClass& SetConnection(IConnectionPtr AConnection);
  // Marks with the DAO on the shared connection (the system user's when none is set).
  void setIdRemessa(int32_t AIdRemessa, int32_t AexeAno, int32_t AEntCodigo, const TRecIdRemessaDados& ADados);
};

template <class T>
std::unique_ptr<TModelList<T>> TEsfingeConfigControllerClass::send(RequestRef ARequest, TRecSendRequest Aparams,
                                                                   bool AShowBody) {
  try {
    const esfinge_detail::TAccepted answer = esfinge_detail::exchange(ARequest, Aparams, AShowBody);
    auto list = std::make_unique<TModelList<T>>();
    // Text that is not JSON gives an absent item; JSON that is no object fails.
    list->FModelArray.push_back(TLibRtti::CreateFromJson<T>(answer.content));
    if constexpr (std::is_same_v<T, TEsfingeRetorno>) {
      if (list->model(0)) saveRemessa(ARequest, list->model(0), answer.tokenKind);
    }
    return list;
  } catch (const std::exception& e) {
    esfinge_detail::sendFailed(e);
  }
}

}  // namespace ov
