#pragma once
// The process-wide configuration values. Written during start-up (and by the
// window and the update-notice route), read everywhere.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/core/datetime.h"
#include "platform/core/sync_text.h"

namespace ov {

struct ServerConfigValues {
  SyncText ProductId{"OMBRIAL_VORLA"};
  SyncText ServiceName{"OMBRIAL_VORLA"};
  int32_t SystemId = 4;
  std::atomic<int32_t> Port{20040};
  int32_t UpdatePort = 30040;
  SyncText UpdateServiceName{"OMBRIAL_VORLA_UPDATE_30040"};
  std::atomic<bool> ShowLogs{false};
  std::atomic<bool> UseSwagger{false};
  std::atomic<bool> UsePool{true};
  std::atomic<bool> AutoStartGuardian{true};
  std::atomic<bool> AplicarCustomizacao{false};
  std::atomic<uint8_t> Ambiente{0};
  SyncText CustomPath;
  std::atomic<uint8_t> RunMode{0};
  SyncText DatabaseLocation;
  std::atomic<int32_t> FirebirdVersion{2};
  std::atomic<int32_t> EntityCode{0};
  std::atomic<double> PendingUpdateTime{0.0};
  // Set when the central server recognises this machine as a development one.
  std::atomic<bool> DevelopmentMachine{false};
};

// The one instance.
ServerConfigValues& ServerConfig();

// The section of "Rerazera.ini": the product identifier without "x64".
std::string ConfigSection();

}  // namespace ov
