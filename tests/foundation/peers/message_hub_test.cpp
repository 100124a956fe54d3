// The message-hub client against a fake hub: registration, the JSON of each
// kind of message, repeated posts per message and the callback dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/peers/message_hub.h"
#include "foundation/process/settings.h"
#include "tests/support/contracts.h"
#include "tests/support/fake_peer.h"

using namespace ov;
using namespace ov::test;

namespace {

// Points the client at a fake hub through the environment, which is set before a test builds its
// client. Tests replace the hub's replies with hub.on() midway and then compare the recorded
// requests and the collected log lines.
class WqSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("OV_MESSAGEHUBADDRESS", hub.baseUrl().c_str(), 1);
    ::setenv("OV_MESSAGEHUBAUTH", "0123456789abcdef0123456789abcdef", 1);
  }
  void TearDown() override {
    ::unsetenv("OV_MESSAGEHUBADDRESS");
    ::unsetenv("OV_MESSAGEHUBAUTH");
  }

  // The log handler captures the fixture, so a client must not outlive its test. Entity 0 is
  // passed to get a client without an entity.
  std::unique_ptr<TWqSocket> client(int32_t entity = 321) {
    auto c = std::make_unique<TWqSocket>(4, 4, entity, "OMBRIAL_VORLA20040321HOST", 20040,
                                         "/api/v1/ombrial/wsReceive", -1);
    c->setOnLoginfo([this](const std::string& t) {
      // Repeated posts run outside the sender's thread and can log while the test reads the list.
      std::lock_guard lock(logMutex);
      logs.push_back(t);
    });
    return c;
  }

  // Requests in order of arrival as "METHOD /path", which lets a test compare the whole sequence
  // at once.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (auto& r : hub.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  FakePeer hub{contracts::messageHub()};
  std::mutex logMutex;
  std::vector<std::string> logs;
};

TEST_F(WqSocketTest, RegistersWithItsBodyAndCountsA400AsRegistered) {
  hub.on("POST /register", PeerReply{400, {}, R"({"error":"already"})"});
  auto c = client();
  c->registerSocket();
  ASSERT_EQ(hub.requestCount(), 1u);
  const auto r = hub.requests()[0];
  EXPECT_EQ(r.path, "/register");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, R"({"registerName":"OMBRIAL_VORLA20040321HOST","registerSystem":4,"registerEntity":321,)"
                    R"("registerPort":20040,"callbackRoute":"/api/v1/ombrial/wsReceive","callbackMethod":"POST"})");
  EXPECT_TRUE(c->Registred());
  // The 400 reply has already set the registered state, so this call returns without a request.
  c->registerSocket();  // once registered, no second call
  EXPECT_EQ(hub.requestCount(), 1u);
}

TEST_F(WqSocketTest, RefusedRegistrationIsLoggedAndTriedAgainOnTheNextMessage) {
  hub.on("POST /register", PeerReply{503, {}, "busy"});
  auto c = client();
  c->registerSocket();
  EXPECT_FALSE(c->Registred());
  ASSERT_FALSE(logs.empty());
  // The body of the refused reply is the text that gets logged.
  EXPECT_EQ(logs.back(), "TWqSocket.registerSocket: busy");
  hub.on("POST /register", PeerReply{201, {}, "{}"});
  c->SendMessage(TSendParams::New());
  // SendMessage registers first when the client is not registered yet: the refused attempt, the
  // new attempt, then the message itself.
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /register", "POST /register", "POST /"}));
  EXPECT_TRUE(c->Registred());
}

