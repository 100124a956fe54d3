/*
 * Keeps silent connections open from one background thread and replaces those the server closes.
 * The clients belong to that thread alone; the test shares only the atomic flags and the counter
 * with it. The constructor returns after the first round of opening, and the destructor stops and
 * joins the thread, whose clients go with it.
 */
#include "tests/support/idle_crowd.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "tests/support/raw_client.h"

namespace ov::test {

IdleCrowd::IdleCrowd(uint16_t port, size_t count, std::function<std::string(size_t)> source)
    : thread_([this, port, count, source = std::move(source)] {
        auto from = [&](size_t i) { return source ? source(i) : std::string(); };
        std::vector<std::unique_ptr<RawClient>> idle;
        for (size_t i = 0; i < count && !stop_; ++i) idle.push_back(std::make_unique<RawClient>(port, from(i)));
        opened_ = true;
        std::vector<pollfd> fds(idle.size());
        while (!stop_) {
          for (size_t i = 0; i < idle.size(); ++i) fds[i] = pollfd{idle[i]->fd(), POLLIN, 0};
          // The 50 ms limit lets the thread notice stop_ when nothing happens.
          if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
          for (size_t i = 0; i < idle.size(); ++i) {
            if (fds[i].revents == 0) continue;
            // What the server says on closing (503 to one closed to make
            // room) is read through to the end.
            char buf[1024];
            ssize_t n;
            while ((n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            }
            // Still open, just nothing more to read; zero or another error means the connection is
            // over.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
            idle[i] = std::make_unique<RawClient>(port, from(i));
            ++reopened_;
          }
        }
      }) {
  while (!opened_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

IdleCrowd::~IdleCrowd() {
  stop_ = true;
  thread_.join();
}

}  // namespace ov::test
