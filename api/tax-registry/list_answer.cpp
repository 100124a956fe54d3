/*
 * Builds a list answer as text piece by piece: the first row writes the envelope's opening, each
 * later row a comma, and finish() the closing. The row counter therefore decides both punctuation
 * and the form of an empty answer. After each row the text is offered to the stream for flushing,
 * so what was written earlier may be gone and cannot be corrected. Rows come first, then one
 * finish().
 */
#include "api/tax-registry/list_answer.h"

#include <algorithm>
#include <utility>

#include "foundation/answers/return_envelope.h"
#include "foundation/models/page_request.h"
#include "foundation/text/null_marker.h"
#include "server/request_log.h"

namespace ov {

namespace {

// A paging total as the envelope writes it: a text, or null for the NULL
// sentinel.
void pagingText(std::string& out, int32_t value) {
  // Totals go out as quoted text: 25 becomes "25" with its quotes, while the sentinel becomes a
  // bare null.
  const std::string text = std::to_string(value);
  if (NullSentinel::IsSentinelText(text)) {
    out += "null";
    return;
  }
  out += '"';
  out += text;
  out += '"';
}

// A dot or an opening bracket makes a column a path into the row, which cannot be matched against
// a single field name.
bool isPlainName(const std::string& column) { return column.find_first_of(".[") == std::string::npos; }

}  // namespace

TRowsAnswer::TRowsAnswer(web::Request& req, web::Response& res) : req_(req), stream_(req, res), out_(stream_.text()) {
  res.status = 200;
  res.headers.set("Content-Type", "application/json; charset=UTF-8");
}

void TRowsAnswer::afterRow() {
  // Counted after the row is written, because row() takes 0 to mean that the envelope is still
  // unopened.
  ++rows_;
  // Past this many bytes a list is a large one (web::AnswerStream::kStreamAfter).
  if (beforeLarge_ && stream_.bytes() >= web::AnswerStream::kStreamAfter) std::exchange(beforeLarge_, nullptr)();
  stream_.flush();
}

// ---------------------------------------------------------------- object form

TListAnswer::TListAnswer(web::Request& req, web::Response& res) : TRowsAnswer(req, res), json_(out_) {
  // A column asked twice is cut once, where it was first asked.
  for (std::string& column : ResponseProjection::RequestedColumns(req))
    if (std::find(columns_.begin(), columns_.end(), column) == columns_.end()) columns_.push_back(std::move(column));
  if (!columns_.empty()) ResponseProjection::MarkProjected(req);
}

void TListAnswer::open() {
  out_ += "{\"status\":true";
  // The projection moves "data" behind the other members.
  if (!columns_.empty()) out_ += TReturnDefault::UpdateVersionMember();
  out_ += ",\"data\":{\"modelArray\":[";
}

void TListAnswer::row(const TModelBase& AModel) {
  if (rows_ == 0)
    open();
  else
    out_.push_back(',');
  if (columns_.empty())
    json_.object(AModel);
  else
    projected(AModel);
  afterRow();
}

// Runs on the first row only and keeps its field references for the later ones, so all rows of one
// answer must be of the same model type.
void TListAnswer::plan(const TModelBase& AModel) {
  planned_ = true;
  const TModelInfo& info = AModel.modelInfo();
  // Paths, and names that two fields share, read the row's tree as the
  // projection of a whole answer does.
  byTree_ = !info.distinctJsonNames || !std::all_of(columns_.begin(), columns_.end(), isPlainName);
  if (byTree_) return;
  for (const std::string& column : columns_) {
    const TFieldRef* found = nullptr;
    for (const TFieldRef& ref : info.fields)
      if (!ref.field->notMarshalled && ref.field->jsonName == column) found = &ref;
    // Kept even when null, so that fields_ and columns_ stay in step by index.
    fields_.push_back(found);
  }
}

void TListAnswer::projected(const TModelBase& AModel) {
  if (!planned_) plan(AModel);
  if (byTree_) {
    const Json cut = ResponseProjection::ProjectRow(TLibRtti::castObjectToJson(AModel, true), columns_);
    out_ += cut.dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out_.push_back('{');
  bool first = true;
  for (size_t i = 0; i < columns_.size(); ++i) {
    // An unknown column is left out. The comma depends on what was written, not on the index:
    // asking for "x" and "a" with no field "x" gives an object that starts at "a".
    if (!fields_[i]) continue;
    if (!first) out_.push_back(',');
    first = false;
    json_.text(columns_[i]);
    out_.push_back(':');
    json_.field(AModel, *fields_[i]);
  }
  out_.push_back('}');
}

void TListAnswer::finish() {
  if (rows_ == 0) {
    out_ += "{\"status\":true,\"data\":{}";
    out_ += TReturnDefault::UpdateVersionMember();
    out_ += '}';
    stream_.finish();
    return;
  }
  out_ += ']';
  if (const TWqpaginate p = getPaginate(RequestRef(req_)); p.Fpaginate) {
    out_ += ",\"paginacao\":{\"total\":";
    pagingText(out_, p.Ftotal);
    out_ += ",\"page\":";
    pagingText(out_, p.Fpage);
    out_ += ",\"totalReg\":";
    pagingText(out_, p.FtotalReg);
    out_ += '}';
  }
  out_ += '}';
  // With columns asked for, open() has already written this member; this keeps it to one
  // occurrence.
  if (columns_.empty()) out_ += TReturnDefault::UpdateVersionMember();
  out_ += '}';
  stream_.finish();
}

// ---------------------------------------------------------------- array form

void TArrayAnswer::open() { out_ += "{\"status\":true,\"data\":["; }

void TArrayAnswer::row(Json ARow) {
  if (rows_ == 0)
    open();
  else
    out_.push_back(',');
  TReturnDefault::sentinelToNull(ARow);
  out_ += dumpText(ARow);
  afterRow();
}

void TArrayAnswer::finish() {
  // An empty array answer still gets its "data":[] and paging, unlike the object form.
  if (rows_ == 0) open();
  out_ += ']';
  if (const Json paging = TReturnDefault::ArrayFormPaging(RequestRef(req_)); !paging.is_null()) {
    out_ += ",\"paginacao\":";
    out_ += dumpText(paging);
  }
  out_ += TReturnDefault::UpdateVersionMember();
  out_ += '}';
  stream_.finish();
}

}  // namespace ov
