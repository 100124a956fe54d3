/*
 * Replaces the server and the window for the controller's tests, so no port, process or screen is
 * needed. The host writes each command down as text in call order and can be told to fail; the
 * view keeps the questions asked, counts the change notices and holds posted work until the test
 * pumps its queue.
 */
#pragma once
// A window host that records what the window asked of the server, and a
// view whose window thread is a queue the test pumps.
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/logging/log_view.h"
#include "server/window_controller.h"

namespace ov::test {

struct FakeWindowHost : WindowHost {
  std::vector<std::string> calls;
  bool running = false;
  bool dev = false;
  std::string failStart;  // StartSever throws this
  bool selfThrows = false;
  // The default is a successful run: code 0 and no output.
  ProcessResult selfResult{0, false, ""};

  void initialize() override { calls.push_back("initialize"); }
  void startServer(int port) override {
    // Throws before recording, so a failed start leaves neither a call nor a running server
    // behind.
    if (!failStart.empty()) throw std::runtime_error(failStart);
    calls.push_back("start " + std::to_string(port));
    running = true;
  }
  void stopServer() override {
    calls.push_back("stop");
    running = false;
  }
  bool serverRunning() override { return running; }
  void reconfig(bool custom) override { calls.push_back(custom ? "reconfig custom" : "reconfig"); }
  void printHelper() override { calls.push_back("help"); }
  bool developmentMachine() override { return dev; }
  std::string version() override { return "2.3.0.1"; }
  ProcessResult runSelf(const std::vector<std::string>& args) override {
    std::string line = "self";
    for (auto& a : args) line += " " + a;
    // Recorded before the throw below, so an attempt that fails still shows up in `calls`.
    calls.push_back(line);
    if (selfThrows) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
    return selfResult;
  }
  void pause(std::chrono::milliseconds ms) override { calls.push_back("pause " + std::to_string(ms.count())); }

  // Compares the whole text, so the port is part of the match: "start 20041" does not count "start
  // 20050".
  size_t count(const std::string& call) const {
    size_t n = 0;
    for (auto& c : calls) n += c == call;
    return n;
  }
};

struct FakeWindowView : window::MainWindowView {
  ManualDispatcher thread;
  bool answer = true;
  std::vector<std::string> asked;
  int stateChanges = 0;
  int logChanges = 0;

  // Only queues the work; nothing runs until the test pumps `thread`.
  void post(std::function<void()> work) override { thread.post(std::move(work)); }
  bool askYesNo(const std::string& text) override {
    asked.push_back(text);
    return answer;
  }
  void stateChanged() override { ++stateChanges; }
  void logChanged() override { ++logChanges; }
};

}  // namespace ov::test
