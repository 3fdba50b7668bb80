#pragma once
// Asks for a passphrase on the controlling terminal (/dev/tty) with echo off,
// or for a confirmation with echo on, whatever standard input and output are
// connected to.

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

  // Writes text to the terminal as it is.
  void show(std::string_view text) const;
  // Shows prompt and reads one line into line with echo off, under the
  // rules of ask_on_terminal ("WHAT entry interrupted"); false when the
  // input ended (Ctrl-D) before an Enter. What was typed ahead of the first
  // prompt is dropped, as there; after it, what was typed or pasted ahead
  // is the next line.
  bool ask_hidden(std::string_view prompt, std::string_view what, SecretString& line);

 private:
  Fd _tty;
  bool _asked = false;
};

}  // namespace talvorn
