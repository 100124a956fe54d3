#pragma once
// The generic controller: turns a table-mapped model into GET "/" (list with
// the query-string filters and paging), POST "/" (one object, or a
// "modelArray" saved in one transaction) and DELETE "/" (the rows the query's
// filters name) under the concrete controller's base path.
//
// A concrete controller is
//
//   class TKovXControllerClass
//       : public TBaseController<TKovXControllerClass, TKovXArrayListClass, TKovXModelClass, TKovXDAOClass> {
//    public:
//     static std::string getBasePath() { return "api/v2/ombrial/vorla/kov_x"; }
//   };
//
// plus `TKovXControllerClass::Registry` at its registrar position. It may
// override any hook below; the routes dispatch to one stateless instance of
// the concrete class, so an override serves the route. The overloads taking
// a web::Request serve the routes; those taking a RequestRef serve callers
// with a request copy or no request at all.
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "api/tax-registry/base_controller_swagger.h"
#include "api/tax-registry/base_dao.h"
#include "api/tax-registry/list_answer.h"
#include "foundation/answers/return_envelope.h"
#include "foundation/database/connections.h"
#include "foundation/database/database.h"
#include "foundation/database/runtime_vars.h"
#include "foundation/logging/logs.h"
#include "foundation/models/model_base.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "foundation/requests/request_ref.h"
#include "platform/web/answer_stream.h"
#include "platform/web/request.h"
#include "platform/web/response.h"
#include "server/horse.h"

namespace ov {

namespace base_controller_detail {

inline constexpr const char* kFalhaBanco = "Falha ao requisitar o Banco";
inline constexpr const char* kFalhaAtualizar = "Falha ao Atualizar o registro";
inline constexpr const char* kFalhaExcluir = "Falha ao excluir o registro.";
inline constexpr const char* kExcluido = "Registro excluido com sucesso.";
inline constexpr const char* kSemCorpo =
    "Corpo da requisicao ausente ou nao e um objeto JSON. Envie o corpo em JSON com o cabecalho "
    "Content-Type: application/json.";
// A commit that did not happen must not be answered as a success.
inline constexpr const char* kFalhaCommit = "Falha ao confirmar a transação no banco de dados.";

// The class name as written in the source, without namespaces.
std::string className(const std::type_info& type);
// The text with the SQL literals of the model's secret fields (passwords,
// keys, client secrets, authorizations) masked, for log lines.
std::string maskSecrets(std::string text, const TModelBase* model);
void commitOrThrow(IConnection& conn);
void rollBack(const IConnectionPtr& conn);
void sendJson(web::Response& res, int status, const Json& body);
// {"item":n}
std::string itemText(int n);
inline constexpr const char* kRespostaInterrompida = "Resposta interrompida:";
// The 503 of an answer that would pass what the answers in flight may hold.
void answerOverBudget(web::Response& res);

// Answers a list as its rows are read: ARead(answer) reads them into the
// answer (TListAnswer, TArrayAnswer), its connection given back once they
// are, then the answer's end goes. A large list reads the rest of its rows
// in turn with the other large ones (TakeLargeListTurn), its turn held until
// they are read; one that gets none is refused before any of it goes. An
// answer past the answers' budget is 503; a failure once the answer's head
// went cuts it, the terminal saying why; any other failure is AFailure's to
// answer. ATag names the handler in the log lines.
template <class TAnswer, class Read, class Failure>
void answerAsRead(web::Request& req, web::Response& res, const std::string& ATag, Read&& ARead,
                  Failure&& AFailure) {
  try {
    TAnswer answer(req, res);
    {
      Turns::Turn turn;
      answer.beforeLarge([&turn] { turn = TakeLargeListTurn(); });
      ARead(answer);
    }
    answer.finish();
  } catch (const web::AnswerBudgetExhausted& e) {
    TLibFunctions::PrintLogs(Tlogs{ATag, std::string(e.what())}, true);
    answerOverBudget(res);
  } catch (const std::exception& e) {
    if (res.streamed()) {
      TLibFunctions::PrintLogs(Tlogs{ATag, kRespostaInterrompida, e.what()}, true);
      return;
    }
    AFailure(e);
  }
}

}  // namespace base_controller_detail

template <class Self, class TArrayList, class TModel, class TDAO>
class TBaseController {
 public:
  using ListPtr = std::unique_ptr<TArrayList>;
  using DAOPtr = std::unique_ptr<TDAO>;

  virtual ~TBaseController() = default;

  // The one instance the routes dispatch to; controllers hold no state.
  static Self& instance() {
    static Self self;
    return self;
  }
  static const std::string& ClassName() {
    static const std::string name = base_controller_detail::className(typeid(Self));
    return name;
  }

