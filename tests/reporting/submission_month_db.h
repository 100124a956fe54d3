#pragma once
// A fresh embedded database for one month of the submission (March 2025),
// a connection to it and the progress hints the machinery sends, kept in
// order. Tests fill the month in `seed()`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/lib_functions_database.h"
#include "foundation/lib_rtti.h"
#include "foundation/server_config.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "tests/support/firebird_test_db.h"

namespace ov::test {

class SubmissionMonthDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerConfig().DatabaseLocation = freshEmbeddedDatabase();
    ServerConfig().FirebirdVersion = 3;
    conn_ = TLibFunctionsDatabase::newConnection();
    req_.Fparams["ano"] = "2025";
    req_.Fparams["mes"] = "03";
    previous_ = submission::setProgressSender([this](const std::string& m, const TRequestContent&, bool) {
      hints_.push_back(Json::parse(m)["message"].get<std::string>());
    });
    seed();
  }
  void TearDown() override { submission::setProgressSender(previous_); }

  virtual void seed() = 0;

  void sql(const std::string& text) { conn_->ExecuteSql(text); }
  static std::string n(int v) { return std::to_string(v); }

  IConnectionPtr conn_;
  TRequestContent req_;
  std::vector<std::string> hints_;
  submission::TProgressSender previous_;
};

}  // namespace ov::test
