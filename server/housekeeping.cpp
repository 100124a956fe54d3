/*
 * Removes aged log and report files below the program folder and copies the suite's server log
 * once. The removal runs on a background thread, while the copy and its pause hold up the caller.
 * Each job has a function that takes its folders as arguments and a thin wrapper that supplies
 * this installation's values.
 */
#include "server/housekeeping.h"

#include <strings.h>

#include <system_error>
#include <thread>

#include "foundation/peers/central_server.h"
#include "platform/core/background_threads.h"
#include "platform/os/program_folder.h"

namespace ov::Tserver {
namespace fs = std::filesystem;

size_t deleteFilesOlderThan(const fs::path& folder, const std::string& extension, std::chrono::hours age,
                            fs::file_time_type now) {
  size_t deleted = 0;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return 0;
  const auto limit = now - age;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  // An error in ec ends the walk, while fe concerns one file, so a file that cannot be read or
  // deleted is passed over.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    const auto& entry = *it;
    // is_regular_file follows links, so a link to a regular file needs the second test to be left
    // alone.
    if (!entry.is_regular_file(fe) || entry.is_symlink(fe)) continue;
    const std::string ext = entry.path().extension().string();
    if (strcasecmp(ext.c_str(), extension.c_str()) != 0) continue;
    const auto changed = entry.last_write_time(fe);
    if (fe || changed > limit) continue;
    if (fs::remove(entry.path(), fe)) ++deleted;
  }
  return deleted;
}

void clearOldFiles(const fs::path& programFolder, fs::file_time_type now) {
  using std::chrono::hours;
  deleteFilesOlderThan(programFolder, ".log", hours(24 * 10), now);
  // The whole suffix is compared: ".log" does not match "x.log3", hence a pass of its own.
  deleteFilesOlderThan(programFolder, ".log3", hours(24 * 10), now);
  deleteFilesOlderThan(programFolder / "Files", ".pdf", hours(24 * 30), now);
}

void ClearLog() {
  try {
    backgroundThreads().start([folder = fs::path(programFolder())] {
      try {
        clearOldFiles(folder, fs::file_time_type::clock::now());
      } catch (...) {
      }
    });
  } catch (...) {
  }
}

std::string repositoryFolder() {
  try {
    return TWqServer::pathRepositorio();
  } catch (...) {
    // backupServerLog takes the empty text as an unknown repository and copies nothing.
    return {};
  }
}

bool backupServerLog(const std::string& programFolder, const std::string& repository) {
  std::error_code ec;
  const fs::path target = joinPath(programFolder, "log\\OMBRIAL.BKP");
  if (fs::exists(target, ec)) return false;
  if (repository.find_first_not_of(" \t") == std::string::npos) return false;
  const fs::path source = joinPath(repository, "PADRAO\\Rerazera\\OMBRIAL.LOG");
  fs::create_directories(target.parent_path(), ec);
  // A missing source leaves no target behind, so the next start tries again.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
  return true;
}

void BackupServerLog() {
  if (backupServerLog(programFolder(), repositoryFolder()))
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
}

}  // namespace ov::Tserver
