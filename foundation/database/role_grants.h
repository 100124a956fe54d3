#pragma once
// The grants of one role in one database by this process.
//
// GRANTs of one role that run at once conflict with each other in the
// database ("update conflicts with concurrent update"), however they wait
// on locks. So the role is granted one GRANT at a time, each for every user
// that asked meanwhile: many first connections at once cost a few GRANTs,
// not one each that mostly retry after the others. A user hears as soon as
// the GRANT that held it ends, whatever the others still wait for.
// A GRANT refused for all its users alike (the role is missing) is told to
// each of them at once. One refused for one of several users (a name the
// statement cannot take) is tried again in halves, each a GRANT of its own
// ahead of the users who asked since: a few GRANTs more, never one per user.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ov {

class RoleGrants {
 public:
  // What one GRANT for some users came to.
  struct Outcome {
    std::exception_ptr error;  // raised to each of its users, but:
    // refused for one of its users: when they are several, tried again in
    // halves instead.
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
