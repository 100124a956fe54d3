/*
 * Keeps the route table and runs each request through it: middlewares first, then the matched
 * route's callbacks and handler. Registration and lookup cut paths into segments the same way, so
 * extra slashes never matter. One shared mutex guards the table, the middlewares and the two
 * hooks; whatever is to run is copied out under it and called after it is released. A request can
 * thus run for long, or register routes itself, without blocking or deadlocking the others.
 */
#include "platform/web/app.h"

#include <exception>
#include <mutex>

namespace ov::web {
namespace {

// Empty segments are dropped: "//a/b/" gives "a" and "b", "/" gives nothing. The parts are views
// into `p`, so its text must outlive them.
std::vector<std::string_view> splitPath(std::string_view p) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    size_t j = i;
    while (j < p.size() && p[j] != '/') ++j;
    if (j > i) parts.push_back(p.substr(i, j - i));
    i = j;
  }
  return parts;
}

}  // namespace

std::string joinRoute(std::string_view base, std::string_view path) {
  std::string r;
  for (auto part : splitPath(base)) {
    r += '/';
    r += part;
  }
  for (auto part : splitPath(path)) {
    r += '/';
    r += part;
  }
  return r.empty() ? "/" : r;
}

RouteGroup& RouteGroup::add(std::string_view method, std::string_view path, Handler h) {
  app_.addRoute(method, joinRoute(base_, path), callbacks_, std::move(h));
  return *this;
}

struct App::Impl {
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<std::string> segments;
    std::vector<Callback> callbacks;
    Handler handler;
    bool atOnce = false;  // never waits on the database
  };
  mutable std::shared_mutex mutex;  // routes may be added while serving
  std::vector<Callback> middlewares;
  // match() returns a pointer into this vector, which a later addRoute may move or overwrite: use
  // it only while the mutex is held.
  std::vector<Route> routes;
  std::function<BodyAllowance(Request&)> bodyGate;
  Handler overBudget;

  // Literal segments win over ":param" ones; among equals, the first added.
  const Route* match(std::string_view method, const std::vector<std::string_view>& segs,
                     std::map<std::string, std::string>* params, bool* pathKnown) const {
    const Route* best = nullptr;
    int bestScore = -1;
    for (auto& r : routes) {
      if (r.segments.size() != segs.size()) continue;
      int score = 0;
      bool ok = true;
      for (size_t i = 0; i < segs.size() && ok; ++i) {
        const auto& s = r.segments[i];
        if (!s.empty() && s[0] == ':') continue;
        if (s == segs[i]) {
          // Earlier literals weigh more. For /a/b, "/a/:x" scores 4 and "/:x/b" scores 2, so the
          // first wins; "/a/b" scores 6. The cap of 20 keeps the shift within an int on long
          // paths.
          score += 1 << std::min<size_t>(20, segs.size() - i);
        } else {
          ok = false;
        }
      }
      if (!ok) continue;
      // Set before the method is compared, so that dispatch can tell a 405 from a 404.
      if (pathKnown) *pathKnown = true;
      if (r.method != method) continue;
      if (score > bestScore) {
        best = &r;
        bestScore = score;
      }
    }
    if (best && params) {
      for (size_t i = 0; i < segs.size(); ++i)
        if (!best->segments[i].empty() && best->segments[i][0] == ':')
          (*params)[best->segments[i].substr(1)] = std::string(segs[i]);
    }
    return best;
  }
};

App::App() : impl_(std::make_unique<Impl>()) {}
App::~App() = default;

void App::use(Callback middleware) {
  std::unique_lock lock(impl_->mutex);
  impl_->middlewares.push_back(std::move(middleware));
}

void App::addRoute(std::string_view method, std::string_view path, std::vector<Callback> callbacks,
                   Handler handler) {
  Impl::Route r;
  r.method = std::string(method);
  r.pattern = joinRoute("", path);
  for (auto s : splitPath(r.pattern)) r.segments.emplace_back(s);
  r.callbacks = std::move(callbacks);
  r.handler = std::move(handler);
  std::unique_lock lock(impl_->mutex);
  for (auto& existing : impl_->routes)
    if (existing.method == r.method && existing.pattern == r.pattern) {
      // The new route keeps the old one's place in the order but not its atOnce mark:
      // answersAtOnce must be called again after a replacement.
      existing = std::move(r);
      return;
    }
  impl_->routes.push_back(std::move(r));
}