TEST_F(WqSocketTest, MessagesOfEachKind) {
  auto c = client();
  // Starts from the defaults of New() and lets each case set only the fields it is about.
  auto params = [](auto&& edit) {
    TSendParams p = TSendParams::New();
    edit(p);
    return p;
  };
  struct Case {
    const char* name;
    TSendParams params;
    const char* data;  // the expected "data" member
  };
  // The members common to all kinds; "@" in a case's expected text marks where they go.
  const std::string tail = R"("clientUsername":"OMBRIAL_VORLA20040321HOST","auth":"0123456789abcdef0123456789abcdef")";
  // A body that is valid JSON is nested as a value, other text becomes a string and a blank one
  // leaves out "message". codSystem 0 omits "sistema", while an unset one gives the client's own
  // 4. A submission names its kind in "processo" instead of "typeProcess" and sends its list as
  // "fileNames". tivNone drops "variant", and tpNone is sent as "info". The prefix " ab " is
  // trimmed and joined with "42" to "ab42".
  const std::vector<Case> cases = {
      {"private, prefix trimmed, own system",
       params([](TSendParams& p) {
         p.prefixUser = " ab ";
         p.sendTo = "42";
         p.body = R"({"status":true})";
       }),
       R"({"type":"private_msg","username":"ab42","clientId":"0c","entCodigo":321,"variant":"info","typeProcess":"info","alias":"",)"
       R"(@,"sistema":4,"message":{"status":true}})"},
      {"system 0 sends none; text body as a string; quotes kept",
       params([](TSendParams& p) {
         p.typeMessage = TtypeMessage::tmPublic;
         p.codSystem = 0;
         p.body = R"(say "hi", then {leave)";
         p.VariantType = TtypeInfoVariantMessage::tivDanger;
         p.TypeProcesso = TtypeProcesso::tpCallBack;
       }),
       R"({"type":"public_msg","variant":"danger","typeProcess":"callBack","alias":"",@,"message":"say \"hi\", then {leave"})"},
      {"file list of a submission",
       params([](TSendParams& p) {
         p.typeMessage = TtypeMessage::tmGroup;
         p.TypeProcesso = TtypeProcesso::tpEnvio;
         p.body = R"(["a.xml","b.xml"])";
         p.codSystem = 9;
         p.armazena = true;
         p.InternalEntity = 55;
         p.protocol = "p-1";
         p.path = "/x";
         p.alias = "al";
       }),
       R"({"type":"group_msg","entCodigo":321,"variant":"info","processo":"ENVIO","alias":"al","internalEntity":55,)"
       R"("protocol":"p-1","path":"/x",@,"sistema":9,"fileNames":["a.xml","b.xml"],"armazena":true})"},
      {"user, getAll and unknown addressing",
       params([](TSendParams& p) {
         p.typeMessage = TtypeMessage::tmUser;
         p.VariantType = TtypeInfoVariantMessage::tivNone;
         p.TypeProcesso = TtypeProcesso::tpNone;
         p.body = "  ";
       }),
       R"({"type":"username","text":"OMBRIAL_VORLA20040321HOST","entCodigo":321,"typeProcess":"info","alias":"",@,"sistema":4})"},
  };
  for (const auto& k : cases) {
    std::string data = k.data;
    data.replace(data.find('@'), 1, tail);
    const Json expected{{"registerName", "OMBRIAL_VORLA20040321HOST"}, {"data", Json::parse(data)}};
    EXPECT_EQ(c->BuildMessage(k.params), expected) << k.name << "\n" << c->BuildMessage(k.params).dump();
  }
  // What is posted is exactly what is built.
  c->SendMessage(cases[1].params);
  // The last request is the message; the registration that SendMessage made first comes before it.
  ASSERT_EQ(hub.requests().back().path, "/");
  EXPECT_EQ(hub.requests().back().json(), c->BuildMessage(cases[1].params));
}

TEST_F(WqSocketTest, NoEntityNoEntityCodeInPrivateMessages) {
  auto c = client(0);
  // New() addresses a private message by default.
  const Json data = c->BuildMessage(TSendParams::New())["data"];
  EXPECT_FALSE(data.contains("entCodigo"));
  TSendParams group = TSendParams::New();
  group.typeMessage = TtypeMessage::tmGroup;
  // A group message keeps the member even at 0; only the private one leaves it out.
  EXPECT_EQ(c->BuildMessage(group)["data"]["entCodigo"], 0);
}

TEST_F(WqSocketTest, RefusedPostRegistersAgainBeforeTheRepeat) {
  int posts = 0;
  // Refuses only the first post; the repeat gets the default reply.
  hub.on("POST /", [&](const RecordedRequest&) { return ++posts == 1 ? PeerReply{500, {}, "down"} : PeerReply{}; });
  auto c = client();
  c->setRetryPause(20);
  c->SendMessage(TSendParams::New());
  // The repeat is made after SendMessage has returned, so the test has to wait for the fourth
  // request.
  ASSERT_TRUE(hub.waitForRequests(4));
  EXPECT_EQ(paths(), (std::vector<std::string>{"POST /register", "POST /", "POST /register", "POST /"}));
  // Requests 1 and 3 are the two posts around the second registration; the repeat sends the same
  // body.
  EXPECT_EQ(hub.requests()[1].body, hub.requests()[3].body);
  std::lock_guard lock(logMutex);
  EXPECT_NE(std::find(logs.begin(), logs.end(), "TWqSocket.SendMessage[error(0)]=>down"), logs.end());
}

