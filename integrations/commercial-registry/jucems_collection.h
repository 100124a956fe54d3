#pragma once
// The identifier collection: batch after batch from the registry, each
// queued, stored and confirmed, the next one scheduled a fixed interval
// after the answer was judged; when the registry has nothing more, the end
// steps (end time, resend of other municipalities' identifiers, pending
// pass). It works over ports and a clock so tests can drive it without a
// registry, a database or real time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "integrations/commercial-registry/jucems_records.h"

namespace ov {

// Seconds on a monotonic clock, and waits that a stop ends at once.
class CollectionClock {
 public:
  virtual ~CollectionClock() = default;
  virtual double now() = 0;
  // Waits until now() >= t; false when stopped (before or during the wait).
  virtual bool waitUntil(double t) = 0;
  virtual void stop() = 0;
  virtual bool stopped() const = 0;
};

class SteadyCollectionClock : public CollectionClock {
 public:
  double now() override;
  bool waitUntil(double t) override;
  void stop() override;
  bool stopped() const override { return stopped_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<bool> stopped_{false};
};

// What the collection asks of the registry and the database.
class IJucemsCollectionPorts {
 public:
  virtual ~IJucemsCollectionPorts() = default;
  // Settings, recuperaEstabelecimentos and the answer check; throws.
  virtual std::unique_ptr<TRetornoRedesim> recuperaEstabelecimentos() = 0;
  // Queues the identifiers of a batch together: all of them are committed
  // when it returns, or none (it throws). Gives each identifier as stored, in
  // order (a blank leaves its entry out of the confirmation).
  virtual std::vector<std::string> queue(const std::vector<TregistroRedesim>& entries) = 0;
  // Writes the batch (one transaction, a savepoint per company).
  virtual void store(const TRetornoRedesim& batch) = 0;
  // informaRecebimento with a ready list.
  virtual void confirm(const std::string& lista) = 0;
  // End time, resend of other municipalities, pending pass.
  virtual void finish() = 0;
};

struct JucemsCollectionTiming {
  double intervalSeconds = 360;
  double pauseSeconds = 1;
  // The next batch starts once fewer than this many seconds remain.
  double earlySeconds = 3;
};

class JucemsCollection {
 public:
  JucemsCollection(IJucemsCollectionPorts& ports, CollectionClock& clock, JucemsCollectionTiming timing = {});
  // Runs until the registry has nothing more, a failure ends it, or the
  // clock is stopped. Never throws.
  void run();

 private:
  bool batch(bool& more);

  IJucemsCollectionPorts& ports_;
  CollectionClock& clock_;
  JucemsCollectionTiming timing_;
};

}  // namespace ov
