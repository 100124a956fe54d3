#include "platform/web/answer_budget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace ov::web;

namespace {

// Answers in one budget, each told when it must give way.
struct Answers {
  explicit Answers(size_t limit) : budget(std::make_shared<AnswerBudget>(limit)) {}
  AnswerCharge& add(const std::string& name, bool started) {
    charges.push_back(std::make_unique<AnswerCharge>(budget, name, [this, name] { toldToGiveWay.push_back(name); }));
    if (started) charges.back()->markStarted();
    return *charges.back();
  }
  std::shared_ptr<AnswerBudget> budget;
  std::vector<std::unique_ptr<AnswerCharge>> charges;
  std::vector<std::string> toldToGiveWay;
};

}  // namespace

// Past the budget an answer makes room by cutting the one that holds more
// than it would, started or not; when none does, it gives way itself: cut
// once started, refused before. Alone, an answer is never refused for its
// size.
TEST(AnswerBudget, TheAnswerHoldingMoreThanTheTakerWouldGivesWay) {
  const struct Case {
    const char* what;
    bool requesterStarted;
    size_t otherHolds;       // a started answer beside it (0: none)
    size_t requesterTakes;   // what the requester asks to hold
    bool granted;
    bool otherCut;
  } cases[] = {
      {"alone past the budget", true, 0, 50, true, false},
      {"within the budget", true, 40, 50, true, false},
      {"started, the other holds more", true, 90, 20, true, true},
      {"started, itself holds the most", true, 60, 70, false, false},
      {"not started, the other holds more", false, 90, 20, true, true},
      {"not started, itself would hold the most", false, 60, 70, false, false},
      {"not started, the other holds as much", false, 60, 60, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Answers a(100);
    AnswerCharge* other = nullptr;
    if (c.otherHolds > 0) {
      other = &a.add("other", true);
      ASSERT_TRUE(other->holdTotal(c.otherHolds));
    }
    AnswerCharge& requester = a.add("requester", c.requesterStarted);
    EXPECT_EQ(requester.holdTotal(c.requesterTakes), c.granted);
    EXPECT_EQ(requester.held(), c.granted ? c.requesterTakes : 0u);
    EXPECT_EQ(a.toldToGiveWay, c.otherCut ? std::vector<std::string>{"other"} : std::vector<std::string>{});
    if (other) {
      EXPECT_EQ(other->whyGaveWay().empty(), !c.otherCut);
      // One that gave way holds nothing and takes nothing more.
      EXPECT_EQ(other->held(), c.otherCut ? 0u : c.otherHolds);
      if (c.otherCut) EXPECT_FALSE(other->holdTotal(1));
    }
    // A started answer that went itself says why; a refused one did not give
    // way, it was only turned down.
    EXPECT_EQ(requester.whyGaveWay().empty(), c.granted || !c.requesterStarted);
    const size_t inUse = requester.held() + (other ? other->held() : 0);
    EXPECT_EQ(a.budget->inUse(), inUse);
  }
}

// Room is made from the largest holder down: an answer alone past the
// budget (its client reads nothing) goes first, then whoever holds more than
// the answer that needs room; the reason names the one that went.
TEST(AnswerBudget, RoomIsMadeFromTheLargestHolderDown) {
  Answers a(100);
  AnswerCharge& alone = a.add("GET /alone (10.0.0.1)", true);
  ASSERT_TRUE(alone.holdTotal(150));  // alone: past the budget
  AnswerCharge& small = a.add("GET /small (10.0.0.2)", true);
  AnswerCharge& middle = a.add("GET /middle (10.0.0.3)", true);
  EXPECT_TRUE(small.holdTotal(10));
  EXPECT_EQ(a.toldToGiveWay, std::vector<std::string>{"GET /alone (10.0.0.1)"});
  EXPECT_TRUE(middle.holdTotal(60));
  AnswerCharge& reader = a.add("GET /reader (10.0.0.4)", true);
  EXPECT_TRUE(reader.holdTotal(25));
  EXPECT_TRUE(reader.holdTotal(40));  // 10 + 60 + 40 > 100: the middle goes
  EXPECT_EQ(a.toldToGiveWay, (std::vector<std::string>{"GET /alone (10.0.0.1)", "GET /middle (10.0.0.3)"}));
  EXPECT_FALSE(reader.holdTotal(95));  // now it holds the most: it goes itself
  EXPECT_EQ(a.toldToGiveWay.size(), 2u) << "the one that goes itself is not told: it asked";
  EXPECT_EQ(small.held(), 10u);
  EXPECT_EQ(a.budget->inUse(), 10u);

  const std::string why = alone.whyGaveWay();
  EXPECT_NE(why.find("GET /alone (10.0.0.1)"), std::string::npos) << why;
  EXPECT_NE(why.find("não leu"), std::string::npos) << why;
  EXPECT_NE(why.find("AnswerBudgetMB"), std::string::npos) << why;
  EXPECT_EQ(why.find("Resposta interrompida"), std::string::npos) << "the terminal's line adds it once: " << why;
  EXPECT_NE(reader.whyGaveWay().find("GET /reader"), std::string::npos);
  // Giving back never fails, and what goes with an answer comes back.
  EXPECT_TRUE(small.holdTotal(3));
  a.charges.clear();
  EXPECT_EQ(a.budget->inUse(), 0u);
}
