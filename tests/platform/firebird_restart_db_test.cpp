// A database server stopped and started again for maintenance comes back on
// its own port, as its clients expect, even when that port does not come
// free at once (a process that still holds it for a moment, as a server
// killed in the middle of a write to a busy disk does).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/db/attachment.h"
#include "tests/support/firebird_test_db.h"
#include "tests/support/private_firebird.h"

namespace ov::db {
namespace {

using namespace std::chrono_literals;

// Listens on 127.0.0.1:APort, never accepting; -1 when the port cannot be had.
int listenOn(uint16_t APort) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // never the restart script's
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(APort);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 64) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

TEST(FirebirdRestart, ARestartWaitsForItsPortAndAnswersOnIt) {
  if (!test::testServer()) GTEST_SKIP() << test::kNoServerReason;
  test::PrivateFirebirdServer fb;
  fb.start();
  ConnectOptions o;
  o.database = test::freshServerDatabase(fb.server);
  o.user = "SYSDBA";
  o.password = fb.server.password;
  Attachment::open(o)->execute("CREATE TABLE KEPT (N INTEGER)");

  fb.stop();
  const int holder = listenOn(static_cast<uint16_t>(fb.server.port));
  ASSERT_GE(holder, 0) << "the stopped server still holds port " << fb.server.port;
  std::jthread letGo([holder] {
    std::this_thread::sleep_for(2500ms);
    ::close(holder);
  });
  fb.startAgain();

  auto a = Attachment::open(o);
  a->execute("INSERT INTO KEPT (N) VALUES (7)");
  EXPECT_EQ(a->query("SELECT N FROM KEPT").at(0, 0), Value(7));
}

}  // namespace
}  // namespace ov::db
