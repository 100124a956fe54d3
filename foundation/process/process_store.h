#pragma once
// The process-wide store of JSON values under text keys (the BI feed keeps
// its prepared answer and its progress flag here).
//
// Values are stored as shared, immutable JSON: a reader gets the value
// itself, without a copy, and keeps it valid even while a writer replaces
// the entry. Entries are guarded by a lock of their own.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/json.h"

namespace ov {

class TSingletonStorage {
 public:
  // Instances come only from New.
  // Throws "Método não permitido. Use New ou GetInstance.".
  TSingletonStorage();

  // The process-wide instance, created on first use.
  static std::shared_ptr<TSingletonStorage> New();
  // Drops the instance with everything it stores; the next New starts empty.
  static void ReleaseInstance();

  // The value under Akey: the member of that exact name, else Akey read as a
  // path of member names separated by "." into nested objects; null when
  // there is none.
  std::shared_ptr<const Json> getObjectStorage(const std::string& Akey) const;
  // Stores Value under Akey, replacing what was there.
  void addObjectStorage(const std::string& Akey, Json Value);
  // Removes the member named exactly Akey; nothing when absent.
  void RemoveObjectStorage(const std::string& Akey);

 private:
  struct Private {};
  explicit TSingletonStorage(Private);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Json>> FObjectStorage;
};

}  // namespace ov