  // GET, POST and DELETE "/" under the base path.
  static void Registry() {
    auto group = Horse().group(Self::getBasePath());
    group.get("/", [](web::Request& req, web::Response& res) { instance().doList(req, res); });
    group.post("/", [](web::Request& req, web::Response& res) { instance().doSave(req, res); });
    group.del("/", [](web::Request& req, web::Response& res) { instance().doDelete(req, res); });
  }

  // The documentation of the three routes (api/tax-registry/base_controller_swagger.h),
  // registered once at start-up whatever the useSwagger option says.
  static void registerSwagger(const std::string& ABasePath) {
    generic_routes_doc::registerSwagger<TArrayList, TModel>(
        ABasePath, [](swagger::Operation& AGetMethod) { instance().SwagCustomHeaderGet(AGetMethod); },
        [] { instance().SwaggerPathMehotd(); });
  }
  // Documentation hooks: more on the GET operation; more documented paths.
  virtual void SwagCustomHeaderGet(swagger::Operation& AGetMethod) {}
  virtual void SwaggerPathMehotd() {}

  // ---- listings (no transaction of their own)

  // The paged listing filtered by the request's query; nullptr when no row
  // matches. Without a connection one is opened for the request's caller.
  virtual ListPtr list(RequestRef req, IConnectionPtr AConnection) {
    if (!AConnection) AConnection = connectionForFilters(req);
    TModel filter;
    DAOPtr dao = makeDAO(&filter, AConnection, req);
    return dao->doList();
  }
  // The same without paging clause or count.
  virtual ListPtr listNoPaginate(RequestRef req, IConnectionPtr AConnection) {
    if (!AConnection) AConnection = connectionForFilters(req);
    TModel filter;
    DAOPtr dao = makeDAO(&filter, AConnection, req);
    return dao->doSimpleList(false);
  }

  // The same on a cursor, a batch at a time in its order; with ACount the
  // rows of the whole listing are counted too (TBaseDAO::doOpenList).
  std::unique_ptr<TListCursor<TModel, TArrayList>> listCursor(RequestRef req, IConnectionPtr AConnection,
                                                             bool ACount) {
    if (!AConnection) AConnection = connectionForFilters(req);
    TModel filter;
    DAOPtr dao = makeDAO(&filter, AConnection, req);
    return dao->doOpenList(ACount);
  }

  // ---- hooks; a hook that must stop a save or delete raises with a message

  virtual TReturnError ValidateSave(web::Request& req, TModel& AModel, const IConnectionPtr& AConnection) {
    return TReturnError::New();
  }
  virtual TReturnError ValidateSave(RequestRef req, TModel& AModel, const IConnectionPtr& AConnection) {
    return TReturnError::New();
  }
  virtual TReturnError ValidateDelete(RequestRef req) { return TReturnError::New(); }
  virtual TReturnError ValidateDelete(web::Request& req) { return TReturnError::New(); }
  virtual void BeforeSave(web::Request& req, TModel& AModel, const IConnectionPtr& AConnection) {}
  virtual void BeforeSave(RequestRef req, TModel& AModel, const IConnectionPtr& AConnection) {}
  virtual void BeforeDelete(web::Request& req, const IConnectionPtr& AConnection) {}
  virtual void BeforeDelete(RequestRef req, const IConnectionPtr& AConnection) {}
  virtual void AfterSave(web::Request& req, TModel& AModel, const IConnectionPtr& AConnection) {}
  virtual void AfterSave(RequestRef req, TModel& AModel, const IConnectionPtr& AConnection) {}
  virtual TReturnError AfterDelete(RequestRef req, TModel& AModel, const IConnectionPtr& AConnection) {
    return TReturnError::New();
  }
  // Called before a failed save's rollback, with the last model converted.
  virtual void onException(RequestRef req, TModel* AModel, const IConnectionPtr& AConnection) {}

  // ---- route handlers

  // The listing is answered as its rows are read (TListAnswer): the
  // connection goes back once they are, whatever its client still has to
  // read, and neither the rows nor the answer's text are held whole.
  virtual void doList(web::Request& req, web::Response& res) {
    namespace d = base_controller_detail;
    const std::string tag = "[" + ClassName() + ".doList]";
    d::answerAsRead<TListAnswer>(
        req, res, tag,
        [&](TListAnswer& answer) {
          IConnectionPtr conn = connectionForFilters(RequestRef(req));
          TModel filter;
          DAOPtr dao = makeDAO(&filter, conn, RequestRef(req));
          dao->doListRows([&](TArrayList& ABatch) {
            for (const auto& m : ABatch.FModelArray) answer.row(*m);
          });
        },
        [&](const std::exception& e) {
          TLibFunctions::PrintLogs(Tlogs{tag, std::string(e.what())}, ServerConfig().ShowLogs);
          d::sendJson(res, 400, TReturnDefault::getReturn(false, d::kFalhaBanco, e.what()));
        });
  }

