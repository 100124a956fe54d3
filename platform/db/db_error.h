#pragma once
// Failures of the Firebird client, carrying the engine's message and codes.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::db {

class DbError : public std::runtime_error {
 public:
  DbError(const std::string& message, std::vector<intptr_t> codes = {}, std::string sqlState = {})
      : std::runtime_error(message), codes_(std::move(codes)), sqlState_(std::move(sqlState)) {}

  // The engine's error codes (isc_*), most significant first; empty for
  // failures raised by this layer itself.
  const std::vector<intptr_t>& codes() const { return codes_; }
  intptr_t code() const { return codes_.empty() ? 0 : codes_.front(); }
  bool hasCode(intptr_t c) const;
  const std::string& sqlState() const { return sqlState_; }

  // The attachment behind the failure is gone (network, shutdown, killed):
  // it must not be used again.
  bool connectionLost() const;

  // Another transaction's write stood in the way (an update conflict, a
  // deadlock, a lock conflict, or a unique key another transaction stored
  // just before): the same work may succeed when tried again.
  bool writeConflict() const;

 private:
  std::vector<intptr_t> codes_;
  std::string sqlState_;
};

// The database did not answer in time: no connection place came free, the
// database stopped giving any back, a call ran past its time-out, or its
// server could not be reached to connect. The caller should be told to try
// again later (HTTP 503).
//
// Layers above often catch failures and raise their text again as another
// type, so raising one also marks the thread: the request layer asks
// `unavailableOnThisThread()` after a handler, whatever became of the error.
class DbUnavailable : public DbError {
 public:
  explicit DbUnavailable(const std::string& message, std::vector<intptr_t> codes = {});
};

// What a call ended by a stop fails with (platform/core/call_stop.h).
inline constexpr const char* kCallEndedByStop = "Chamada ao banco de dados interrompida pela parada do servidor.";

// Marks this thread as a DbUnavailable does, for a refusal raised as
// another type (one that must not pass for the database's own failure).
void markUnavailable(const std::string& message);

// The message of the last DbUnavailable raised on this thread since
// `clearUnavailable()`; empty when none.
const std::string& unavailableOnThisThread();
void clearUnavailable();

}  // namespace ov::db
