/*
 * Runs programs with fork and execve, and shell commands through std::system, capturing output in
 * files rather than pipes, so a child never blocks on a full pipe. A ChildProcess owns both its
 * pid and its two capture files: Wait or the destructor reaps the child, and the destructor
 * removes the files. Output must therefore be read while the object lives, as RunProgram does
 * after Wait.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace tidewell::testing {
namespace {

std::filesystem::path captureFile(const std::filesystem::path& dir, const char* stream) {
  static std::atomic<int> counter{0};
  // The pid separates test processes and the atomic counter separates captures within one, so pid
  // 4711 gets ".4711-1.out" and then ".4711-2.err".
  return dir / ("." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + "." + stream);
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::filesystem::path& workDir,
                           const std::vector<std::string>& env, const std::vector<std::string>& args)
    : out_(captureFile(std::filesystem::temp_directory_path(), "out")),
      err_(captureFile(std::filesystem::temp_directory_path(), "err")) {
  const std::string path = std::string(TW_BIN_DIR) + "/" + program;
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  // A sanitizer build's settings reach the programs too, so that a report in a
  // child goes where the suite's runner looks for it.
  std::vector<std::string> sanitizerEnv;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name); value != nullptr) {
      sanitizerEnv.push_back(std::string(name) + "=" + value);
    }
  }
  // Pointers are taken only once the vector is complete, since a push_back that reallocates would
  // move the strings and could leave earlier pointers dangling.
  for (const std::string& e : sanitizerEnv) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The argument and environment arrays are built before the fork: if other threads hold the
  // allocator's lock at that moment, allocating in the child could hang.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers inherited from the test process. A setup
    // failure shows up in Wait as status 127, as a failed execve does.
    if (out < 0 || err < 0 || ::chdir(workDir.c_str()) != 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The test runner may block signals in its threads; the child starts clean.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // Once Wait has reaped the child its pid may belong to another process, so it must not be
  // signalled.
  if (!done_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // The error code overloads keep the destructor from throwing, even when the child never created
  // its files.
  std::error_code ec;
  std::filesystem::remove(out_, ec);
  std::filesystem::remove(err_, ec);
}

void ChildProcess::Signal(int signal) const { ::kill(pid_, signal); }

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // With WNOHANG, waitpid returns 0 as long as the child still runs.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      done_ = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  done_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole file is read again each round, so text that arrives in several writes is still
    // found.
    if (Out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string ChildProcess::Out() const { return ReadFile(out_); }
std::string ChildProcess::Err() const { return ReadFile(err_); }

Outcome RunProgram(const std::string& program, const std::filesystem::path& workDir,
                   const std::vector<std::string>& env, const std::vector<std::string>& args) {
  ChildProcess child(program, workDir, env, args);
  Outcome o;
  o.status = child.Wait();
  o.out = child.Out();
  o.err = child.Err();
  return o;
}

int RunShell(const std::string& command, std::string* out) {
  TempDir tmp;
  const std::filesystem::path captured = tmp.Path() / "out";
  const int status = std::system((command + " >" + captured.string() + " 2>&1").c_str());
  if (out != nullptr) *out = ReadFile(captured);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0, which lets the kernel choose a free one; getsockname then reads it back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tidewell::testing