  virtual void doSave(web::Request& req, web::Response& res) {
    namespace d = base_controller_detail;
    if (!req.jsonBody) {
      d::sendJson(res, 400, TReturnDefault::getReturn(false, "", d::kSemCorpo));
      return;
    }
    // A JSON body that is not an object fails in the conversion below.
    const Json& body = *req.jsonBody;
    const std::string tag = "[" + ClassName() + ".doSave]";
    IConnectionPtr conn;
    try {
      const bool batch = body.is_object() && body.contains("modelArray") && body["modelArray"].is_array();
      // The wait for the column types holds no connection.
      bool needsTypes = false;
      if (batch) {
        for (const Json& item : body["modelArray"])
          needsTypes = needsTypes || TLibRtti::BodyNeedsFieldTypes(TModel::classInfo(), item);
      } else {
        needsTypes = TLibRtti::BodyNeedsFieldTypes(TModel::classInfo(), body);
      }
      if (needsTypes) TVars::RequireFieldTypes();
      conn = makeConnection(RequestRef(req));
      if (batch) {
        saveBatch(req, res, body["modelArray"], conn, tag);
        return;
      }
      conn->Starttransaction();
      // A value the save would store as something else is refused before
      // the conversion loses it.
      TReturnError result = TLibRtti::ValidateBodyValues(TModel::classInfo(), body);
      std::unique_ptr<TModel> model;
      if (result.status) {
        model = TLibRtti::CreateFromJson<TModel>(body);
        result = save(req, *model, conn);
      }
      if (result.status) {
        d::commitOrThrow(*conn);
        d::sendJson(res, 200, TReturnDefault::getReturn(RequestRef(req), true, model.get()));
      } else {
        d::rollBack(conn);
        const std::string errors = result.error();
        TLibFunctions::PrintLogs(Tlogs{tag, d::maskSecrets(errors, model.get())}, true);
        d::sendJson(res, 400, TReturnDefault::getReturn(false, errors, d::kFalhaAtualizar));
      }
    } catch (const std::exception& e) {
      d::rollBack(conn);
      TLibFunctions::PrintLogs(Tlogs{tag, std::string(e.what())}, true);
      d::sendJson(res, 400, TReturnDefault::getReturn(false, "", e.what()));
    }
  }

  virtual void doDelete(web::Request& req, web::Response& res) {
    namespace d = base_controller_detail;
    try {
      TReturnError result = DeleteRegister(RequestRef(req), nullptr, nullptr, true);
      if (result.status)
        d::sendJson(res, 200, TReturnDefault::getReturn(true, d::kExcluido, ""));
      else
        d::sendJson(res, 400, TReturnDefault::getReturn(false, result.error(), d::kFalhaExcluir));
    } catch (const std::exception& e) {
      TLibFunctions::PrintLogs(Tlogs{"[" + ClassName() + ".doDelete]", std::string(e.what())},
                               ServerConfig().ShowLogs);
      d::sendJson(res, 400, TReturnDefault::getReturn(false, e.what(), d::kFalhaExcluir));
    }
  }

  // ---- operations shared with other controllers

  // Validates and saves one model inside the caller's transaction; the key
  // the database returns is written into AModel. A failing statement or
  // hook becomes an error entry; the checks' own errors propagate.
  TReturnError save(web::Request& req, TModel& AModel, const IConnectionPtr& AConnection) {
    return saveWith(req, AModel, AConnection);
  }
  TReturnError save(RequestRef req, TModel& AModel, const IConnectionPtr& AConnection) {
    return saveWith(req, AModel, AConnection);
  }

