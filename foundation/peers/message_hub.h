#pragma once
// Client of the suite's local message hub (the companion service on the
// loopback address): registers this server with the hub and posts client
// messages addressed to the public, one user, a group (the entity) or all;
// messages the hub calls back with are handed to registered handlers.
//
// Hub address: setting "MessageHubAddress" (default "http://127.0.0.1:20096");
// registration at "/register", messages at "/". The hub's shared credential
// sent in every message is the setting "MessageHubAuth".
//
// Delivery never sleeps on the caller: SendMessage posts once on the calling
// thread (a worker of the pool "socketSendMessage" in this server) and, when
// the hub refuses or cannot be reached, schedules the repeats on a timer that
// hands them back to that pool. Each message gets at most ten posts.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/json.h"

namespace ov {

// Addressing of a message (ordinals are part of the wire format).
enum class TtypeMessage : int32_t { tmUnknow = 0, tmPublic, tmPrivate, tmGroup, tmUser, tmGetall };
// Kind of process a message reports on.
enum class TtypeProcesso : int32_t { tpNone = 0, tpLogin, tpFile, tpInfo, tpCallReport, tpCallBack, tpEnvio };
// Variant (colour) of a message.
enum class TtypeInfoVariantMessage : int32_t { tivNone = 0, tivInfo, tivSucess, tivWarning, tivDanger };

// The member name of a message type ("tmPrivate"); tmUnknow for a name that
// names none.
TtypeMessage TtypeMessageFromName(const std::string& AName);

// A handler of messages the hub calls back with: the key it was registered
// under, the message's "type" and the message text.
using TonReceiveMessage =
    std::function<void(const std::string& AKeyValue, TtypeMessage ATtypeMessage, const std::string& Amessage)>;
using TonLoginfo = std::function<void(const std::string& AText)>;

// One message to post. The member initialisers are the defaults of a new one.
struct TSendParams {
  int32_t codSystem = -1;     // "sistema"; below 0: the client's own system code; 0: none
  int32_t InternalEntity = 0;  // "internalEntity" when above 0
  TtypeMessage typeMessage = TtypeMessage::tmPrivate;
  std::string sendTo;  // addressee of private messages
  std::string body;    // JSON or plain text
  TtypeProcesso TypeProcesso = TtypeProcesso::tpInfo;
  TtypeInfoVariantMessage VariantType = TtypeInfoVariantMessage::tivInfo;
  bool Owns = false;  // not read by the client
  std::string protocol;  // request-protocol id
  std::string path;
  bool armazena = false;  // the hub keeps the message
  std::string alias;
  std::string prefixUser;  // put before sendTo

  static TSendParams New() { return TSendParams(); }
};

// The registration body.
struct TregisterSocketModelClass {
  std::string FregisterName;
  int32_t FregisterSystem = 0;
  int32_t FregisterEntity = 0;
  int32_t FregisterPort = 0;
  std::string FcallbackRoute;
  std::string FcallbackMethod = "POST";

  // {"registerName", "registerSystem", "registerEntity", "registerPort",
  //  "callbackRoute", "callbackMethod"}
  Json ToJson() const;
};

class TWqSocket {
 public:
  TWqSocket(int32_t ACodigoJop, int32_t ACodSistema, int32_t AEntidade, const std::string& AUser,
            int32_t ACallbackPort, const std::string& ACallBackToute, int32_t AinternalEntity);
  ~TWqSocket();
  TWqSocket(const TWqSocket&) = delete;
  TWqSocket& operator=(const TWqSocket&) = delete;

  // Registers with the hub unless already registered. Never raises; the
  // outcome is reported through onLoginfo.
  void registerSocket();
  // Builds and posts one message (see the header comment). Never raises.
  void SendMessage(const TSendParams& Aparams);
  // Dispatches a message the hub called back with to every handler.
  void ReceiveMessage(const std::string& AText);
  void addReceiveMessage(const std::string& AKey, TonReceiveMessage AReceiveMessage);
  void removeReceiveMessage(const std::string& AKey);
  void setOnLoginfo(TonLoginfo ALoginfo);

  // The message as posted: {"registerName": ..., "data": {...}}.
  Json BuildMessage(const TSendParams& Aparams) const;
  // A text as a JSON value: the parsed JSON, or a JSON string holding the
  // text when it does not parse.
  static Json toJsonValue(const std::string& AText);

  const TregisterSocketModelClass& RegisterBody() const { return FRegisterSocket; }
  bool Registred() const;
  const std::string& User() const { return FUser; }
  // Failed posts in the client's life (every message, every attempt).
  int32_t CountSend() const;
  // Pause before a repeated post (3000 ms; tests shorten it).
  void setRetryPause(int32_t AMilliseconds);

  static constexpr int32_t kMaxPostsPerMessage = 10;

  // Shared with the retry timer, so a repeat scheduled before the client is
  // freed finds its state still alive.
  struct State;

 private:
  TregisterSocketModelClass FRegisterSocket;
  int32_t FCodigoJop;
  int32_t FCodSistema;
  int32_t Fentidade;
  std::string FUser;
  int32_t FinternalEntity;
  int32_t FCallbackPort;
  std::string FcallbackRoute;
  std::mutex FHandlersMutex;
  std::map<std::string, TonReceiveMessage> FReceiveMessage;
  std::shared_ptr<State> FState;
};

namespace TVars {

// The process-wide hub client, created and registered on first use (its
// name is the product identifier, the listening port, the entity code and
// the computer name; its callback route "/api/v1/ombrial/wsReceive"). The
// first call blocks while it registers: never call it on a request thread.
std::shared_ptr<TWqSocket> getWqScokect();
// Start-up: obtains the client on a thread of its own, so the hub registers
// this server without holding up the listener.
void RegisterSocket();
// Shut-down: drops the process-wide client (the next use creates a new one).
void clearWqSocket();

}  // namespace TVars
}  // namespace ov
