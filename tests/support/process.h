#pragma once
// Child processes for end-to-end tests: any binary with its own arguments,
// environment and working directory. Standard output and error go to memory
// files rather than pipes, so a chatty long-running child (a node logging
// every request) never blocks on a pipe nobody is reading, and both can be
// read at any time.
//
//   DevnodeProcess node(TALVORN_DEVNODE_BIN, {"--reward", "7"});
//   ... talk to node.port() ...
//   ProcessResult end = node.stop();  // SIGTERM, then the exit status

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/fd.h"

namespace talvorn::test_support {

// Variables to set (a value) or remove (nullopt) in the child; the rest of
// the test's environment is passed on.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The argv and envp of a child (this process's environment with changes
// applied), built before the child starts: after a fork, a child of a
// threaded process may not allocate.
class ExecVectors {
 public:
  ExecVectors(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env);
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;
  char* const* argv() { return _argv.data(); }
  char* const* envp() { return _envp.data(); }

 private:
  std::vector<std::string> _argv_strings;
  std::vector<std::string> _env_strings;
  std::vector<char*> _argv;
  std::vector<char*> _envp;
};

struct ProcessSetup {
  std::string program;  // a path; no PATH search
  std::vector<std::string> args;
  EnvChanges env;
  std::string cwd;    // empty: the test's own
  std::string input;  // standard input
};

struct ProcessResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

class Process {
 public:
  // Starts the child; throws std::system_error when it cannot.
  explicit Process(const ProcessSetup& setup);
  // A child still running is killed (SIGKILL) and reaped.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return _pid; }
  // Everything the child has written so far.
  std::string out() const;
  std::string err() const;

  // The first line of standard output without its LF, once the child has
  // written it. Throws std::runtime_error, with the child's standard error,
  // when the child ends or the time-out passes first.
  std::string first_line(std::chrono::milliseconds timeout) const;

  void send_signal(int signo) const;
  // Waits for the child to end; when the time-out passes first, kills it
  // and throws std::runtime_error.
  ProcessResult wait(std::chrono::milliseconds timeout);

 private:
  bool reap(bool block);

  Fd _out;
  Fd _err;
  pid_t _pid = -1;
  std::optional<int> _status;
};

// Runs a child to its end (or kills it after the time-out and throws).
ProcessResult run_process(const ProcessSetup& setup,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

// The development node on an ephemeral loopback port ("--port 0" is added to
// args; the port is read from its first line of output).
class DevnodeProcess {
 public:
  DevnodeProcess(const std::string& binary, std::vector<std::string> args, EnvChanges env = {});

  int port() const { return _port; }
  Process& process() { return _process; }
  const Process& process() const { return _process; }

  // Sends signo and waits for the exit.
  ProcessResult stop(int signo = SIGTERM);

 private:
  Process _process;
  int _port = 0;
};

}  // namespace talvorn::test_support
