/*
 * Turns a uid into an account name and a name or numeric text into a uid, through the passwd
 * database. Both directions wrap their libc call in a lambda of one shape and hand it to a shared
 * retry loop, so the buffer handling exists once. A text of digits skips the database altogether.
 */
#include "rpc/system_user.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <vector>

namespace talvorn {
namespace {

// One reentrant passwd lookup, its buffer grown while the entry does not
// fit; nothing when there is no entry or the lookup fails.
std::optional<passwd> find_user(const std::function<int(passwd*, char*, std::size_t, passwd**)>& lookup,
                                std::vector<char>& buffer) {
  const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  buffer.resize(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = lookup(&entry, buffer.data(), buffer.size(), &found);
    // From 1024 bytes, ten doublings reach the 1 MiB cap; an ERANGE at or above the cap falls
    // through to the next test and counts as not found.
    if (rc == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    // The strings of the returned entry point into buffer, so the caller owns the buffer and must
    // copy what it keeps before the buffer goes.
    return entry;
  }
}

}  // namespace

std::optional<std::string> user_name(uid_t uid) {
  const auto by_uid = [uid](passwd* e, char* b, std::size_t n, passwd** found) {
    return ::getpwuid_r(uid, e, b, n, found);
  };
  std::vector<char> buffer;
  const auto entry = find_user(by_uid, buffer);
  if (!entry || entry->pw_name == nullptr || *entry->pw_name == '\0') return std::nullopt;
  return std::string(entry->pw_name);
}

std::optional<uid_t> user_id(const std::string& name_or_uid) {
  const bool numeric = !name_or_uid.empty() &&
                       std::all_of(name_or_uid.begin(), name_or_uid.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (numeric) {
    // (uid_t)-1 is no one's: it means "unchanged" to the calls that take a uid.
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(name_or_uid.data(), name_or_uid.data() + name_or_uid.size(), uid);
    // With a 32-bit uid_t, "4294967296" overflows and "4294967295" equals (uid_t)-1; both give
    // nothing and are not retried as names.
    if (error != std::errc() || end != name_or_uid.data() + name_or_uid.size() || uid == static_cast<uid_t>(-1)) {
      return std::nullopt;
    }
    return uid;
  }
  const auto by_name = [&name_or_uid](passwd* e, char* b, std::size_t n, passwd** found) {
    return ::getpwnam_r(name_or_uid.c_str(), e, b, n, found);
  };
  std::vector<char> buffer;
  const auto entry = find_user(by_name, buffer);
  if (!entry) return std::nullopt;
  return entry->pw_uid;
}

}  // namespace talvorn
