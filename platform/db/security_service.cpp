/*
 * Runs user-management actions through Firebird's services manager. Each public call opens its own
 * Session, which attaches with the given login, and hands run() a callback that fills in the
 * action's parameters. run() starts the action and collects its output, which displayUser parses
 * and addUser discards. Service calls report into the session's one status object, and check()
 * turns an error found there into a DbError.
 */
#include "platform/db/security_service.h"

#include <ibase.h>

#include <firebird/Interface.h>

#include <functional>
#include <vector>

namespace ov::db {

using namespace Firebird;

namespace {

IMaster* serviceMaster() { return fb_get_master_interface(); }

[[noreturn]] void raiseServiceError(IStatus* status) {
  std::vector<intptr_t> codes;
  for (const intptr_t* v = status->getErrors(); v && *v != isc_arg_end;) {
    if (v[0] == isc_arg_gds) codes.push_back(v[1]);
    // Entries are a tag and a value, but a counted string has tag, length and pointer; a wrong
    // step would take a value for a tag.
    v += v[0] == isc_arg_cstring ? 3 : 2;
  }
  char buf[2048];
  unsigned n = serviceMaster()->getUtilInterface()->formatStatus(buf, sizeof buf, status);
  std::string msg(buf, n < sizeof buf ? n : sizeof buf);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
  throw DbError(msg.empty() ? "Firebird services error" : msg, std::move(codes));
}

// One services-manager session, closed at the end of the scope.
class Session {
 public:
  explicit Session(const ServiceLogin& login) : status_(serviceMaster()->getStatus()), st_(status_) {
    IXpbBuilder* spb = serviceMaster()->getUtilInterface()->getXpbBuilder(&st_, IXpbBuilder::SPB_ATTACH, nullptr, 0);
    check();
    spb->insertString(&st_, isc_spb_user_name, login.user.c_str());
    spb->insertString(&st_, isc_spb_password, login.password.c_str());
    // A server of "host/3050" gives "host/3050:service_mgr"; an empty one names the local services
    // manager.
    std::string name = login.server.empty() ? "service_mgr" : login.server + ":service_mgr";
    svc_ = serviceMaster()->getDispatcher()->attachServiceManager(&st_, name.c_str(), spb->getBufferLength(&st_),
                                                                  spb->getBuffer(&st_));
    spb->dispose();
    check();
  }
  ~Session() {
    if (svc_) {
      svc_->detach(&st_);
      // A successful detach also releases the interface, so only a failed one leaves it to be
      // released here.
      if (st_.getState() & IStatus::STATE_ERRORS) svc_->release();
    }
    status_->dispose();
  }

  // Starts an action described by `fill` and reads its output to the end.
  std::vector<unsigned char> run(unsigned char action, const std::function<void(IXpbBuilder*, CheckStatusWrapper*)>& fill,
                                 unsigned char infoItem) {
    IXpbBuilder* b = serviceMaster()->getUtilInterface()->getXpbBuilder(&st_, IXpbBuilder::SPB_START, nullptr, 0);
    check();
    b->insertTag(&st_, action);
    fill(b, &st_);
    // The builder is freed before check() can throw, here and after the start, since nothing else
    // would free it.
    if (st_.getState() & IStatus::STATE_ERRORS) {
      b->dispose();
      check();
    }
    svc_->start(&st_, b->getBufferLength(&st_), b->getBuffer(&st_));
    b->dispose();
    check();
    std::vector<unsigned char> all;
    unsigned char items[] = {infoItem};
    for (int round = 0; round < 1000; ++round) {
      unsigned char out[16384];
      svc_->query(&st_, 0, nullptr, sizeof items, items, sizeof out, out);
      check();
      // The answer: the item, a two-byte length, the data; then end markers.
      if (out[0] != infoItem) break;
      // Low byte first: 0x05 then 0x01 is 0x0105, so 261 bytes of data follow from out + 3.
      unsigned len = out[1] | (out[2] << 8);
      if (len == 0) break;
      all.insert(all.end(), out + 3, out + 3 + len);
      if (infoItem == isc_info_svc_get_users) break;  // one answer holds the list
    }
    return all;
  }

 private:
  void check() {
    if (st_.getState() & IStatus::STATE_ERRORS) raiseServiceError(&st_);
  }
  // Declared before st_, which wraps it and is initialised from it.
  IStatus* status_;
  CheckStatusWrapper st_;
  IService* svc_ = nullptr;
};

}  // namespace

std::string displayUser(const ServiceLogin& login, const std::string& userName) {
  Session s(login);
  auto data = s.run(
      isc_action_svc_display_user,
      [&](IXpbBuilder* b, CheckStatusWrapper* st) { b->insertString(st, isc_spb_sec_username, userName.c_str()); },
      isc_info_svc_get_users);
  // Tags with a two-byte length (names) or four bytes (numbers).
  for (size_t i = 0; i < data.size();) {
    unsigned char tag = data[i++];
    if (tag == isc_spb_sec_userid || tag == isc_spb_sec_groupid || tag == isc_spb_sec_admin) {
      i += 4;
      continue;
    }
    if (i + 2 > data.size()) break;
    // When 3, 0, 'B', 'O', 'B' follow the tag, len is 3 and i moves on to the first 'B'. A length
    // running past the data ends the search with an empty result.
    unsigned len = data[i] | (data[i + 1] << 8);
    i += 2;
    if (i + len > data.size()) break;
    if (tag == isc_spb_sec_username && len > 0)
      return std::string(reinterpret_cast<const char*>(&data[i]), len);
    i += len;
  }
  return {};
}

void addUser(const ServiceLogin& login, const std::string& userName, const std::string& password,
             const std::string& firstName, int groupId) {
  Session s(login);
  // The output is discarded, but reading it lets an error reported by a query reach the caller
  // too.
  s.run(
      isc_action_svc_add_user,
      [&](IXpbBuilder* b, CheckStatusWrapper* st) {
        b->insertString(st, isc_spb_sec_username, userName.c_str());
        b->insertString(st, isc_spb_sec_password, password.c_str());
        b->insertString(st, isc_spb_sec_firstname, firstName.c_str());
        b->insertInt(st, isc_spb_sec_groupid, groupId);
      },
      isc_info_svc_line);
}

}  // namespace ov::db
