#pragma once
// The system's user accounts, looked up only when a message or a decision
// needs them: the lookup may ask a directory service.

#include <sys/types.h>

#include <optional>
#include <string>

namespace talvorn {

// The account's name, or nothing when the system knows no name for uid.
std::optional<std::string> user_name(uid_t uid);

// The uid of a user name or of a numeric uid (all digits, taken as it is);
// nothing when the system knows no such name.
std::optional<uid_t> user_id(const std::string& name_or_uid);

}  // namespace talvorn
