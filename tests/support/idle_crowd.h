#pragma once
// Connections that send nothing, `count` of them, each from the source
// address `source(i)` gives (the default source when it gives ""), each
// opened again as soon as the server closes it (to make room for others).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace ov::test {

class IdleCrowd {
 public:
  IdleCrowd(uint16_t port, size_t count, std::function<std::string(size_t)> source = {});
  // Closes them all.
  ~IdleCrowd();
  IdleCrowd(const IdleCrowd&) = delete;
  IdleCrowd& operator=(const IdleCrowd&) = delete;

  long reopened() const { return reopened_; }

 private:
  std::atomic<bool> stop_{false}, opened_{false};
  std::atomic<long> reopened_{0};
  std::thread thread_;
};

}  // namespace ov::test
