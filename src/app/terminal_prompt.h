#pragma once
// Asks for a passphrase on the controlling terminal (/dev/tty) with echo off,
// or for a confirmation with echo on, whatever standard input and output are
// connected to.

#include <memory>
#include <string>
#include <string_view>

#include "common/fd.h"
#include "common/secret.h"

namespace talvorn {

// Writes the prompt to the terminal and reads one line without echoing it.
// The terminal's settings are restored on every path; Ctrl-C and every other
// signal that would end the process from outside (SIGTERM, SIGHUP, SIGUSR1,
// SIGALRM, SIGPIPE, ...), and Ctrl-Z, are held back until then, and take
// effect afterwards as they would have. Fails with WalletError when the
// process has no controlling terminal ("a WHAT is needed and there is no
// terminal to ask for it (use FILE_OPTION)"), or when a held signal does not
// end it ("WHAT entry interrupted").
SecretString ask_on_terminal(std::string_view prompt, std::string_view what = "passphrase",
                             std::string_view file_option = "--passphrase-file");

// Shows question on the terminal and reads one line with echo on, under the
// same signal and settings rules: true for "y" or "yes" in any case, false
// for anything else, the end of input or an interruption. Fails with
// WalletError no_terminal when the process has no controlling terminal.
bool confirm_on_terminal(std::string_view question, const std::string& no_terminal);

// The controlling terminal held open for a dialogue of several steps, such
// as a backup to check or a phrase typed a few words at a time.
class Terminal {
 public:
  // WalletError no_terminal when the process has none.
  explicit Terminal(const std::string& no_terminal);
  Terminal(Terminal&&) noexcept;
  Terminal& operator=(Terminal&&) noexcept;
  ~Terminal();

  // Writes text to the terminal as it is.
  void show(std::string_view text) const;
  // Shows prompt and reads one line into line with echo off, under the
  // rules of ask_on_terminal ("WHAT entry interrupted"); false when the
  // input ended (Ctrl-D) before an Enter. What was typed ahead of the first
  // prompt is dropped, as there; after it, what was typed or pasted ahead
  // is the next line. In a hidden run, each prompt first drops what was
  // typed ahead of it.
  bool ask_hidden(std::string_view prompt, std::string_view what, SecretString& line);

  // A run of hidden answers (HiddenRun), for a dialogue whose answers are
  // secret and whose screen is cleared between them: from begin to end the
  // echo stays off and the signals stay held, so that an answer typed before
  // its prompt appears is never shown, and each prompt drops what was typed
  // ahead of it. Ending it restores the terminal, then delivers the signals.
  void begin_hidden_run();
  void end_hidden_run();

 private:
  struct HiddenState;

  Fd _tty;
  bool _asked = false;
  std::unique_ptr<HiddenState> _hidden;
};

// Holds a terminal's hidden run for its lifetime.
class HiddenRun {
 public:
  explicit HiddenRun(Terminal& terminal) : _terminal(terminal) { _terminal.begin_hidden_run(); }
  ~HiddenRun() { _terminal.end_hidden_run(); }
  HiddenRun(const HiddenRun&) = delete;
  HiddenRun& operator=(const HiddenRun&) = delete;

 private:
  Terminal& _terminal;
};

}  // namespace talvorn
