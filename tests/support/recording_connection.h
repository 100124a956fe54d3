#pragma once
// A connection that records the statements it is given and runs none:
// ExecuteSql answers 0 rows, a data set raises. Optionally the statement at
// a given position fails, to see what a caller does on a failure.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/database/database.h"

namespace ov::test {

class RecordingConnection : public IConnection {
 public:
  std::vector<std::string> statements;
  int failAt = -1;  // position in `statements` whose ExecuteSql raises

  db::Attachment& connection() override { throw std::logic_error("no attachment in this test"); }
  void Open() override {}
  std::vector<std::string> NamesAlertEvent() const override { return {}; }
  void NamesAlertEvent(std::vector<std::string>) override {}
  TEventAlert onEventAlert() const override { return {}; }
  void onEventAlert(TEventAlert) override {}
  bool Starttransaction() override { return true; }
  bool CommitTransaction() override { return true; }
  bool RollBackTransaction() override { return true; }
  bool CommitIsolationTransaction() override { return true; }
  bool RollBackIsolationTransaction() override { return true; }
  bool StartIsolationtransaction() override { return true; }
  int32_t ExecuteSql(const std::string& aSql) override {
    statements.push_back(aSql);
    if (static_cast<int>(statements.size()) - 1 == failAt) throw std::runtime_error("statement failed");
    return 0;
  }
  int32_t ExecuteSql(const std::string& aSql, const std::vector<Value>&) override { return ExecuteSql(aSql); }
  IDataSetPtr GetDataSet(const std::string& aSql, bool) override {
    statements.push_back(aSql);
    throw std::runtime_error("recorded");
  }
  std::map<std::string, Value> GetValueFromSql(const std::string& aSql) override {
    statements.push_back(aSql);
    return {};
  }
};

}  // namespace ov::test
