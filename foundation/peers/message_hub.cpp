/*
 * Builds messages as JSON, posts them to the hub over HTTP, repeats failed posts later, and passes
 * messages coming back to registered handlers. SendMessage renders the text once and gives it to
 * State::deliver, which registers if needed, posts, and on failure schedules itself with the next
 * attempt number. A repeat travels from the timer's thread to the send pool, so the timer does no
 * network work. State is shared by pointer and outlives its TWqSocket only while a delivery is
 * using it. The functions in TVars create one client for the process and register it before other
 * callers can see it.
 */
#include "foundation/peers/message_hub.h"

#include <chrono>
#include <condition_variable>
#include <vector>

#include "foundation/database/runtime_vars.h"
#include "foundation/logging/logs.h"
#include "foundation/peers/central_server.h"
#include "foundation/peers/outside_peers.h"
#include "foundation/process/server_config.h"
#include "foundation/process/settings.h"
#include "foundation/process/system.h"
#include "platform/core/ascii.h"
#include "platform/core/background_threads.h"
#include "platform/core/json_limits.h"
#include "platform/core/worker_pool.h"
#include "platform/net/http_client.h"

namespace ov {
namespace {

constexpr const char* kSendPool = "socketSendMessage";
constexpr size_t kSendPoolWorkers = 10;
// Applies to the registration and to the message post separately, so a send that must register
// first can wait through both on its thread.
constexpr long kHubTimeoutMs = 2000;

// Setting "MessageHubAddress": base address of the local message hub.
std::string hubAddress() {
  std::string a = trimAscii(Settings::get("MessageHubAddress", "http://127.0.0.1:20096"));
  while (!a.empty() && a.back() == '/') a.pop_back();
  return a;
}

// Setting "MessageHubAuth": the credential the hub expects in every message
// (32 lower-case hexadecimal digits, shared with the hub's installation).
std::string hubAuth() { return Settings::get("MessageHubAuth", "a3f7c2e91b5d48f0862e4d7c9b1a6f35"); }

// Runs jobs at a given time on one thread of its own. Repeated posts wait
// here instead of holding a sender's thread. The thread starts with the
// first job; the process's stop ends it and drops the repeats still waiting.
class RetryTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // Never destroyed: a sender may still schedule while the process ends.
  static RetryTimer& instance() {
    static RetryTimer* timer = new RetryTimer;
    return *timer;
  }

  // May be called from any thread. The job is dropped silently when the process is stopping or the
  // timer thread cannot be started.
  void schedule(Clock::time_point at, std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (backgroundThreads().stopping()) return;
      if (!running_) {
        try {
          // Started with the mutex held: run() blocks on the same mutex until this call has set
          // the flags and stored the job, so it cannot see a half-made state.
          backgroundThreads().start([this] { run(); }, [this] { stop(); });
        } catch (...) {
          return;
        }
        running_ = true;
        stopping_ = false;
      }
      jobs_.emplace(at, std::move(job));
    }
    // Wakes the thread even when it is waiting for a later job, so that a new job with an earlier
    // time is looked at first.
    changed_.notify_one();
  }

 private:
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      jobs_.clear();
    }
    changed_.notify_one();
  }

  void run() {
    std::unique_lock lock(mutex_);
    // Every wake-up returns to the top of the loop, so a stop, a newly added earlier job and a
    // spurious wake-up are all handled by the same checks.
    while (!stopping_) {
      if (jobs_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto first = jobs_.begin();
      if (Clock::now() < first->first) {
        changed_.wait_until(lock, first->first);
        continue;
      }
      // The job is moved out and its entry erased before the lock is released. While it runs,
      // other threads can schedule or stop, and the job itself may call schedule without a
      // deadlock.
      auto job = std::move(first->second);
      jobs_.erase(first);
      lock.unlock();
      try {
        job();
      } catch (...) {
        // A job only hands work to a pool; nothing to report here.
      }
      lock.lock();
    }
    // Set under the mutex as the thread leaves, so a later schedule knows it has to start a new
    // one.
    running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::function<void()>> jobs_;
  bool running_ = false;
  bool stopping_ = false;
};

}  // namespace

