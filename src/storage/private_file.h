#pragma once
// The files beside the wallet that hold its records (the payment journal,
// the address book) take the wallet file's rules: the user's own regular
// file that no one else may write, never reached through a symbolic link.
// Every refusal is a WalletError "refusing WHAT PATH: WHY", where what
// names the kind of file ("payment journal", "address book").

#include <string>
#include <string_view>

#include "common/fd.h"

namespace talvorn {

[[noreturn]] void refuse_private_file(std::string_view what, const std::string& path, const std::string& why);

// Refuses the file open at fd unless it is the user's own regular file that
// no one else may write.
void check_own_file(int fd, std::string_view what, const std::string& path);

// Before a file is created or replaced at path: refuses a link or anything
// but a regular file standing there, and a file of another user or one
// that others may write. Nothing at path, or a path that cannot be looked
// at, passes: the open or the replacement that follows says what is wrong.
void check_standing(std::string_view what, const std::string& path);

// The file at path opened to read, without following a link or waiting on a
// fifo, once check_own_file has passed; an invalid Fd when nothing is there.
Fd open_own_file(std::string_view what, const std::string& path);

}  // namespace talvorn