  // Deletes the rows the request's filters name, in a transaction of its own
  // when AControlaTransacao is set. Errors are raised again with their message.
  TReturnError DeleteRegister(RequestRef req, TModel* AModel, IConnectionPtr AConnection, bool AControlaTransacao) {
    TReturnError result = TReturnError::New();
    std::unique_ptr<TModel> owned;
    DAOPtr dao;
    try {
      if (!AConnection) AConnection = connectionForFilters(req);
      if (AControlaTransacao) AConnection->Starttransaction();
      result = req.live() ? ValidateDelete(*req.live()) : ValidateDelete(req);
      if (result.status) {
        if (!AModel) {
          owned = std::make_unique<TModel>();
          AModel = owned.get();
        }
        dao = makeDAO(AModel, AConnection, req);
        if (req.live())
          BeforeDelete(*req.live(), AConnection);
        else
          BeforeDelete(req, AConnection);
        dao->doDelete();
        AfterDelete(req, *AModel, AConnection);
        if (AControlaTransacao) base_controller_detail::commitOrThrow(*AConnection);
      } else if (AControlaTransacao) {
        base_controller_detail::rollBack(AConnection);
      }
    } catch (const std::exception& e) {
      result.status = false;
      result.Ferror = e.what();
      if (AControlaTransacao) base_controller_detail::rollBack(AConnection);
      throw std::runtime_error(e.what());
    }
    return result;
  }

  // The connection of the request's caller; the system user without a request.
  static IConnectionPtr makeConnection(RequestRef req) { return TLibFunctionsDatabase::newConnection(req); }
  // The same for work on the request's filters, once the column types they
  // need are there: the wait for them holds no connection.
  static IConnectionPtr connectionForFilters(RequestRef req) {
    if (!req.empty()) {
      const TQueryFilter q = base_dao_detail::queryOf(req);
      if (TLibFunctionsDatabase::FilterNeedsFieldTypes(TModel::classInfo(), &q)) TVars::RequireFieldTypes();
    }
    return makeConnection(req);
  }
  static DAOPtr makeDAO(TModel* AModel, const IConnectionPtr& AConnection, RequestRef Areq) {
    return newDAO(AModel, AConnection, Areq);
  }
  static DAOPtr newDAO(TModel* AModel, const IConnectionPtr& AConnection, RequestRef Areq) {
    auto dao = std::make_unique<TDAO>();
    dao->setObjectcs(AModel, AConnection, Areq);
    return dao;
  }

 private:
  template <class Req>
  TReturnError saveWith(Req& req, TModel& AModel, const IConnectionPtr& AConnection) {
    TReturnError result = TLibRtti::FitTextsToDatabase(AModel);
    if (result.status) result = TLibRtti::ValidateRequired(AModel);
    if (result.status) result = ValidateSave(req, AModel, AConnection);
    if (!result.status) return result;
    try {
      DAOPtr dao = makeDAO(&AModel, AConnection, RequestRef(req));
      BeforeSave(req, AModel, AConnection);
      const std::vector<TFieldRef> kept = TLibRtti::KeptFields(AModel);
      dao->doSave();
      // A kept secret may be one the row never had (the save inserted it).
      result = TLibRtti::ValidateRequiredKept(AModel, kept);
      if (!result.status) return result;
      AfterSave(req, AModel, AConnection);
    } catch (const std::exception& e) {
      result.status = false;
      result.add(&AModel, "", e.what());
    }
    return result;
  }

  // The "modelArray" batch: every item or none.
  void saveBatch(web::Request& req, web::Response& res, const Json& items, const IConnectionPtr& conn,
                 const std::string& tag) {
    namespace d = base_controller_detail;
    TArrayList saved;
    TReturnError result = TReturnError::New();
    result.status = false;  // an empty batch saves nothing and fails
    int converted = 0;
    TModel* last = nullptr;
    conn->Starttransaction();
    try {
      for (const Json& item : items) {
        result = TLibRtti::ValidateBodyValues(TModel::classInfo(), item);
        if (!result.status) {
          ++converted;  // the item's position in the answer
          break;
        }
        std::unique_ptr<TModel> model = TLibRtti::CreateFromJson<TModel>(item);
        ++converted;
        last = model.get();
        saved.FModelArray.push_back(std::move(model));
        result = save(req, *last, conn);
        if (!result.status) break;
      }
    } catch (const std::exception& e) {
      onException(RequestRef(req), last, conn);
      d::rollBack(conn);
      TLibFunctions::PrintLogs(Tlogs{tag, d::maskSecrets(e.what(), last)}, true);
      d::sendJson(res, 400, TReturnDefault::getReturn(false, e.what(), d::itemText(converted)));
      return;
    }
    if (result.status) {
      d::commitOrThrow(*conn);
      d::sendJson(res, 200, TReturnDefault::getReturn(RequestRef(req), true, &saved));
      return;
    }
    onException(RequestRef(req), last, conn);
    d::rollBack(conn);
    const std::string errors = result.error();
    TLibFunctions::PrintLogs(Tlogs{tag, d::maskSecrets(errors, last)}, true);
    d::sendJson(res, 400, TReturnDefault::getReturn(false, errors, d::itemText(converted)));
  }
};

}  // namespace ov
