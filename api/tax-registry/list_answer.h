#pragma once
// A list route's answer written as its rows are read: the envelope's object
// form, {"status":true,"data":{"modelArray":[...],"paginacao":{...}}} or
// {"status":true,"data":{}} without rows, byte for byte the text the
// envelope of the whole list gives (the NULL sentinel as null, secrets
// masked, the columns "[r0]", "[r1]"... ask for cut as each row goes), while
// neither the rows nor their text are ever held whole (web::AnswerStream).
#include <functional>
#include <string>
#include <vector>

#include "foundation/models/model_base.h"
#include "foundation/models/reflection.h"
#include "platform/web/answer_stream.h"
#include "platform/web/request.h"
#include "platform/web/response.h"

namespace ov {

class TListAnswer {
 public:
  // A 200 JSON answer to `req`.
  TListAnswer(web::Request& req, web::Response& res);
  TListAnswer(const TListAnswer&) = delete;
  TListAnswer& operator=(const TListAnswer&) = delete;

  // Called once, as the answer becomes a large one and before any of it
  // goes to the client, so that what it throws still turns the whole answer
  // into another.
  void beforeLarge(std::function<void()> AHook) { beforeLarge_ = std::move(AHook); }
  // The next row. Throws what web::AnswerStream::flush throws, or the
  // beforeLarge hook.
  void row(const TModelBase& AModel);
  // The rows are all in: the envelope's end, with the paging block of the
  // request's totals when it pages.
  void finish();

 private:
  // Past this many bytes a list is a large one (web::AnswerStream::kStreamAfter).
  bool large() const { return stream_.bytes() >= web::AnswerStream::kStreamAfter; }
  void open();
  void projected(const TModelBase& AModel);
  void plan(const TModelBase& AModel);

  web::Request& req_;
  web::AnswerStream stream_;
  std::string& out_;
  TLibRtti::TJsonText json_;
  // The columns asked for, each once, in their order (none: whole rows), and
  // the field each names, when every one is a plain name of a field.
  std::vector<std::string> columns_;
  std::vector<const TFieldRef*> fields_;
  std::function<void()> beforeLarge_;
  bool planned_ = false;
  bool byTree_ = false;
  size_t rows_ = 0;
};

}  // namespace ov
