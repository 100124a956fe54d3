#pragma once
// Data access of one table-mapped model: the paged listing filtered by the
// request's query, the save (UPDATE OR INSERT, or a plain INSERT whose key
// the database supplies) with the returned key copied back, and the delete
// of the rows the request's filters name. The SQL comes from the model; this
// class wraps, runs and reads it back. One object serves one request and
// runs every statement on the connection it was bound to; transactions are
// the caller's business.
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/database/database.h"
#include "foundation/logging/redact.h"
#include "foundation/models/filter_language.h"
#include "foundation/models/model_base.h"
#include "foundation/models/model_list.h"
#include "foundation/models/paging.h"
#include "foundation/models/row_filling.h"
#include "foundation/requests/request_ref.h"
#include "platform/db/marked_sql.h"

namespace ov {

namespace base_dao_detail {

// " SELECT <paging header> TMP.* FROM (<sql>) TMP ".
std::string wrapForPaging(const RequestRef& req, const std::string& sql);
// Writes the request's totals after a paged listing: from the column
// QTD_REGISTROS when the statement counted, else from the page when it is
// the last one, else by the count statement of the unwrapped selection
// (its FROM and WHERE). Run it in the page's snapshot (TReadSnapshot).
void recordTotals(const RequestRef& req, const TMemTable& rows, IConnection& conn, const std::string& unwrappedSql);
// The same from what the page's reading saw: the first row's QTD_REGISTROS
// (nullptr when the statement did not count), the rows, whether the fetch
// limit cut them.
void recordTotals(const RequestRef& req, const Value* counted, int64_t rows, bool truncated, IConnection& conn,
                  const std::string& unwrappedSql);
// Rows a list's reading hands over at a time.
inline constexpr size_t kListBatchRows = 256;
// The same for a list whose batches statements complete: each batch is
// held, with what those statements add, while they run (and while a large
// list waits for its turn), so many such lists at once hold little beside
// their answers.
inline constexpr size_t kCompletedBatchRows = 16;
// The rows of `sql` handed to AReader ABatchRows at a time as ReadRows hands
// them, at most as many as a data set reads (truncated past them), but read
// on a cursor of their own (IConnection::OpenCursor), each fetch a call of
// its own: AReader may run statements on the connection between fetches,
// which it may not inside ReadRows. The cursor is closed on return.
db::RowsRead readRowsOnCursor(IConnection& conn, const std::string& sql, size_t ABatchRows,
                              const IConnection::TRowsReader& AReader);
// The query dictionary of the bound request, when there is one.
TQueryFilter queryOf(const RequestRef& req);

}  // namespace base_dao_detail

// A listing read on a cursor, a batch at a time, in its order
// (TBaseDAO::doOpenList). Keeps its connection while it reads.
template <class TModel, class TArrayList>
class TListCursor {
 public:
  TListCursor(IDataCursorPtr ACursor, int64_t ATotal) : cursor_(std::move(ACursor)), total_(ATotal) {}

  // The next rows as models, at most AMaxRows; nullptr once none is left.
  std::unique_ptr<TArrayList> next(size_t AMaxRows) {
    TMemTable rows;
    if (!cursor_ || !cursor_->Fetch(rows, AMaxRows)) {
      cursor_.reset();  // its transaction goes now, not with the caller
      return nullptr;
    }
    if (const Value* counted = total_ < 0 ? rows.FindField("QTD_REGISTROS") : nullptr)
      total_ = counted->isNull() ? 0 : counted->asInt64();
    std::vector<std::unique_ptr<TModel>> models;
    TDAOFunctions::FillArray(models, rows);
    auto list = std::make_unique<TArrayList>();
    list->setModelArray(std::move(models));
    return list;
  }
  // Rows of the whole listing, when it was opened counting: known before
  // the first batch on Firebird 2, with it on later versions; -1 otherwise.
  int64_t total() const { return total_; }

 private:
  IDataCursorPtr cursor_;
  int64_t total_;
};

template <class TModel, class TArrayList>
class TBaseDAO {
 public:
  using ModelType = TModel;
  using ListType = TArrayList;
  using ListPtr = std::unique_ptr<TArrayList>;