TEST_F(WqSocketTest, RepeatsWaitOnATimerAndEachMessageHasItsOwnTenPosts) {
  // Atomic because the hub's reply handler reads it while the test thread changes it.
  std::atomic<bool> down{true};
  hub.on("POST /", [&](const RecordedRequest&) { return down ? PeerReply{500, {}, "down"} : PeerReply{}; });
  auto c = client();
  c->registerSocket();
  // Leaves out the registration, so the count below covers posts alone.
  hub.clearRequests();

  // The sender gets its thread back after one post; the repeat comes later.
  c->setRetryPause(60000);
  c->SendMessage(TSendParams::New());
  EXPECT_EQ(hub.requestCount(), 1u);
  c.reset();                          // a freed client drops its pending repeats

  // This client is new and registers again, and so does a repeat after a refusal. The count below
  // therefore filters by path and user name.
  c = client();
  c->setRetryPause(10);
  hub.clearRequests();
  TSendParams first = TSendParams::New();
  first.sendTo = "first";
  c->SendMessage(first);
  auto postsTo = [&](const std::string& user) {
    size_t n = 0;
    for (auto& r : hub.requests())
      if (r.path == "/" && r.json()["data"]["username"] == user) ++n;
    return n;
  };
  // Waits at most 200 times 10 ms, about two seconds, and stops as soon as the post limit is
  // reached.
  for (int i = 0; i < 200 && c->CountSend() < TWqSocket::kMaxPostsPerMessage; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // With a pause of 10, an eleventh post would arrive within this time and break the exact count.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(postsTo("first"), 10u);

  // Ten failures earlier do not cost a later message its repeats.
  TSendParams second = TSendParams::New();
  second.sendTo = "second";
  c->SendMessage(second);
  // The first post of "second" has been refused by now, since SendMessage makes it before
  // returning; the repeat finds the hub up, which gives exactly two posts.
  down = false;
  for (int i = 0; i < 200 && postsTo("second") < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(postsTo("second"), 2u);
}

TEST_F(WqSocketTest, ReceivedMessagesReachEveryHandler) {
  auto c = client();
  std::vector<std::tuple<std::string, TtypeMessage, std::string>> calls;
  c->addReceiveMessage("a", [&](const std::string& k, TtypeMessage t, const std::string& m) { calls.emplace_back(k, t, m); });
  c->addReceiveMessage("b", [&](const std::string& k, TtypeMessage t, const std::string& m) { calls.emplace_back(k, t, m); });
  c->removeReceiveMessage("b");
  // Removing a key that was never added has no effect.
  c->removeReceiveMessage("absent");

  struct Case {
    std::string text;
    TtypeMessage type;
    std::string passed;
  };
  // The type is recognised by the enumerator's name "tmGroup"; the wire name "group_msg" counts as
  // unknown. JSON reaches the handler in compact form, other text unchanged.
  const std::vector<Case> cases = {
      {R"({ "type": "tmGroup", "x": 1 })", TtypeMessage::tmGroup, R"({"type":"tmGroup","x":1})"},
      {R"({"type":"group_msg"})", TtypeMessage::tmUnknow, R"({"type":"group_msg"})"},
      {R"({"x":1})", TtypeMessage::tmUnknow, R"({"x":1})"},
      {"[1,2]", TtypeMessage::tmUnknow, "[1,2]"},
      {"plain text", TtypeMessage::tmUnknow, "plain text"},
  };
  for (const auto& k : cases) {
    calls.clear();
    c->ReceiveMessage(k.text);
    // One call means that "a" was reached and the removed "b" was not.
    ASSERT_EQ(calls.size(), 1u) << k.text;
    EXPECT_EQ(std::get<0>(calls[0]), "a");
    EXPECT_EQ(std::get<1>(calls[0]), k.type) << k.text;
    EXPECT_EQ(std::get<2>(calls[0]), k.passed);
  }
  std::lock_guard lock(logMutex);
  EXPECT_EQ(logs.back(), "plain text");
}

TEST(WqSocketJson, TextAsJsonValue) {
  EXPECT_EQ(TWqSocket::toJsonValue(R"({"a":[1]})"), Json::parse(R"({"a":[1]})"));
  EXPECT_EQ(TWqSocket::toJsonValue("12"), Json(12));
  // A valid JSON string followed by more text is not a JSON value, so the whole text is kept,
  // quotes included.
  EXPECT_EQ(TWqSocket::toJsonValue("\"q\" x"), Json("\"q\" x"));
}

}  // namespace

namespace {

// A hub whose address names no host is never called; a failure that repeats
// is logged once until the hub answers.
TEST_F(WqSocketTest, NoCallWithoutAHostAndARepeatedFailureIsLoggedOnce) {
  ::setenv("OV_MESSAGEHUBADDRESS", "http://:20096", 1);
  {
    auto c = client();
    for (int i = 0; i < 3; ++i) c->registerSocket();
    EXPECT_FALSE(c->Registred());
  }
  EXPECT_EQ(hub.requestCount(), 0u);
  EXPECT_EQ(logs, (std::vector<std::string>{"TWqSocket.registerSocket: MessageHubAddress não configurado"}));

  // The second half checks its own log sequence from the start.
  logs.clear();
  ::setenv("OV_MESSAGEHUBADDRESS", hub.baseUrl().c_str(), 1);
  hub.on("POST /register", PeerReply{503, {}, "busy"});
  auto c = client();
  // Three equal failures leave one line; the changed text afterwards is logged as a new failure.
  for (int i = 0; i < 3; ++i) c->registerSocket();
  hub.on("POST /register", PeerReply{503, {}, "still busy"});
  c->registerSocket();
  hub.on("POST /register", PeerReply{201, {}, "{}"});
  c->registerSocket();
  // Three "busy", one "still busy" and one success: a failure that is not logged again still makes
  // its request.
  EXPECT_EQ(hub.requestCount(), 5u);
  EXPECT_EQ(logs, (std::vector<std::string>{"TWqSocket.registerSocket: busy", "TWqSocket.registerSocket: still busy",
                                            "Servidor registrado com o concentrador de socket"}));
}

}  // namespace