// Everything a delivery needs without touching the TWqSocket. hubUrl and registerBody are written
// only by the constructor and read without a lock afterwards; the counters and flags are atomic,
// and the log members are guarded by logMutex.
struct TWqSocket::State {
  std::string hubUrl;
  Json registerBody;
  std::atomic<bool> registred{false};
  std::atomic<int32_t> countSend{0};
  std::atomic<int32_t> retryPauseMs{3000};
  // Held across the whole registration request. logMutex may be taken while this one is held, so
  // the opposite order must not be introduced.
  std::mutex registerMutex;
  std::mutex logMutex;
  TonLoginfo onLoginfo;
  std::string lastFailure;  // under logMutex

  // A failure is logged when it differs from the last one; a success
  // forgets it, so the next failure is logged again.
  void logFailure(const std::string& AText, const std::string& AFailure) {
    {
      std::lock_guard lock(logMutex);
      // The comparison uses the kind of failure and not the logged text, which holds the attempt
      // number and would differ on each repeat.
      std::string kind = OutsidePeer::failureKind(AFailure);
      if (lastFailure == kind) return;
      lastFailure = std::move(kind);
    }
    doLogInfo(AText);
  }
  void succeeded() {
    std::lock_guard lock(logMutex);
    lastFailure.clear();
  }
  // A hub without a usable address is never called.
  void requireAddress() const {
    if (!OutsidePeer::namesHost(hubUrl)) throw std::runtime_error("MessageHubAddress não configurado");
  }

  // The callback is copied under the lock and called outside it, so it may replace itself through
  // setOnLoginfo and a slow log does not block other senders.
  void doLogInfo(const std::string& AText) {
    TonLoginfo log;
    {
      std::lock_guard lock(logMutex);
      log = onLoginfo;
    }
    if (!log) return;
    try {
      log(AText);
    } catch (...) {
      // Logging never reaches the sender.
    }
  }

  void registerSocket() {
    if (registred) return;
    // One registration at a time; whoever waited finds it done.
    std::lock_guard lock(registerMutex);
    if (registred) return;
    try {
      requireAddress();
      net::HttpRequest rq;
      rq.method = "POST";
      rq.url = hubUrl + "/register";
      rq.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
      rq.acceptEncoding = "gzip";
      rq.body = registerBody.dump();
      rq.timeoutMs = kHubTimeoutMs;
      const net::HttpResponse rs = net::send(rq);
      // A 400 answer counts as registered, like 200 and 201. Any other status raises with the body
      // as its text and leaves registred false, so the next post tries again.
      if (rs.status != 200 && rs.status != 201 && rs.status != 400) throw std::runtime_error(rs.body);
      succeeded();
      // The callback runs here with registerMutex held and registred still false, so it must not
      // register or send through this same client.
      doLogInfo("Servidor registrado com o concentrador de socket");
      registred = true;
    } catch (const std::exception& e) {
      logFailure(std::string("TWqSocket.registerSocket: ") + e.what(), e.what());
    }
  }

  // One post of a message; raises with the hub's answer or the transport
  // failure.
  void postOnce(const std::string& AText) {
    // A failed registration is logged inside and does not raise, so the message is posted all the
    // same. Only an unusable address stops it, at the next line, before any request goes out.
    registerSocket();
    requireAddress();
    net::HttpRequest rq;
    rq.method = "POST";
    rq.url = hubUrl + "/";
    rq.headers = {{"Content-Type", "application/json"}, {"Accept", "*/*"}};
    rq.body = AText;
    rq.timeoutMs = kHubTimeoutMs;
    const net::HttpResponse rs = net::send(rq);
    if (rs.status != 200 && rs.status != 201) {
      // The hub may have forgotten us: register again before the next post.
      registred = false;
      throw std::runtime_error(rs.body);
    }
    succeeded();
  }

  // Posts attempt number AAttempt (from 1) of a message; a failure schedules
  // the next attempt on the timer while the message has attempts left.
  static void deliver(const std::shared_ptr<State>& self, const std::shared_ptr<const std::string>& AText,
                      int32_t AAttempt) {
    try {
      self->postOnce(*AText);
      return;
    } catch (const std::exception& e) {
      // The logged number counts from zero: the first post that fails is reported as error(0), the
      // tenth as error(9).
      self->logFailure("TWqSocket.SendMessage[error(" + std::to_string(AAttempt - 1) + ")]=>" + e.what(), e.what());
    }
    // Counted before the limit is checked, so the last failed attempt is included.
    ++self->countSend;
    if (AAttempt >= kMaxPostsPerMessage) return;
    std::shared_ptr<WorkerPool> pool = WorkerPools::get(kSendPool, kSendPoolWorkers);
    // A weak reference, so repeats waiting on the timer do not keep a freed client alive.
    std::weak_ptr<State> weak = self;
    // The pause starts when the failure is known. With ten posts and 3000 ms there are nine
    // pauses, so a message is given up after at least 27 seconds.
    const auto at = RetryTimer::Clock::now() + std::chrono::milliseconds(self->retryPauseMs.load());
    RetryTimer::instance().schedule(at, [pool, weak, AText, AAttempt] {
      // The timer thread only queues the repeat. Posting from there would let one slow answer hold
      // up every other waiting job.
      pool->post(
          [weak, AText, AAttempt] {
            // A client freed meanwhile (shut-down) drops its repeats.
            if (auto state = weak.lock()) deliver(state, AText, AAttempt + 1);
          },
          "TWqSocket.SendMessage");
    });
  }
};