  TBaseDAO() = default;
  virtual ~TBaseDAO() = default;  // an owned model goes with the object
  TBaseDAO(const TBaseDAO&) = delete;
  TBaseDAO& operator=(const TBaseDAO&) = delete;

  // Binds a model (nullptr: a new one, owned by this object), then the
  // connection and the request.
  void setObjectcs(TModel* AModel, IConnectionPtr Aconnection, RequestRef Areq) {
    if (AModel) {
      FOwnedModel.reset();
      Fmodel = AModel;
    } else {
      FOwnedModel = std::make_unique<TModel>();
      Fmodel = FOwnedModel.get();
    }
    setObjectcs(std::move(Aconnection), Areq);
  }
  // Binds the connection and the request (a live one or a copy; nothing
  // binds no request). The model takes the request's query as its filter
  // and the request as the key of its paging state.
  void setObjectcs(IConnectionPtr Aconnection, RequestRef Areq) {
    Fconnection = std::move(Aconnection);
    FHorseRequest = Areq.live();
    FRequestContent = Areq.copy();
    if (!Fmodel) return;
    if (!Areq.empty()) Fmodel->SetQueryFilter(base_dao_detail::queryOf(Areq));
    Fmodel->SetHashCode(getHashCode());
  }

  // The key of the request's paging state: the copy when bound to one, else
  // the live request.
  RequestRef getHashCode() const {
    if (FRequestContent) return RequestRef(FRequestContent);
    return RequestRef(FHorseRequest);
  }
  TBaseDAO& This() { return *this; }
  TModel* getModel() const { return Fmodel; }
  const IConnectionPtr& connection() const { return Fconnection; }

  virtual std::string doGetSelectList() { return Fmodel->getSelect(""); }
  std::string doGetSelectSave() { return Fmodel->getDDLSave("", ""); }
  // The delete for the request's filters (no ORDER BY part, so a query whose
  // only key is "orderBy" names no row and is refused by the model).
  std::string doGetSelectDelete() {
    const RequestRef req = getHashCode();
    const TQueryFilter q = base_dao_detail::queryOf(req);
    const std::string where =
        TLibFunctionsDatabase::getFilter(Fmodel->modelInfo(), req.empty() ? nullptr : &q, false);
    return Fmodel->getDDLDelete(where);
  }

  // The paged listing, completed (completeRows); nullptr when no row matches.
  virtual ListPtr doList() {
    ListPtr list = doExecuteList(true);
    if (list) completeRows(*list);
    return list;
  }
  // The same listing handed to AWrite a batch of completed models at a
  // time, as its rows are read, so that it is never held whole (the list
  // route writes its answer from them); paged as doList pages, the totals
  // recorded once the rows are read. False when no row matched.
  bool doListRows(const std::function<void(TArrayList&)>& AWrite) {
    std::string select, sql;
    {
      db::MarkValues marking;
      select = doGetSelectList();
      sql = base_dao_detail::wrapForPaging(getHashCode(), select);
    }
    // The page and its count read one snapshot: the totals are those of the rows listed.
    std::optional<TReadSnapshot> snapshot;
    if (getPaginate(getHashCode()).Fpaginate) snapshot.emplace(*Fconnection);
    std::optional<Value> counted;
    const auto batch = [&](const db::ResultTable& ABatch) {
      if (!counted && !ABatch.empty())
        if (const int at = ABatch.findColumn("QTD_REGISTROS"); at >= 0) counted = ABatch.at(0, static_cast<size_t>(at));
      TRowsView rows(ABatch);
      std::vector<std::unique_ptr<TModel>> models;
      TDAOFunctions::FillArray(models, rows);
      TArrayList list;
      list.setModelArray(std::move(models));
      completeRows(list);
      AWrite(list);
    };
    const db::RowsRead read = completesWithStatements()
                                  ? base_dao_detail::readRowsOnCursor(*Fconnection, sql,
                                                                      base_dao_detail::kCompletedBatchRows, batch)
                                  : Fconnection->ReadRows(sql, base_dao_detail::kListBatchRows, batch);
    if (read.rows == 0) return false;
    base_dao_detail::recordTotals(getHashCode(), counted ? &*counted : nullptr, static_cast<int64_t>(read.rows),
                                  read.truncated, *Fconnection, select);
    return true;
  }
  // Completes listed models as they are read, a batch at a time (what the
  // rows alone do not hold: nested records, parsed documents).
  virtual void completeRows(TArrayList& ARows) {}
  // completeRows runs statements on the connection: the list is then read
  // on a cursor of its own (base_dao_detail::readRowsOnCursor).
  virtual bool completesWithStatements() const { return false; }
  // The listing, paged only when AForceCTR is set.
  ListPtr doSimpleList(bool AForceCTR) { return doExecuteList(AForceCTR); }
  // The listing, unpaged, on a cursor of its own (IConnection::OpenCursor):
  // a caller that sends a large selection in parts holds one batch at a
  // time, and the selection runs once however many parts it makes. With
  // ACount the rows of the whole listing are counted too: on Firebird 3 and
  // later by the statement itself (a window count over the rows it reads
  // anyway, so the count is that of the rows the cursor gives), before it
  // on Firebird 2.
  std::unique_ptr<TListCursor<TModel, TArrayList>> doOpenList(bool ACount) {
    std::string select;
    {
      db::MarkValues marking;
      select = doGetSelectList();
    }
    int64_t total = -1;
    std::string sql = select;
    if (ACount && TLibFunctionsDatabase::FirebirdVersion() > 2) {
      sql = " SELECT COUNT(*) OVER() QTD_REGISTROS, TMP.* FROM (" + select + ") TMP ";
    } else if (ACount) {
      TConnectionCounter counter(*Fconnection);
      total = counter.countQuery(TLibFunctionsDatabase::getpaginateCountSql(select));
    }
    return std::make_unique<TListCursor<TModel, TArrayList>>(Fconnection->OpenCursor(sql), total);
  }

