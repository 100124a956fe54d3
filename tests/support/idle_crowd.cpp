#include "tests/support/idle_crowd.h"

#include <poll.h>
#include <sys/socket.h>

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
          if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
          for (size_t i = 0; i < idle.size(); ++i) {
            if (fds[i].revents == 0) continue;
            char c;
            if (::recv(fds[i].fd, &c, 1, MSG_DONTWAIT) > 0) continue;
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