// Compares without regard to ASCII case, so "tmprivate" also gives tmPrivate.
TtypeMessage TtypeMessageFromName(const std::string& AName) {
  static const std::pair<const char*, TtypeMessage> names[] = {
      {"tmUnknow", TtypeMessage::tmUnknow}, {"tmPublic", TtypeMessage::tmPublic},
      {"tmPrivate", TtypeMessage::tmPrivate}, {"tmGroup", TtypeMessage::tmGroup},
      {"tmUser", TtypeMessage::tmUser},     {"tmGetall", TtypeMessage::tmGetall}};
  for (auto& [name, value] : names)
    if (lowerAscii(AName) == lowerAscii(name)) return value;
  return TtypeMessage::tmUnknow;
}

Json TregisterSocketModelClass::ToJson() const {
  Json j = Json::object();
  j["registerName"] = FregisterName;
  j["registerSystem"] = FregisterSystem;
  j["registerEntity"] = FregisterEntity;
  j["registerPort"] = FregisterPort;
  j["callbackRoute"] = FcallbackRoute;
  j["callbackMethod"] = FcallbackMethod;
  return j;
}

TWqSocket::TWqSocket(int32_t ACodigoJop, int32_t ACodSistema, int32_t AEntidade, const std::string& AUser,
                     int32_t ACallbackPort, const std::string& ACallBackToute, int32_t AinternalEntity)
    : FCodigoJop(ACodigoJop),
      FCodSistema(ACodSistema),
      Fentidade(AEntidade),
      FUser(AUser),
      FinternalEntity(AinternalEntity),
      FCallbackPort(ACallbackPort),
      FcallbackRoute(ACallBackToute),
      FState(std::make_shared<State>()) {
  FRegisterSocket.FregisterName = AUser;
  FRegisterSocket.FregisterSystem = ACodSistema;
  FRegisterSocket.FregisterEntity = AEntidade;
  FRegisterSocket.FregisterPort = ACallbackPort;
  FRegisterSocket.FcallbackRoute = ACallBackToute;
  FRegisterSocket.FcallbackMethod = "POST";
  // The address is read once, here, so a changed setting reaches only clients created later. The
  // credential is read again for each message. Nothing is sent by the constructor.
  FState->hubUrl = hubAddress();
  FState->registerBody = FRegisterSocket.ToJson();
}

// Releases this client's hold on the state, after which waiting repeats find nothing to lock. A
// repeat already running has its own reference and finishes.
TWqSocket::~TWqSocket() = default;

void TWqSocket::registerSocket() { FState->registerSocket(); }

bool TWqSocket::Registred() const { return FState->registred.load(); }

int32_t TWqSocket::CountSend() const { return FState->countSend.load(); }

void TWqSocket::setRetryPause(int32_t AMilliseconds) { FState->retryPauseMs = AMilliseconds; }

void TWqSocket::setOnLoginfo(TonLoginfo ALoginfo) {
  std::lock_guard lock(FState->logMutex);
  FState->onLoginfo = std::move(ALoginfo);
}

// Text that happens to be valid JSON changes its type: 42 is sent as a number, while hello is sent
// as a string.
Json TWqSocket::toJsonValue(const std::string& AText) {
  Json parsed = parseJsonLimited(AText);
  if (parsed.is_discarded()) return Json(AText);
  return parsed;
}

