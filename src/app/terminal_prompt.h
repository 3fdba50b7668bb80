#pragma once
// Asks for a passphrase on the controlling terminal (/dev/tty) with echo off,
// whatever standard input and output are connected to.

#include <string_view>

#include "common/secret.h"

namespace talvorn {

// Writes the prompt to the terminal and reads one line without echoing it.
// The terminal's settings are restored on every path; Ctrl-C and the other
// signals that end or stop the process are held back until then, and take
// effect afterwards as they would have. Fails with WalletError when the
// process has no controlling terminal ("a WHAT is needed and there is no
// terminal to ask for it (use FILE_OPTION)"), or when a held signal does not
// end it ("WHAT entry interrupted").
SecretString ask_on_terminal(std::string_view prompt, std::string_view what = "passphrase",
                             std::string_view file_option = "--passphrase-file");

}  // namespace talvorn
