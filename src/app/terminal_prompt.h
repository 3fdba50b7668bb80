#pragma once
// Asks for a passphrase on the controlling terminal (/dev/tty) with echo off,
// whatever standard input and output are connected to.

#include <string_view>

#include "common/secret.h"

namespace talvorn {

// Writes the prompt to the terminal and reads one line without echoing it.
// The terminal's settings are restored on every path; Ctrl-C and every other
// signal that would end the process from outside (SIGTERM, SIGHUP, SIGUSR1,
// SIGALRM, SIGPIPE, ...), and Ctrl-Z, are held back until then, and take
// effect afterwards as they would have. Fails with WalletError when the
// process has no controlling terminal, or when a held signal does not end it.
SecretString ask_on_terminal(std::string_view prompt);

}  // namespace talvorn
