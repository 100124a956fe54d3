#pragma once
// A Firebird server of one test's own (scripts/firebird-server), for tests
// that stop, continue or kill the server process: never the shared one that
// other tests use at the same time.
#include <sys/types.h>

#include <string>

#include "tests/support/firebird_test_db.h"

namespace ov::test {

class PrivateFirebirdServer {
 public:
  PrivateFirebirdServer() = default;
  // Continues it when it is stopped, then stops it and removes its folder.
  ~PrivateFirebirdServer();
  PrivateFirebirdServer(const PrivateFirebirdServer&) = delete;
  PrivateFirebirdServer& operator=(const PrivateFirebirdServer&) = delete;

  // Starts the server; throws when it does not come up.
  void start();

  void freeze();    // SIGSTOP: the server answers nothing, connections stay open
  void resume();    // SIGCONT
  void kill();      // SIGKILL: connections die
  // SIGTERM, as a restart for maintenance does (SIGKILL after 3 s): the
  // server shuts its connections down and stops listening.
  void stop();
  // Starts it again in its root, on its port, with its databases and users.
  void startAgain();

  TestServer server;
  pid_t pid = -1;

 private:
  std::string dir_;
  bool frozen_ = false;
};

}  // namespace ov::test