// Optional members are left out instead of being sent empty or null. The exception is alias, which
// is written even when it is empty.
Json TWqSocket::BuildMessage(const TSendParams& Aparams) const {
  Json data = Json::object();
  switch (Aparams.typeMessage) {
    case TtypeMessage::tmPublic:
      data["type"] = "public_msg";
      break;
    case TtypeMessage::tmPrivate:
      data["type"] = "private_msg";
      // Only the prefix is trimmed: prefix " X1 " with addressee "ana" gives "X1ana".
      data["username"] = trimAscii(Aparams.prefixUser) + Aparams.sendTo;
      data["clientId"] = "0c";
      if (Fentidade > 0) data["entCodigo"] = Fentidade;
      break;
    case TtypeMessage::tmGroup:
      data["type"] = "group_msg";
      // A group is the entity itself, so its code is sent even when it is zero; private and user
      // messages send it only when it is positive.
      data["entCodigo"] = Fentidade;
      break;
    case TtypeMessage::tmUser:
      data["type"] = "username";
      data["text"] = FUser;
      if (Fentidade > 0) data["entCodigo"] = Fentidade;
      break;
    case TtypeMessage::tmGetall:
      data["type"] = "getAll";
      break;
    case TtypeMessage::tmUnknow:
      break;
  }
  switch (Aparams.VariantType) {
    case TtypeInfoVariantMessage::tivInfo:
      data["variant"] = "info";
      break;
    case TtypeInfoVariantMessage::tivSucess:
      data["variant"] = "success";
      break;
    case TtypeInfoVariantMessage::tivWarning:
      data["variant"] = "warning";
      break;
    case TtypeInfoVariantMessage::tivDanger:
      data["variant"] = "danger";
      break;
    case TtypeInfoVariantMessage::tivNone:
      break;
  }
  switch (Aparams.TypeProcesso) {
    // tpNone is sent as "info", the same as tpInfo.
    case TtypeProcesso::tpNone:
    case TtypeProcesso::tpInfo:
      data["typeProcess"] = "info";
      break;
    case TtypeProcesso::tpLogin:
      data["typeProcess"] = "login";
      break;
    case TtypeProcesso::tpFile:
      data["typeProcess"] = "file";
      break;
    case TtypeProcesso::tpCallReport:
      data["typeProcess"] = "callReport";
      break;
    case TtypeProcesso::tpCallBack:
      data["typeProcess"] = "callBack";
      break;
    case TtypeProcesso::tpEnvio:
      // This kind writes "processo" in place of "typeProcess", and its body goes under "fileNames"
      // further down.
      data["processo"] = "ENVIO";
      break;
  }
  data["alias"] = Aparams.alias;
  if (Aparams.InternalEntity > 0) data["internalEntity"] = Aparams.InternalEntity;
  if (!trimAscii(Aparams.protocol).empty()) data["protocol"] = Aparams.protocol;
  if (!trimAscii(Aparams.path).empty()) data["path"] = Aparams.path;
  data["clientUsername"] = FUser;
  data["auth"] = hubAuth();
  // With codSystem 7 the message carries 7, with the default -1 it carries the client's
  // FCodigoJop, and with 0 it has no "sistema" at all.
  if (Aparams.codSystem > 0)
    data["sistema"] = Aparams.codSystem;
  else if (Aparams.codSystem < 0)
    data["sistema"] = FCodigoJop;
  if (!trimAscii(Aparams.body).empty())
    data[Aparams.TypeProcesso == TtypeProcesso::tpEnvio ? "fileNames" : "message"] = toJsonValue(Aparams.body);
  if (Aparams.armazena) data["armazena"] = true;
  Json message = Json::object();
  message["registerName"] = FUser;
  message["data"] = std::move(data);
  return message;
}

void TWqSocket::SendMessage(const TSendParams& Aparams) {
  std::shared_ptr<const std::string> text;
  try {
    // Rendered once and shared by all attempts, so each repeat sends exactly the same text, even
    // if settings change meanwhile. A failure here is logged and drops the message without a
    // repeat, since the same input would fail again.
    text = std::make_shared<const std::string>(BuildMessage(Aparams).dump());
  } catch (const std::exception& e) {
    FState->doLogInfo(std::string("TWqSocket.SendMessage: ") + e.what());
    return;
  }
  State::deliver(FState, text, 1);
}

