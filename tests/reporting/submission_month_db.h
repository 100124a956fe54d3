/*
 * Base for tests that need a real Firebird database. Before each test body it points the server
 * configuration at the database, connects, puts the period in the request and installs a recording
 * progress sender, then calls the derived class's seed(). The text of each message sent from then
 * on lands in hints_, which a test can compare with kMarkingHints; order counts there, and the
 * cancellation hint stands twice on purpose of the comparison.
 */
#pragma once
// A fresh embedded database for one month of the submission (March 2025),
// a connection to it and the progress hints the machinery sends, kept in
// order. Tests fill the month in `seed()`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/database/connections.h"
#include "foundation/models/reflection.h"
#include "foundation/process/server_config.h"
#include "reporting/submission/esfinge_mensagens.h"
#include "tests/support/firebird_test_db.h"

namespace ov::test {

// The marking's hints, in the order its statements run.
inline const std::vector<std::string> kMarkingHints = {
    "Atualizando remessa contribuinte.",
    "Atualizando remessa imóveis.",
    "Atualizando remessa propriedades.",
    "Atualizando remessa lançamento de créditos.",
    "Atualizando remessa lançamento de créditos contribuição de melhoria.",
    "Atualizando remessa lançamento de créditos IPTU.",
    "Atualizando remessa lançamento de créditos ITBI.",
    "Atualizando remessa lançamento de créditos ISS.",
    "Atualizando remessa lançamento de créditos Alvará.",
    "Atualizando remessa lançamento de créditos Outros.",
    "Atualizando remessa lançamento de créditos Divida ativa.",
    "Atualizando remessa de baixa cancelamento.",
    "Atualizando remessa de baixa descontos.",
    "Atualizando remessa de cancelamento.",
    "Atualizando remessa de cancelamento.",
    "Atualizando remessa de diário de arrecadação.",
    "Atualizando remessa de diário de arrecadação Acordo de dividas.",
    "Atualizando remessa de diário de arrecadação Acordo de debito.",
};

class SubmissionMonthDb : public ::testing::Test {
 protected:
  void SetUp() override {
    // Location and version are set before newConnection(), which is given no database of its own.
    ServerConfig().DatabaseLocation = freshEmbeddedDatabase();
    ServerConfig().FirebirdVersion = 3;
    conn_ = TLibFunctionsDatabase::newConnection();
    req_.Fparams["ano"] = "2025";
    req_.Fparams["mes"] = "03";
    previous_ = submission::setProgressSender([this](const std::string& m, const TRequestContent&, bool) {
      hints_.push_back(Json::parse(m)["message"].get<std::string>());
    });
    // Runs last, so seed() can already use conn_, sql() and req_. Hints sent while seeding are
    // recorded too.
    seed();
  }
  // The sender captures this fixture, so it must not stay installed after the test.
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
