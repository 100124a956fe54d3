#pragma once
// Start-up housekeeping: the one-time backup of the suite's server log, and
// the removal of old log and report files below the program folder.
#include <chrono>
#include <filesystem>
#include <string>

namespace ov::Tserver {

// Deletes the regular files below `folder` (sub-folders included, links not
// followed) whose extension equals `extension` (letter case ignored, e.g.
// ".log") and whose last change is at least `age` before `now`. Errors are
// skipped. Answers how many files were deleted.
size_t deleteFilesOlderThan(const std::filesystem::path& folder, const std::string& extension,
                            std::chrono::hours age, std::filesystem::file_time_type now);

// "*.log" and "*.log3" older than 10 days below the program folder, "*.pdf"
// older than 30 days below its "Files" folder.
void clearOldFiles(const std::filesystem::path& programFolder, std::filesystem::file_time_type now);

// clearOldFiles of the program folder, on a thread of its own (start-up
// does not wait for it).
void ClearLog();

// The suite's repository folder from the client configuration, or empty
// when it is not known.
std::string repositoryFolder();

// Copies repository + "PADRAO\Rerazera\OMBRIAL.LOG" to program folder +
// "log\OMBRIAL.BKP" when that file does not exist yet and the repository is
// known. Answers whether a copy was attempted. A failed copy is ignored.
bool backupServerLog(const std::string& programFolder, const std::string& repository);

// The start-up step: backupServerLog for this installation, then a pause of
// 1000 ms when a copy was attempted.
void BackupServerLog();

}  // namespace ov::Tserver
