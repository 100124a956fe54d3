/*
 * Answers both entity questions from a shared snapshot of the providers, which setProviders
 * replaces as a whole, so a reader gets either the old pair or the new one.
 */
#include "server/entity_group.h"

#include <memory>
#include <mutex>

#include "foundation/process/server_config.h"

namespace ov::EntityGroup {
namespace {

struct Providers {
  std::function<int32_t()> queueCode;
  std::function<bool(int32_t)> inGroup;
};

std::mutex gMutex;
std::shared_ptr<const Providers> gProviders = std::make_shared<Providers>();

// The lock covers only the pointer copy, so a provider may call back into this namespace, and the
// copy keeps it alive if it is replaced meanwhile.
std::shared_ptr<const Providers> current() {
  std::lock_guard lock(gMutex);
  return gProviders;
}

}  // namespace

int32_t queueEntityCode() {
  auto p = current();
  return p->queueCode ? p->queueCode() : ServerConfig().EntityCode.load();
}

bool contains(int32_t entityCode) {
  auto p = current();
  return p->inGroup ? p->inGroup(entityCode) : entityCode == queueEntityCode();
}

void setProviders(std::function<int32_t()> queueCode, std::function<bool(int32_t)> inGroup) {
  auto p = std::make_shared<Providers>(Providers{std::move(queueCode), std::move(inGroup)});
  std::lock_guard lock(gMutex);
  gProviders = std::move(p);
}

}  // namespace ov::EntityGroup
