#pragma once
// Work of the listen step that belongs to the watchdog, the worker pools and
// the main window's start-up customisation.
#include <functional>

namespace ov::Tserver {

// The watchdog watches UpdateServiceName, its routes are registered and it
// starts when AutoStartGuardian is set.
void startGuardianAfterListen();

// The pool "default" (1 worker) gets its error handler; a job on the pool
// "customPath" (1 worker) waits 1000 ms, then runs the customise step.
void startListenJobs();

// The main window's customise step: hands the click to the window's thread,
// which customises when AplicarCustomizacao is set. Absent in service mode,
// where the job does nothing.
void setCustomizeStep(std::function<void()> step);

}  // namespace ov::Tserver
