#pragma once
// The service routes registered with the token routes: the liveness report
// ("/checkStatus", public), the notice of a pending update ("/notifyUpdate",
// public; every later envelope carries "updateVersion") and the installer
// version check (POST "api/v1/ombrial/checkVersion", behind the token check),
// which also fetches the newest installer from the central server in the
// background.
#include <optional>
#include <string>

#include "foundation/answers/return_envelope.h"
#include "platform/core/datetime.h"
#include "platform/web/app.h"

namespace ov::THorseAuth {

void checkStatus(web::Request& req, web::Response& res);
void notifyUpdate(web::Request& req, web::Response& res);
void checkVersion(web::Request& req, web::Response& res);

// Registers the three routes (called by Registry before the token routes).
void RegistryStatusRoutes(web::App& app);

// The record "/checkStatus" answers.
TStatusInfo StatusInfo();
// A time of day "h", "h:n", "h:n:s" or "h:n:s.zzz" under the server's time
// format; nothing when the text is no such time.
std::optional<DateTime> ParseTimeOfDay(const std::string& AText);
// The installer kept for a system: program folder + "Files/S<id>/Install
// <name>.exe". The id must be digits and the name letters, digits, "_", "."
// and "-" without ".."; nothing otherwise.
std::optional<std::string> InstallerPath(const std::string& AIdSistema, const std::string& AName);
// A version text as the number its digits form once the dots are gone (0
// when that is no number): "1.2.3" is 123.
int64_t VersionNumber(const std::string& AVersion);

}  // namespace ov::THorseAuth
