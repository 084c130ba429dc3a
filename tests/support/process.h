// The programs run as child processes with a controlled environment and their
// standard output and error captured in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tidewell::testing {

class ChildProcess {
 public:
  // Starts build/bin/<program> in workDir with exactly env ("NAME=value" entries)
  // and the command-line arguments args.
  ChildProcess(const std::string& program, const std::filesystem::path& workDir, const std::vector<std::string>& env,
               const std::vector<std::string>& args = {});
  // Kills the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int signal) const;
  [[nodiscard]] pid_t Pid() const { return pid_; }
  // The exit status, or -1 when the child was killed by a signal or did not end
  // within timeout (it is then killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Polls stdout until it contains text; false after timeout.
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  [[nodiscard]] std::string Out() const;
  [[nodiscard]] std::string Err() const;

 private:
  pid_t pid_ = -1;
  bool done_ = false;
  std::filesystem::path out_;
  std::filesystem::path err_;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program to its end.
[[nodiscard]] Outcome RunProgram(const std::string& program, const std::filesystem::path& workDir,
                                 const std::vector<std::string>& env, const std::vector<std::string>& args = {});

// Runs command with sh; its standard output and error go to out when given.
// The exit status, or -1 when the shell did not exit normally.
int RunShell(const std::string& command, std::string* out = nullptr);

// A TCP port on 127.0.0.1 that was free a moment ago.
[[nodiscard]] int FreePort();

}  // namespace tidewell::testing
