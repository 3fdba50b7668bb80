#pragma once
// The --json form of a command's result: one JSON object on one line, made
// from the same value as its text, so that it carries the same fields (a
// private key is in neither), and for a transfer the node accepted what it
// paid. The JSON library stays behind this header: the commands that print
// text compile and start without it.

#include <string>

#include "app/command_result.h"

namespace talvorn {

// The object of result. A node reply that a query prints as it came
// (getinfo, balance, fee, mine) is a failure here when it begins with
// "error:" or is empty: a script reading JSON must not take a refusal for an
// answer. Throws WalletError for those; nothing else fails, and text that is
// not valid UTF-8 comes out with U+FFFD in place of its invalid bytes. With
// ascii_only, every character beyond ASCII and DEL is written as its \u
// escape, which leaves the value the same: for a terminal, which would act
// on the controls among them.
std::string json_result(const CommandResult& result, bool ascii_only = false);

}  // namespace talvorn
