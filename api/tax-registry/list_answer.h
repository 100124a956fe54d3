#pragma once
// A list route's answer written as its rows are read, byte for byte the
// text the envelope of the whole list gives, while neither the rows nor
// their text are ever held whole (web::AnswerStream).
//
// TListAnswer writes the envelope's object form,
// {"status":true,"data":{"modelArray":[...],"paginacao":{...}}} or
// {"status":true,"data":{}} without rows (the NULL sentinel as null, secrets
// masked, the columns "[r0]", "[r1]"... ask for cut as each row goes).
// TArrayAnswer writes its array form, {"status":true,"data":[...],
// "paginacao":{...}}, from each row's JSON value; the columns asked for are
// none of its business, as they are none of the post-processor's for it.
#include <functional>
#include <string>
#include <vector>

#include "foundation/models/model_base.h"
#include "foundation/models/reflection.h"
#include "platform/core/json.h"
#include "platform/web/answer_stream.h"
#include "platform/web/request.h"
#include "platform/web/response.h"

namespace ov {

// What both forms share: the stream, and the hook of a large answer.
class TRowsAnswer {
 public:
  TRowsAnswer(const TRowsAnswer&) = delete;
  TRowsAnswer& operator=(const TRowsAnswer&) = delete;

  // Called once, as the answer becomes a large one and before any of it
  // goes to the client, so that what it throws still turns the whole answer
  // into another.
  void beforeLarge(std::function<void()> AHook) { beforeLarge_ = std::move(AHook); }

 protected:
  // A 200 JSON answer to `req`.
  TRowsAnswer(web::Request& req, web::Response& res);
  ~TRowsAnswer() = default;
  // After each row: the hook, once large, then the flush. Throws what
  // web::AnswerStream::flush throws, or the hook.
  void afterRow();

  web::Request& req_;
  web::AnswerStream stream_;
  std::string& out_;
  size_t rows_ = 0;

 private:
  std::function<void()> beforeLarge_;
};

class TListAnswer : public TRowsAnswer {
 public:
  TListAnswer(web::Request& req, web::Response& res);

  // The next row. Throws as TRowsAnswer::afterRow.
  void row(const TModelBase& AModel);
  // The rows are all in: the envelope's end, with the paging block of the
  // request's totals when it pages.
  void finish();

 private:
  void open();
  void projected(const TModelBase& AModel);
  void plan(const TModelBase& AModel);

  TLibRtti::TJsonText json_;
  // The columns asked for, each once, in their order (none: whole rows), and
  // the field each names, when every one is a plain name of a field.
  std::vector<std::string> columns_;
  std::vector<const TFieldRef*> fields_;
  bool planned_ = false;
  bool byTree_ = false;
};

class TArrayAnswer : public TRowsAnswer {
 public:
  TArrayAnswer(web::Request& req, web::Response& res) : TRowsAnswer(req, res) {}

  // The next row's value, its NULL sentinels turned into null here. Throws
  // as TRowsAnswer::afterRow.
  void row(Json ARow);
  // The rows are all in: the envelope's end, with the paging block of the
  // request's totals when it pages.
  void finish();

 private:
  void open();
};

}  // namespace ov
