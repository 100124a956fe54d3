// The identifier collection's schedule on a manual clock with scripted
// ports: no registry, no database, no real time.
#include "integrations/commercial-registry/jucems_collection.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov {
namespace {

// Waits move time at once; stopAt makes a wait that reaches past it stop.
class ManualClock : public CollectionClock {
 public:
  double now() override { return t; }
  // Returns true once the target is reached and false when the collection must end. A target
  // already past returns true without turning time back.
  bool waitUntil(double target) override {
    if (stopped_) return false;
    // The stop falls inside the wait: time halts at stopAt, not at the target, and every later
    // wait fails at once.
    if (target > stopAt) {
      t = stopAt;
      stopped_ = true;
      return false;
    }
    if (target > t) t = target;
    return true;
  }
  void stop() override { stopped_ = true; }
  bool stopped() const override { return stopped_; }

  double t = 1000;
  // Far beyond any time a test reaches, so nothing stops unless a test lowers it.
  double stopAt = 1e12;

 private:
  bool stopped_ = false;
};

struct Call {
  std::string what;
  double at;
};

class ScriptedPorts : public IJucemsCollectionPorts {
 public:
  explicit ScriptedPorts(ManualClock& clock) : clock_(clock) {}

  // The call is logged before the clock moves, so its time is the start of the fetch. When the
  // batches run out the status is still OK but the records stay null, and that is what ends the
  // cycle.
  std::unique_ptr<TRetornoRedesim> recuperaEstabelecimentos() override {
    calls.push_back({"fetch", clock_.t});
    auto answer = std::make_unique<TRetornoRedesim>();
    answer->Fstatus = "OK";
    if (!batches.empty()) {
      answer->FregistrosRedesim = std::make_unique<TregistrosRedesim>();
      for (const std::string& id : batches.front())
        answer->FregistrosRedesim->FregistroRedesim.emplace_back().Fidentificador = id;
      batches.pop_front();
    }
    clock_.t += fetchSeconds;
    return answer;
  }
  // Gives one identifier per entry, in order. The entry named blank yields an empty text, which
  // the confirmation must then leave out.
  std::vector<std::string> queue(const std::vector<TregistroRedesim>& entries) override {
    std::vector<std::string> ids;
    for (const TregistroRedesim& entry : entries) {
      calls.push_back({"queue " + entry.Fidentificador, clock_.t});
      ids.push_back(entry.Fidentificador == "blank" ? std::string() : entry.Fidentificador);
    }
    return ids;
  }
  // Logs the call and spends its time before failing, so a failed store costs as much of the
  // schedule as a good one.
  void store(const TRetornoRedesim&) override {
    calls.push_back({"store", clock_.t});
    clock_.t += storeSeconds;
    if (failStore) throw std::runtime_error("falhou");
  }
  // The brackets are added by this log; the list itself arrives as quoted identifiers separated by
  // commas.
  void confirm(const std::string& lista) override { calls.push_back({"confirm [" + lista + "]", clock_.t}); }
  void finish() override { calls.push_back({"finish", clock_.t}); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.what);
    return out;
  }
  std::vector<double> fetchTimes() const {
    std::vector<double> out;
    for (const auto& c : calls)
      if (c.what == "fetch") out.push_back(c.at);
    return out;
  }

  std::deque<std::vector<std::string>> batches;
  std::vector<Call> calls;
  double fetchSeconds = 2;
  double storeSeconds = 30;
  bool failStore = false;

 private:
  // Shared with the collection under test, so time spent in a port counts against its schedule.
  // The clock must outlive the ports.
  ManualClock& clock_;
};

TEST(JucemsCollection, BatchesFollowTheScheduleThenTheEndStepsRunOnce) {
  ManualClock clock;
  ScriptedPorts ports(clock);
  // Three batches need four fetches, since only an answer without records shows that nothing is
  // left.
  ports.batches = {{"a1", "blank", "a2"}, {"b1"}, {"c1"}};
  JucemsCollection(ports, clock).run();
  EXPECT_EQ(ports.names(),
            (std::vector<std::string>{"fetch", "queue a1", "queue blank", "queue a2", "store",
                                      "confirm [\"a1\",\"a2\"]", "fetch", "queue b1", "store", "confirm [\"b1\"]",
                                      "fetch", "queue c1", "store", "confirm [\"c1\"]", "fetch", "finish"}));
  const auto at = ports.fetchTimes();
  ASSERT_EQ(at.size(), 4u);
  for (size_t i = 1; i < at.size(); ++i) {
    // The interval counts from the moment the answer arrived, not from the end of storing. The
    // first fetch starts at 1000 and is answered at 1002, so the second falls between 1359 and
    // 1360, and the 30 seconds of storing do not push it back.
    const double judged = at[i - 1] + ports.fetchSeconds;
    EXPECT_GE(at[i] - judged, 357.0) << i;
    EXPECT_LE(at[i] - judged, 358.0) << i;
  }
}

TEST(JucemsCollection, StoringPast360SecondsIsFollowedAtOnceAndAFailedStoreIsStillConfirmed) {
  ManualClock clock;
  ScriptedPorts ports(clock);
  ports.batches = {{"a1"}, {"b1"}};
  // Longer than the whole interval: fetched at 1000, answered at 1002, stored by 1402. The next
  // fetch is already due and comes at 1403.
  ports.storeSeconds = 400;
  ports.failStore = true;
  JucemsCollection(ports, clock).run();
  EXPECT_EQ(ports.names(), (std::vector<std::string>{"fetch", "queue a1", "store", "confirm [\"a1\"]", "fetch",
                                                     "queue b1", "store", "confirm [\"b1\"]", "fetch", "finish"}));
  const auto at = ports.fetchTimes();
  // Only the one-second pause after the answer was stored and confirmed.
  EXPECT_DOUBLE_EQ(at[1] - (at[0] + ports.fetchSeconds + ports.storeSeconds), 1.0);
}

TEST(JucemsCollection, AStopDuringTheWaitEndsTheCycle) {
  ManualClock clock;
  ScriptedPorts ports(clock);
  ports.batches = {{"a1"}, {"b1"}};
  // The batch is stored by 1032, and the wait for the next fetch would run past 1100. The stop
  // must therefore prevent both the second fetch and the end steps, leaving b1 uncollected.
  clock.stopAt = clock.t + 100;
  JucemsCollection(ports, clock).run();
  EXPECT_EQ(ports.names(), (std::vector<std::string>{"fetch", "queue a1", "store", "confirm [\"a1\"]"}));
}

TEST(JucemsCollection, NothingToCollectRunsTheEndStepsOnly) {
  ManualClock clock;
  ScriptedPorts ports(clock);
  // With no batches scripted the first fetch already ends the cycle: nothing is queued, stored or
  // confirmed, yet the end steps still run.
  JucemsCollection(ports, clock).run();
  EXPECT_EQ(ports.names(), (std::vector<std::string>{"fetch", "finish"}));
}

}  // namespace
}  // namespace ov
