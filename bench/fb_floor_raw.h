#pragma once
// The raw floor's statement (bench/fb_floor, and the benchmarks that time
// their own listings beside it): one attachment that stays open, a read
// committed read-only transaction, the statement prepared once, then each
// run opens it, fetches every row and closes it, straight through the
// Firebird OO API. Errors end the program (these are benchmark programs).
#include <ibase.h>

#include <firebird/Interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/db/marked_sql.h"

namespace ov::bench {

class RawFloor {
 public:
  // AKeyParameter: the text holds one "?" taken as an INTEGER (setKey).
  RawFloor(const std::string& ADatabase, const std::string& AUser, const std::string& APassword,
           const std::string& ASql, bool AKeyParameter = false)
      : master_(Firebird::fb_get_master_interface()), status_(master_->getStatus()), st_(status_) {
    dpb_ = master_->getUtilInterface()->getXpbBuilder(&st_, Firebird::IXpbBuilder::DPB, nullptr, 0);
    dpb_->insertString(&st_, isc_dpb_user_name, AUser.c_str());
    if (!APassword.empty()) dpb_->insertString(&st_, isc_dpb_password, APassword.c_str());
    dpb_->insertString(&st_, isc_dpb_lc_ctype, "ISO8859_1");
    att_ = master_->getDispatcher()->attachDatabase(&st_, ADatabase.c_str(), dpb_->getBufferLength(&st_),
                                                   dpb_->getBuffer(&st_));
    check("attach");
    static const unsigned char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                        isc_tpb_rec_version};
    tx_ = att_->startTransaction(&st_, sizeof tpb, tpb);
    check("transaction");
    // Marks the SQL builders leave for the layer's bound values are dropped.
    const std::string sql = db::stripMarks(ASql);
    stmt_ = att_->prepare(&st_, tx_, 0, sql.c_str(), SQL_DIALECT_V6, Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    check("prepare");
    out_ = stmt_->getOutputMetadata(&st_);
    buf_.resize(out_->getMessageLength(&st_));
    if (AKeyParameter) {
      Firebird::IMessageMetadata* orig = stmt_->getInputMetadata(&st_);
      Firebird::IMetadataBuilder* b = orig->getBuilder(&st_);
      b->setType(&st_, 0, SQL_LONG);
      b->setLength(&st_, 0, sizeof(int32_t));
      b->setScale(&st_, 0, 0);
      in_ = b->getMetadata(&st_);
      check("parameter");
      b->release();
      orig->release();
      inBuf_.assign(in_->getMessageLength(&st_), 0);
    }
  }

  RawFloor(const RawFloor&) = delete;
  RawFloor& operator=(const RawFloor&) = delete;

  ~RawFloor() {
    if (in_) in_->release();
    out_->release();
    stmt_->free(&st_);
    tx_->commit(&st_);
    att_->detach(&st_);
    dpb_->dispose();
    status_->dispose();
  }

  void setKey(int32_t AKey) {
    if (in_) std::memcpy(inBuf_.data() + in_->getOffset(&st_, 0), &AKey, sizeof AKey);
  }

  // Opens the statement, fetches every row, closes it; the rows read.
  long run() {
    Firebird::IResultSet* rs = stmt_->openCursor(&st_, tx_, in_, in_ ? inBuf_.data() : nullptr, out_, 0);
    check("open");
    long rows = 0;
    while (rs->fetchNext(&st_, buf_.data()) == Firebird::IStatus::RESULT_OK) ++rows;
    check("fetch");
    rs->close(&st_);
    check("close");
    return rows;
  }

 private:
  void check(const char* AWhat) {
    if (st_.getState() & Firebird::IStatus::STATE_ERRORS) {
      char text[1024];
      master_->getUtilInterface()->formatStatus(text, sizeof text, &st_);
      std::fprintf(stderr, "%s: %s\n", AWhat, text);
      std::exit(1);
    }
  }

  Firebird::IMaster* master_;
  Firebird::IStatus* status_;
  Firebird::CheckStatusWrapper st_;
  Firebird::IXpbBuilder* dpb_ = nullptr;
  Firebird::IAttachment* att_ = nullptr;
  Firebird::ITransaction* tx_ = nullptr;
  Firebird::IStatement* stmt_ = nullptr;
  Firebird::IMessageMetadata* out_ = nullptr;
  Firebird::IMessageMetadata* in_ = nullptr;
  std::vector<unsigned char> buf_, inBuf_;
};

}  // namespace ov::bench
