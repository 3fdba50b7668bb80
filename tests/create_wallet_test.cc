// Wallet creation through WalletClient: an injected key generator, or the
// backend over a stand-in liboqs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/wallet_client.h"
#include "common/errors.h"
#include "support/built_programs.h"
#include "support/records.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::pattern_record;
using test_support::pattern_wallet_text;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;

const std::string FAKE = test_support::fake_oqs_library();

// Every client a test builds shares this fixture's RPC client, store and call counter, so a second
// client finds the wallet the first one wrote. GoogleTest builds a new fixture for each test,
// which resets the count and the directory.
class CreateWalletTest : public ::testing::Test {
 protected:
  WalletClient Client(KeygenFn keygen, std::optional<std::string> liboqs = std::nullopt) {
    return WalletClient(_rpc, _store, {.keygen = std::move(keygen), .liboqs_path = std::move(liboqs)});
  }
  // The record is captured by value because the returned function is called after this one has
  // ended. The counter lets a test tell a refusal before key generation from a failure after it.
  KeygenFn Counting(WalletRecord record) {
    return [this, record] {
      ++_keygen_calls;
      return record;
    };
  }
  // Only WalletError is turned into text; another exception type escapes and fails the test. If
  // create() succeeds, the failure is recorded here and the empty string also fails the caller's
  // comparison with a message.
  std::string CreateError(WalletClient client, bool force) {
    try {
      client.create(force);
    } catch (const WalletError& e) {
      return e.what();
    }
    ADD_FAILURE() << "created";
    return "";
  }

  // Must stay above _store, whose initializer reads it: members are built in declaration order.
  // The data directory in the store's path does not exist until a test or create() makes it.
  TempDir _dir;
  // The callback throws on any request, so a test that needed a node would fail instead of
  // reaching one.
  TextRpcClient _rpc{"127.0.0.1", 1, "", 8.0, [](const std::string&) -> std::string { throw WalletError("no node"); }};
  WalletStore _store{_dir / "data/talvorn.wallet"};
  int _keygen_calls = 0;
};

TEST_F(CreateWalletTest, WritesANewWalletInAMissingDirectory) {
  WalletRecord saved = Client(Counting(pattern_record(1))).create();
  EXPECT_EQ(saved, pattern_record(1));
  EXPECT_EQ(read_file(_store.path), pattern_wallet_text(1));
  EXPECT_EQ(test_support::file_mode(_store.path), 0600u);
  // Creating a wallet asks nothing of the node.
  EXPECT_TRUE(_rpc.sent().empty());
}

TEST_F(CreateWalletTest, AnExistingWalletNeedsForce) {
  Client(Counting(pattern_record(1))).create();
  ::chmod(_store.path.c_str(), 0644);
  EXPECT_EQ(CreateError(Client(Counting(pattern_record(9))), false),
            "wallet already exists: " + _store.path + " (pass --force to overwrite)");
  // The count is still 1 from the first create(), so the refusal came before the second generator
  // was called.
  EXPECT_EQ(_keygen_calls, 1);
  EXPECT_EQ(read_file(_store.path), pattern_wallet_text(1));

  Client(Counting(pattern_record(9))).create(true);
  EXPECT_EQ(read_file(_store.path), pattern_wallet_text(9));
  // The file was set to 0644 above, so 0600 here shows that an overwrite does not keep the old
  // file's mode.
  EXPECT_EQ(test_support::file_mode(_store.path), 0600u);
}

