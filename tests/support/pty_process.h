#pragma once
// A child whose controlling terminal is a pseudo-terminal that the test
// drives, as a person at a keyboard would: it reads what the child shows
// and types into it. Standard input, output and error are the terminal too.
//
//   PtyProcess child(TALVORN_WALLET_BIN, {"encryptwallet"}, dir.path(), {});
//   child.expect("New passphrase: ");
//   child.type("secret\n");

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/fd.h"
#include "support/process.h"

namespace talvorn::test_support {

class PtyProcess {
 public:
  // Starts program with args in cwd, in a new session on a new terminal.
  PtyProcess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             const EnvChanges& env);
  // A child still running is killed and reaped.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Reads the terminal until everything shown since the last expect holds
  // text; returns what was shown up to and including it. Throws
  // std::runtime_error, with what was shown, at the time-out or the end.
  std::string expect(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Types text, as keys (a "\n" is Enter, "\x03" is Ctrl-C).
  void type(const std::string& text);
  // Reads what is left to show and waits for the child's end; the status is
  // the exit status or 128 + the signal, out is what was shown since the
  // last expect.
  ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  pid_t pid() const { return _pid; }
  // The terminal's local-mode flags now (ECHO among them).
  unsigned local_flags() const;

 private:
  bool read_some(std::chrono::steady_clock::time_point deadline);

  Fd _master;
  pid_t _pid = -1;
  bool _reaped = false;
  std::string _pending;  // shown but not yet matched
};

}  // namespace talvorn::test_support