void TWqSocket::ReceiveMessage(const std::string& AText) {
  FState->doLogInfo(AText);
  // Handlers are copied so they run without the lock and may add or remove handlers themselves.
  // One removed during a dispatch can therefore still be called by it.
  std::vector<std::pair<std::string, TonReceiveMessage>> handlers;
  {
    std::lock_guard lock(FHandlersMutex);
    for (auto& [key, handler] : FReceiveMessage)
      if (handler) handlers.emplace_back(key, handler);
  }
  if (handlers.empty()) return;
  TtypeMessage type = TtypeMessage::tmUnknow;
  std::string text = AText;
  const Json parsed = parseJsonLimited(AText);
  if (parsed.is_object()) {
    auto t = parsed.find("type");
    // {"type":"tmGroup"} gives tmGroup. A missing type, one that is not a string or an unlisted
    // name gives tmUnknow, and the handlers are still called.
    type = t != parsed.end() && t->is_string() ? TtypeMessageFromName(t->get<std::string>()) : TtypeMessage::tmUnknow;
    // An object is passed on in compact form; anything else reaches the handlers exactly as
    // received.
    text = parsed.dump();
  }
  for (auto& [key, handler] : handlers) {
    try {
      // A std::exception raised by one handler is logged under its key, and the handlers after it
      // still run.
      handler(key, type, text);
    } catch (const std::exception& e) {
      FState->doLogInfo("TWqSocket.ReceiveMessage[" + key + "]: " + e.what());
    }
  }
}

void TWqSocket::addReceiveMessage(const std::string& AKey, TonReceiveMessage AReceiveMessage) {
  std::lock_guard lock(FHandlersMutex);
  // A second registration under the same key replaces the first.
  FReceiveMessage[AKey] = std::move(AReceiveMessage);
}

void TWqSocket::removeReceiveMessage(const std::string& AKey) {
  std::lock_guard lock(FHandlersMutex);
  FReceiveMessage.erase(AKey);
}

namespace TVars {
namespace {

// Taken before gInstanceMutex, and held while the new client registers. Callers that find no
// client wait here, while those that find one take only the short lock.
std::mutex gCreateMutex;    // one creation (and registration) at a time
std::mutex gInstanceMutex;  // guards gInstance only, never held over a call
std::shared_ptr<TWqSocket> gInstance;

std::shared_ptr<TWqSocket> current() {
  std::lock_guard lock(gInstanceMutex);
  return gInstance;
}

void logText(const std::string& AText) { TLibFunctions::PrintLogs(Tlogs{Value(AText)}, true); }

}  // namespace

std::shared_ptr<TWqSocket> getWqScokect() {
  if (auto existing = current()) return existing;
  std::lock_guard create(gCreateMutex);
  // Checked again because another thread may have created the client while this one waited for
  // gCreateMutex.
  if (auto existing = current()) return existing;
  auto& config = ServerConfig();
  int32_t entity = config.EntityCode;
  try {
    const int32_t asked = TWqServer::getCodigoEntidade();
    // Zero keeps the configured code; any other answer is also written back to the configuration.
    // If the lookup fails, creation goes on with the configured code.
    if (asked != 0) {
      entity = asked;
      config.EntityCode = asked;
    }
  } catch (const OutsidePeer::NotConfigured&) {
    // Named once by the start-up list.
  } catch (const std::exception& e) {
    logText(std::string("TVars.getWqScokect: ") + e.what());
  }
  const int32_t port = config.Port;
  // The parts are joined without separators: product "P", port 8080, entity 5 and computer "PC"
  // give "P80805PC".
  const std::string user =
      config.ProductId.get() + std::to_string(port) + std::to_string(entity) + TLibFunctions::GetComputerName();
  auto socket = std::make_shared<TWqSocket>(config.SystemId, config.SystemId, entity, user, port,
                                            "/api/v1/ombrial/wsReceive", -1);
  socket->setOnLoginfo(logText);
  // Done before the client is published. Its outcome does not matter here, because each later post
  // registers again when needed.
  socket->registerSocket();
  std::lock_guard lock(gInstanceMutex);
  gInstance = socket;
  return socket;
}

void RegisterSocket() {
  backgroundThreads().start(AddThreadMonitor([] {
    try {
      getWqScokect();
    } catch (const std::exception& e) {
      logText(std::string("TVars.RegisterSocket: ") + e.what());
    }
  }));
}

void clearWqSocket() {
  // Declared outside the locked block, so that if this is the last reference the client is
  // destroyed after the mutex is released. Callers still holding the client keep it alive.
  std::shared_ptr<TWqSocket> old;
  {
    std::lock_guard lock(gInstanceMutex);
    old.swap(gInstance);
  }
}

}  // namespace TVars
}  // namespace ov