void App::answersAtOnce(std::string_view method, std::string_view path) {
  const std::string pattern = joinRoute("", path);
  std::unique_lock lock(impl_->mutex);
  // Patterns are compared as text, not matched: "/x/:id" must be given with the same parameter
  // name, and an unknown route is silently ignored.
  for (auto& r : impl_->routes)
    if (r.method == method && r.pattern == pattern) r.atOnce = true;
}

bool App::mayWait(const Request& req) const {
  std::shared_lock lock(impl_->mutex);
  const Impl::Route* r = impl_->match(req.method, splitPath(req.path), nullptr, nullptr);
  return r && !r->atOnce;
}

bool App::hasRoute(std::string_view method, std::string_view path) const {
  std::shared_lock lock(impl_->mutex);
  return impl_->match(method, splitPath(path), nullptr, nullptr) != nullptr;
}

std::vector<std::string> App::routes() const {
  std::shared_lock lock(impl_->mutex);
  std::vector<std::string> r;
  for (auto& route : impl_->routes) r.push_back(route.method + " " + route.pattern);
  return r;
}

void App::dispatch(Request& req, Response& res) const {
  // Copies taken under the lock so registration during serving is safe.
  std::vector<Callback> middlewares;
  const Impl::Route* route = nullptr;
  Impl::Route routeCopy;
  bool pathKnown = false;
  {
    std::shared_lock lock(impl_->mutex);
    middlewares = impl_->middlewares;
    std::map<std::string, std::string> params;
    if (auto r = impl_->match(req.method, splitPath(req.path), &params, &pathKnown)) {
      // The copy lets the handler run after the lock is gone, even if the route is replaced
      // meanwhile.
      routeCopy = *r;
      route = &routeCopy;
      req.params = std::move(params);
      req.routePattern = r->pattern;
    }
  }

  auto runRoute = [&] {
    if (!route) {
      if (pathKnown)
        res.send("Method Not Allowed", 405);
      else
        res.send("Not Found", 404);
      return;
    }
    size_t k = 0;
    Next nextCb;
    // Each call takes the next callback, and the handler once they run out. The closure refers to
    // locals of this call, so a callback must not keep its `next` to call after dispatch has
    // returned.
    nextCb = [&] {
      if (k < route->callbacks.size()) {
        auto& cb = route->callbacks[k++];
        cb(req, res, nextCb);
      } else {
        route->handler(req, res);
      }
    };
    nextCb();
  };

  size_t i = 0;
  Next next;
  next = [&] {
    if (i < middlewares.size()) {
      auto& mw = middlewares[i++];
      mw(req, res, next);
    } else {
      runRoute();
    }
  };

  try {
    next();
  } catch (const Interrupt&) {
    // The chain was stopped on purpose; the response stands as it is.
  } catch (const BodyBudgetExhausted&) {
    // Once the head has gone out, no other status can be sent.
    if (res.streamed()) return;
    // The replacement body is not compressed; a coding left by a middleware would make the client
    // try to decode it.
    res.headers.erase("Content-Encoding");
    answerOverBudget(req, res);
  } catch (const std::exception& e) {
    if (res.streamed()) return;  // cut already: its head went out
    res.headers.erase("Content-Encoding");
    res.send("Internal Server Error", 500);
  } catch (...) {
    if (res.streamed()) return;
    res.send("Internal Server Error", 500);
  }
}

void App::setBodyGate(std::function<BodyAllowance(Request&)> gate) {
  std::unique_lock lock(impl_->mutex);
  impl_->bodyGate = std::move(gate);
}

BodyAllowance App::bodyAllowance(Request& req) const {
  std::function<BodyAllowance(Request&)> gate;
  {
    std::shared_lock lock(impl_->mutex);
    gate = impl_->bodyGate;
  }
  const BodyAllowance unlimited{kMaxRequestBody, false};
  if (!gate) return unlimited;
  try {
    return gate(req);
  } catch (...) {
    return unlimited;  // the chain judges the request as it always did
  }
}

void App::setOverBudgetAnswer(Handler answer) {
  std::unique_lock lock(impl_->mutex);
  impl_->overBudget = std::move(answer);
}

void App::answerOverBudget(Request& req, Response& res) const {
  Handler answer;
  {
    std::shared_lock lock(impl_->mutex);
    answer = impl_->overBudget;
  }
  try {
    // With no answer set, or one that throws, control falls through to the plain 503, so nothing
    // escapes from the answer to the caller.
    if (answer) {
      answer(req, res);
      return;
    }
  } catch (...) {
  }
  res.send("Service Unavailable", 503);
}

}  // namespace ov::web
