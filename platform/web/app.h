#pragma once
// Routes and the middleware chain, in the manner of the web framework the
// suite's servers were written for: global middlewares run, in the order they
// were added, for every request; a middleware continues with next() and may
// act after it returns; then the route's own callbacks run, the last being
// the handler. Throwing web::Interrupt stops the chain without an answer of
// its own (the response stays as it is).
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/request.h"
#include "platform/web/response.h"

namespace ov::web {

struct Interrupt {};

using Next = std::function<void()>;
using Callback = std::function<void(Request&, Response&, Next)>;
using Handler = std::function<void(Request&, Response&)>;

// Joins a base path and a route path into "/a/b/:c" form: one "/" between
// segments, none at the end.
std::string joinRoute(std::string_view base, std::string_view path);

class App;

// What the listener may read of a request's body, decided from its headers
// alone (App::setBodyGate).
struct BodyAllowance {
  size_t limit = 0;        // the most bytes the body may hold; 0 leaves it unread
  bool anonymous = false;  // no check vouched for the sender (a public route):
                           // charged to the share of the budget such bodies have
};

// Routes under a base path, with optional route-level callbacks that run
// before each handler of the group.
class RouteGroup {
 public:
  RouteGroup(App& app, std::string base) : app_(app), base_(std::move(base)) {}
  RouteGroup& addCallback(Callback cb) {
    callbacks_.push_back(std::move(cb));
    return *this;
  }
  RouteGroup& get(std::string_view path, Handler h) { return add("GET", path, std::move(h)); }
  RouteGroup& post(std::string_view path, Handler h) { return add("POST", path, std::move(h)); }
  RouteGroup& put(std::string_view path, Handler h) { return add("PUT", path, std::move(h)); }
  RouteGroup& del(std::string_view path, Handler h) { return add("DELETE", path, std::move(h)); }
  RouteGroup& patch(std::string_view path, Handler h) { return add("PATCH", path, std::move(h)); }
  RouteGroup& add(std::string_view method, std::string_view path, Handler h);

 private:
  App& app_;
  std::string base_;
  std::vector<Callback> callbacks_;
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // A global middleware; it runs for every request, whenever routes were added.
  void use(Callback middleware);
  // A route: route-level callbacks, then the handler. A second registration
  // of the same method and path replaces the first.
  void addRoute(std::string_view method, std::string_view path, std::vector<Callback> callbacks,
                Handler handler);
  void get(std::string_view path, Handler h) { addRoute("GET", path, {}, std::move(h)); }
  void post(std::string_view path, Handler h) { addRoute("POST", path, {}, std::move(h)); }
  void put(std::string_view path, Handler h) { addRoute("PUT", path, {}, std::move(h)); }
  void del(std::string_view path, Handler h) { addRoute("DELETE", path, {}, std::move(h)); }
  RouteGroup group(std::string base) { return RouteGroup(*this, std::move(base)); }

  // Marks a route added before as one whose chain never waits on the
  // database (memory figures, status): the listener answers it apart from
  // the requests that may, whatever the database does.
  void answersAtOnce(std::string_view method, std::string_view path);
  // Whether a request may wait on the database: false for the routes marked
  // above, and for a path no route serves (a refusal, or a page a
  // middleware serves).
  bool mayWait(const Request& req) const;

  // Whether a route exists for that method and path (params matched).
  bool hasRoute(std::string_view method, std::string_view path) const;
  // Every registered route as "METHOD /path", in order of registration.
  std::vector<std::string> routes() const;

  // Runs the whole chain for one request. Never throws: an exception that no
  // middleware caught becomes a plain 500; BodyBudgetExhausted becomes the
  // over-budget answer.
  void dispatch(Request& req, Response& res) const;

  // Asked by the listener, on its I/O thread and from the headers alone,
  // about each request that announces a body: a limit of 0 leaves the body
  // unread (Request::bodyWithheld) and the chain answers from the headers.
  // It must not block. Without a gate every body is read, within the
  // listener's own limit.
  void setBodyGate(std::function<BodyAllowance(Request&)> gate);
  BodyAllowance bodyAllowance(Request& req) const;
  // The answer when the bodies in flight have used up their budget (a plain
  // 503 when none is set). The listener calls it on its I/O thread: it must
  // not block.
  void setOverBudgetAnswer(Handler answer);
  void answerOverBudget(Request& req, Response& res) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ov::web