// The wallet path is resolved once, so the existence check, the lock and the
// save all reach the link's target: a dangling link gets its target's
// missing directory and file, a link to a wallet needs --force, and the link
// stays a link with nothing written beside it.
TEST_F(CreateWalletTest, ThroughALinkTheWalletLandsOnTheLinksTarget) {
  ASSERT_EQ(::mkdir((_dir / "data").c_str(), 0700), 0);
  // A relative link target is resolved from the link's own directory, so data/../keys/w.wallet
  // means keys/w.wallet under the temporary directory. Only data exists at this point; keys has to
  // come from create().
  ASSERT_EQ(::symlink("../keys/w.wallet", _store.path.c_str()), 0);
  const std::string target = _dir / "keys/w.wallet";
  Client(Counting(pattern_record(1))).create();
  EXPECT_EQ(read_file(target), pattern_wallet_text(1));
  EXPECT_EQ(test_support::file_mode(_dir / "keys"), 0700u);
  // The message names the link, the path the user knows, although the wallet found is the one at
  // the target.
  EXPECT_EQ(CreateError(Client(Counting(pattern_record(9))), false),
            "wallet already exists: " + _store.path + " (pass --force to overwrite)");

  Client(Counting(pattern_record(9))).create(true);
  EXPECT_EQ(read_file(target), pattern_wallet_text(9));
  EXPECT_EQ(test_support::file_mode(target), 0600u);
  struct stat st;
  // lstat describes the link itself, where stat would follow it and report the regular file behind
  // it.
  ASSERT_EQ(::lstat(_store.path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test_support::list_dir(_dir / "data"), std::vector<std::string>{"talvorn.wallet"});
}

// Each case spoils one field of an otherwise unchanged pattern record, so the expected message can
// be tied to that field.
TEST_F(CreateWalletTest, RefusesABadKeyGenerator) {
  WalletRecord upper = pattern_record();
  upper.algorithm = "ML-DSA-87";
  WalletRecord mismatch = pattern_record();
  mismatch.address = std::string(128, 'a');
  WalletRecord not_hex = pattern_record();
  // Four characters, an even count, so the letters are what make this invalid hex, not the length.
  not_hex.public_key = "xyz0";
  struct Case {
    const char* name;
    WalletRecord record;
    const char* message;
  } cases[] = {
      {"upper-case algorithm", upper, "wallet keygen must be ml-dsa-87"},
      {"address of another key", mismatch, "generated address/pubkey mismatch"},
      {"public key not hex", not_hex, "invalid pubkey hex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CreateError(Client(Counting(c.record)), false), c.message);
    // Nothing may be saved from a rejected record. The next case relies on this too: with force
    // off, a leftover wallet would give the "already exists" message instead.
    EXPECT_FALSE(_store.exists());
  }
}

TEST_F(CreateWalletTest, ADirectoryAtTheWalletPathFailsAfterKeygen) {
  ASSERT_EQ(::mkdir((_dir / "data").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(_store.path.c_str(), 0700), 0);
  EXPECT_THROW(Client(Counting(pattern_record())).create(), std::system_error);
  // A directory does not count as an existing wallet, so the generator runs once and the error
  // comes only afterwards, as a system_error and not a WalletError.
  EXPECT_EQ(_keygen_calls, 1);
}

TEST_F(CreateWalletTest, UsesTheBackendAndSearchesAgainAfterAFailedLoad) {
  ScopedEnv no_env("TALVORN_LIBOQS", std::nullopt);
  WalletClient client = Client(nullptr, std::string("/nonexistent/liboqs.so"));
  // A liboqs installed in either system directory could satisfy the search, so failure is expected
  // only when both are absent.
  if (::access("/usr/lib/liboqs.so", F_OK) != 0 && ::access("/usr/local/lib/liboqs.so", F_OK) != 0) {
    EXPECT_THROW(client.create(), WalletError);
    EXPECT_FALSE(_store.exists());
  }
  ScopedEnv env("TALVORN_LIBOQS", FAKE);
  // This is the same client whose load failed above, so a remembered failure would make this call
  // throw.
  WalletRecord record = client.create();
  EXPECT_EQ(record.public_key.substr(0, 8), "00010203");  // the stand-in's key
  EXPECT_EQ(_store.load(), record);
  // Equal addresses show that the client keeps one backend and hands it out again.
  EXPECT_EQ(&client.oqs_backend(), &client.oqs_backend());
}

}  // namespace
}  // namespace talvorn
