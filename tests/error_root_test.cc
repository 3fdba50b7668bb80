// Every kind of failure the wallet reports is caught by its one root with
// its message, and is still the standard exception a caller of one kind
// handles: an operating-system failure keeps its errno.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>

#include "common/errors.h"
#include "common/integer.h"

namespace talvorn {
namespace {

std::string caught_by_root(const std::function<void()>& fail) {
  try {
    fail();
  } catch (const Error& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

TEST(ErrorRootTest, EachKindIsCaughtByTheRootWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string message;
  };
  const Case cases[] = {
      {"the wallet's own", [] { throw WalletError("missing scheme_id"); }, "missing scheme_id"},
      {"a value that does not convert", [] { (void)to_int64("x7", "amount"); }, "invalid integer for amount: 'x7'"},
      {"the operating system's", [] { throw_os_error(EACCES, "open w"); }, "open w: Permission denied"},
      {"an accepted transfer not saved", [] { throw AcceptedButUnsaved("accepted", 4, "disk full"); },
       "the node accepted the transaction with nonce 4, but the wallet file could not be updated (disk full); start "
       "the next send with --nonce 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(caught_by_root(c.fail), c.message);
  }
}

TEST(ErrorRootTest, KindsStayTheStandardExceptionsTheyWere) {
  try {
    throw_os_error(ENOSPC, "write w");
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOSPC);
  }
  EXPECT_THROW(throw_os_error(ENOSPC, "write w"), std::system_error);
  EXPECT_THROW((void)to_int64("", "fee"), ValueError);
  EXPECT_THROW(throw WalletError("w"), std::runtime_error);
  // The kinds stay apart: a handler of the wallet's own catches no other.
  const auto os_as_wallet = [] {
    try {
      throw_os_error(EIO, "read w");
    } catch (const WalletError&) {
      return true;
    } catch (const Error&) {
      return false;
    }
  };
  EXPECT_FALSE(os_as_wallet());
}

}  // namespace
}  // namespace talvorn
