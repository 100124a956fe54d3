#pragma once
// The grants of one role in one database by this process.
//
// GRANTs of one role that run at once conflict with each other in the
// database ("update conflicts with concurrent update"), however they wait
// on locks. So the role is granted one GRANT at a time, each for every user
// that asked meanwhile: many first connections at once cost a few GRANTs,
// not one each that mostly retry after the others. A user hears as soon as
// the GRANT that held it ends, whatever the others still wait for.
// A refusal that holds for the whole GRANT, whatever its cause (the role
// missing, a read-only database, one shut down for maintenance, an
// administrator without the right), is told to each of its users at once:
// each waits about one GRANT. Only one whose text names some of its users
// (a name the statement cannot take) is tried again in halves, each a GRANT
// of its own ahead of the users who asked since: a few GRANTs more, never
// one per user.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

class RoleGrants {
 public:
  // What one GRANT for some users came to.
  struct Outcome {
    std::exception_ptr error;  // raised to each of its users, but:
    // refused for some of its users (the refusal names one): when they are
    // several, tried again in halves instead.
    bool refusedForOne = false;
    // Let go once its users have gone on (the administrator's connection,
    // whose close may wait on the database's disk).
    std::shared_ptr<void> afterwards;
  };
  // Runs one GRANT of the role to these users; never raises.
  using Run = std::function<Outcome(const std::vector<std::string>& users)>;

  // The role granted to `user`, by `run` on this thread or another that
  // asked for it; raises what its GRANT raised.
  void grant(const std::string& user, const Run& run);

  // Users queued for a GRANT not yet begun.
  size_t waiting();

  // Whether a refusal's text names one of `users` as a whole identifier, in
  // any case: refused for them, not for the whole GRANT. Users are plain
  // identifiers.
  static bool namesOneOf(std::string_view refusal, const std::vector<std::string>& users);

  // Keeps a statement short.
  static constexpr size_t kMostUsers = 100;

 private:
  struct Asked {
    std::string user;
    bool done = false;  // under the mutex
    std::exception_ptr error;
  };
  struct Group {
    std::vector<std::shared_ptr<Asked>> users;
    bool closed = false;  // a half of a refused GRANT: nobody joins it
  };

  std::mutex mutex_;
  std::condition_variable ended_;
  std::deque<Group> groups_;  // the next GRANTs, in order
  bool running_ = false;
};

}  // namespace ov
