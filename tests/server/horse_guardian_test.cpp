/*
 * Checks the watchdog that starts a service found not running, on a clock that moves only when a
 * test advances it. Starting the guardian arms the timer for 5 s; a tick switches the timer off
 * and hands its check to runWork, and the end of the check arms the timer again with the longer
 * interval unless a stop came in between. The guardian is reached through static functions, so the
 * fixture installs its fakes before each test and takes them out afterwards. The last test leaves
 * the guardian aside and runs the real ThreadTimer with real waits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/logging/console_echo.h"
#include "foundation/logging/logs.h"
#include "platform/os/service_control.h"
#include "server/horse.h"
#include "server/horse_guardian.h"

using namespace ov;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

namespace {

const std::string kUpdate = "OMBRIAL_VORLA_UPDATE_30040";

struct GuardianTest : ::testing::Test {
  std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
  std::shared_ptr<FakeServiceControl> services = std::make_shared<FakeServiceControl>();
  // When true, checks are kept in held instead of run, so a test can act between the tick and the
  // end of its check.
  bool holdWork = false;
  std::vector<std::function<void()>> held;

  void SetUp() override {
    setServiceControl(services);
    THorseGuardian::Environment env;
    env.timer = timer;
    // By default the work runs inside the tick, so its results can be asserted as soon as advance
    // returns. The closure keeps a pointer to the fixture.
    env.runWork = [this](std::function<void()> work) {
      if (holdWork)
        held.push_back(std::move(work));
      else
        work();
    };
    env.startWaitMs = 0;
    THorseGuardian::setEnvironment(std::move(env));
    THorseGuardian::setWatchedServiceName(kUpdate);
    services->setState(kUpdate, service_state::kStopped);
  }
  void TearDown() override {
    // Replaces the environment whose runWork points at this fixture, before the fixture is
    // destroyed.
    THorseGuardian::setEnvironment({});
    setServiceControl(nullptr);
  }
  // Counts only the start calls for kUpdate; starts of another service name do not show up here.
  size_t starts() const {
    auto calls = services->calls();
    return std::count(calls.begin(), calls.end(), "start " + kUpdate);
  }
  // Calls the handler directly, past routing and the token check, so these tests need no token.
  static web::Response call(void (*route)(web::Request&, web::Response&)) {
    web::Request req;
    req.method = "GET";
    web::Response res;
    route(req, res);
    return res;
  }
};

}  // namespace

TEST_F(GuardianTest, FirstCheckAfterFiveSecondsThenEveryFiveHundred) {
  EXPECT_TRUE(THorseGuardian::isStopped());
  THorseGuardian::doStartGuardian();
  timer->advance(4999ms);
  EXPECT_EQ(starts(), 0u);
  timer->advance(1ms);
  EXPECT_EQ(starts(), 1u);
  EXPECT_EQ(TLibFunctions::GetLastLog(), "Service Started: " + kUpdate);
  EXPECT_TRUE(timer->enabled());
  EXPECT_EQ(timer->interval(), THorseGuardian::kLaterInterval);

  // Set to stopped again so that the second check has something to start, whatever state the first
  // start left behind.
  services->setState(kUpdate, service_state::kStopped);
  timer->advance(499999ms);
  EXPECT_EQ(starts(), 1u);
  timer->advance(1ms);
  EXPECT_EQ(starts(), 2u);
  // The later interval counts from the first check: 5000 + 500000 = 505000.
  EXPECT_EQ(timer->firedAt(), (std::vector<ms>{5000ms, 505000ms}));
}

TEST_F(GuardianTest, RunningServiceIsLeftAloneAndMissingOneIsTriedEachTick) {
  services->setState(kUpdate, service_state::kRunning);
  THorseGuardian::doStartGuardian();
  timer->advance(5000ms);
  EXPECT_TRUE(services->calls().empty());
  EXPECT_TRUE(timer->enabled());

  // A service that does not exist: the start is attempted on every tick.
  THorseGuardian::setWatchedServiceName("NO_SUCH_SERVICE");
  // From 5000 the clock goes to 1005000, which takes in the ticks at 505000 and 1005000, hence two
  // starts.
  timer->advance(1000000ms);
  auto calls = services->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "start NO_SUCH_SERVICE"), 2);
}

// A unit that does not exist, or a service manager that cannot be asked, is
// said once in plain words, not "Service Started" every tick; a service that
// is there again gets the usual line, and a second absence is said again.
struct Absence {
  // The state the fake reports, and a part of the message that state must produce.
  int state;
  const char* says;
};
class GuardianAbsence : public GuardianTest, public ::testing::WithParamInterface<Absence> {};

TEST_P(GuardianAbsence, IsReportedOnceUntilItChanges) {
  std::mutex m;
  std::vector<std::string> lines;
  // Cuts each line down to the part from the first "[" that follows a colon, so that lines can be
  // compared across ticks. If ":[" is absent, npos + 1 wraps to 0 and the line stays whole. Lines
  // from other sources are dropped.
  TLibFunctions::registerConsoleEcho([&](const std::string& line) {
    const std::string text = line.substr(line.find(":[") + 1);  // without the number and time
    std::lock_guard lock(m);
    if (text.rfind("[THorseGuardian", 0) == 0) lines.push_back(text);
  });
  services->setState(kUpdate, GetParam().state);
  THorseGuardian::doStartGuardian();
  // Four checks fall in this stretch: one at 5000 and three at the later interval. The next
  // advance adds one and the last adds two, which makes the seven starts expected below.
  timer->advance(5000ms + 3 * THorseGuardian::kLaterInterval);
  services->setState(kUpdate, service_state::kStopped);  // installed, not running
  timer->advance(THorseGuardian::kLaterInterval);
  services->setState(kUpdate, GetParam().state);
  timer->advance(2 * THorseGuardian::kLaterInterval);
  // Flushed before unregistering so that lines still on their way reach the callback. It refers to
  // locals of this test, so it must be gone before they are.
  TLibFunctions::flushConsoleEcho();
  TLibFunctions::unregisterConsoleEcho();

  EXPECT_EQ(starts(), 7u);  // the start is still tried on every tick
  // One line for the first absence, one for the start in between, one for the second absence; the
  // repeats within each absence add none.
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("[THorseGuardian.onGuardian:004] ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(GetParam().says), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(kUpdate), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "[THorseGuardian.onGuardian:001] Service Started: " + kUpdate + " Status: 1 ");
  EXPECT_EQ(lines[2], lines[0]);
}

INSTANTIATE_TEST_SUITE_P(
    States, GuardianAbsence,
    ::testing::Values(Absence{service_state::kMissing, "não está instalado neste computador: não será iniciado."},
                      Absence{service_state::kManagerUnavailable, "Gerenciador de serviços indisponível:"}));

TEST_F(GuardianTest, StopRouteStopsForGood) {
  THorseGuardian::doStartGuardian();
  timer->advance(5000ms);
  ASSERT_EQ(starts(), 1u);
  call(THorseGuardian::stopGuardian);
  services->setState(kUpdate, service_state::kStopped);
  // Long enough for twenty later intervals, with a stopped service waiting, so a timer still armed
  // would show up as more starts.
  timer->advance(10000000ms);
  EXPECT_EQ(starts(), 1u);
  EXPECT_TRUE(THorseGuardian::isStopped());
}

TEST_F(GuardianTest, StopDuringARunningCheckIsNotUndoneByIt) {
  holdWork = true;
  THorseGuardian::doStartGuardian();
  timer->advance(5000ms);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_FALSE(timer->enabled());  // off while the check works

  call(THorseGuardian::stopGuardian);
  held.front()();  // the check ends after the stop
  EXPECT_EQ(starts(), 1u);  // the check itself still did its work
  // A check normally arms the timer again when it ends. Here the stop came first and must win, or
  // the guardian would run on after being told to stop.
  EXPECT_FALSE(timer->enabled());
  EXPECT_TRUE(THorseGuardian::isStopped());
  timer->advance(10000000ms);
  EXPECT_EQ(timer->firedAt().size(), 1u);
}

TEST_F(GuardianTest, StartRouteRestartsWithTheShortInterval) {
  THorseGuardian::doStartGuardian();
  timer->advance(5000ms);    // first check; next one due at 505000
  timer->advance(100000ms);  // now 105000
  call(THorseGuardian::startGuardian);
  timer->advance(4999ms);
  EXPECT_EQ(timer->firedAt().size(), 1u);
  // The restart counts 5 s from the call at 105000, so the tick comes at 110000 instead of waiting
  // for 505000.
  timer->advance(1ms);
  EXPECT_EQ(timer->firedAt(), (std::vector<ms>{5000ms, 110000ms}));

  // Stop then start: the next check again comes after 5 s.
  call(THorseGuardian::stopGuardian);
  timer->advance(1000ms);  // now 111000
  call(THorseGuardian::startGuardian);
  timer->advance(5000ms);
  EXPECT_EQ(timer->firedAt().back(), 116000ms);
}

TEST_F(GuardianTest, RoutesAnswerTheirExactBodies) {
  auto started = call(THorseGuardian::startGuardian);
  EXPECT_EQ(started.status, 200);
  // Compared as raw text, so key order, spacing and spelling all count for clients that read the
  // body.
  EXPECT_EQ(started.body, R"({"status":true,"message":"Guardian started."})");
  EXPECT_EQ(started.contentType(), "application/json; charset=UTF-8");
  EXPECT_FALSE(THorseGuardian::isStopped());

  auto stopped = call(THorseGuardian::stopGuardian);
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, R"({"status":true,"message":"Guardian stoped."})");
  EXPECT_TRUE(THorseGuardian::isStopped());
}

TEST_F(GuardianTest, RoutesAreRegisteredStopFirst) {
  THorseGuardian::Registry();
  auto routes = Horse().routes();
  const auto stopAt = std::find(routes.begin(), routes.end(), "GET /stopGuardian");
  const auto startAt = std::find(routes.begin(), routes.end(), "GET /startGuardian");
  // Both must be found before the order is compared: a missing start route would give end(), and
  // the comparison would still pass.
  ASSERT_NE(stopAt, routes.end());
  ASSERT_NE(startAt, routes.end());
  EXPECT_LT(stopAt, startAt);
}

TEST(ThreadTimerTest, TicksOnItsOwnThreadAndATickMayStopIt) {
  ThreadTimer timer;
  std::mutex m;
  std::condition_variable cv;
  int ticks = 0;
  std::thread::id tickThread;
  timer.setInterval(10ms);
  timer.setOnTimer([&] {
    std::lock_guard lock(m);
    tickThread = std::this_thread::get_id();
    // Called on the timer's own thread while the tick is still running, so setEnabled must not
    // wait for the current tick to finish.
    if (++ticks == 3) timer.setEnabled(false);  // from inside the tick
    cv.notify_all();
  });
  timer.setEnabled(true);
  {
    // The lock lives only in this block. It has to be free during the sleep below, or an extra
    // tick would block on it and go uncounted.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return ticks >= 3; }));
    EXPECT_NE(tickThread, std::this_thread::get_id());
  }
  // Ten times the interval, so a timer that had not really stopped would push the count past 3.
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(m);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.enabled());
}