  // Runs the save and copies the returned key columns into the model.
  // Failures carry the statement: "<message>, <statement>".
  virtual TModel* doSave() {
    std::string sql;
    try {
      {
        db::MarkValues marking;  // values bound when the statement is kept
        sql = doGetSelectSave();
      }
      auto ds = Fconnection->GetDataSet(sql, true);
      TMemTable& rows = ds->DataSet();
      if (!rows.IsEmpty()) TDAOFunctions::FillRecord(*Fmodel, rows);
      return Fmodel;
    } catch (const std::exception& e) {
      std::string message = e.what();
      message += ", ";
      message += quoteSql(sql, message.size());
      throw std::runtime_error(message);
    }
  }

  // True when at least one row went.
  virtual bool doDelete() {
    try {
      std::string sql;
      {
        db::MarkValues marking;
        sql = doGetSelectDelete();
      }
      return Fconnection->ExecuteSql(sql) > 0;
    } catch (const std::exception& e) {
      throw std::runtime_error(e.what());
    }
  }

 protected:
  ListPtr doExecuteList(bool APaginate) {
    std::string select, sql;
    {
      db::MarkValues marking;
      select = doGetSelectList();
      sql = APaginate ? base_dao_detail::wrapForPaging(getHashCode(), select) : select;
    }
    IDataSetPtr ds;
    {
      // The page and its count read one snapshot: the totals are those of the rows listed.
      std::optional<TReadSnapshot> snapshot;
      if (APaginate && getPaginate(getHashCode()).Fpaginate) snapshot.emplace(*Fconnection);
      ds = Fconnection->GetDataSet(sql, true);
      if (ds->DataSet().IsEmpty()) return nullptr;
      if (APaginate) base_dao_detail::recordTotals(getHashCode(), ds->DataSet(), *Fconnection, select);
    }
    TMemTable& rows = ds->DataSet();
    rows.First();
    std::vector<std::unique_ptr<TModel>> models;
    TDAOFunctions::FillArray(models, rows);
    auto list = std::make_unique<TArrayList>();
    list->setModelArray(std::move(models));
    return list;
  }

  IConnectionPtr Fconnection;
  web::Request* FHorseRequest = nullptr;
  TRequestContent* FRequestContent = nullptr;
  TModel* Fmodel = nullptr;

 private:
  std::unique_ptr<TModel> FOwnedModel;  // set when the object made its own model
};

}  // namespace ov
