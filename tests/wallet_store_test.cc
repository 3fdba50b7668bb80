// The wallet file on disk: paths, load, and a save that never tears the file
// or exposes it, whatever fails.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <system_error>

#include "common/errors.h"
#include "storage/path.h"
#include "storage/wallet_store.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::file_mode;
using test_support::list_dir;
using test_support::pattern_record;
using test_support::pattern_wallet_text;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr uid_t NOBODY = 65534;

TEST(WalletPathTest, Normalises) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"data/talvorn.wallet", "data/talvorn.wallet"},
      {"data//x.wallet", "data/x.wallet"},
      {"./data/./x", "data/x"},
      {"data/x/", "data/x"},
      {"", "."},
      {".", "."},
      {"../w/../x", "../w/../x"},
      {"//abs///x", "/abs/x"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(WalletStore(c.in).path, c.out);
  }
}

// A dangling relative link target of exactly length characters, in names of
// at most 200.
std::string long_target(std::size_t length) {
  std::string target;
  while (target.size() < length) {
    if (!target.empty()) target += '/';
    target +=
        std::string(std::min<std::size_t>(200, length - target.size()), static_cast<char>('a' + target.size() % 26));
  }
  return target;
}

// A link's target is read into a buffer that grows: targets at each size
// where it grows come out whole, up to the longest a link may hold, whose
// path past the link's directory is then too long to follow.
TEST(WalletPathTest, ResolvesLinksWhateverTheLengthOfTheirTarget) {
  const TempDir dir;
  for (const std::size_t length : {1, 63, 64, 65, 511, 512, 513, 3000, PATH_MAX - 1}) {
    SCOPED_TRACE(length);
    const std::string target = long_target(length);
    ASSERT_EQ(target.size(), length);
    const std::string link = dir / ("link" + std::to_string(length));
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    if (length < PATH_MAX - 1) {
      EXPECT_EQ(resolve_links(link), dir.path() + "/" + target);
      continue;
    }
    try {
      resolve_links(link);
      ADD_FAILURE() << "a path past PATH_MAX was followed";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), ENAMETOOLONG) << e.what();
    }
  }
}

TEST(WalletStoreTest, ExistsOnlyForRegularFiles) {
  TempDir dir;
  write_file(dir / "file", "x");
  ASSERT_EQ(::mkdir((dir / "dir").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir / "dangling").c_str()), 0);
  EXPECT_TRUE(WalletStore(dir / "file").exists());
  EXPECT_TRUE(WalletStore(dir / "link").exists());
  EXPECT_FALSE(WalletStore(dir / "dir").exists());
  EXPECT_FALSE(WalletStore(dir / "dangling").exists());
  EXPECT_FALSE(WalletStore(dir / "missing").exists());
}

TEST(WalletStoreTest, LoadReportsTheNormalisedPath) {
  TempDir dir;
  try {
    WalletStore(dir.path() + "//sub/./w.wallet").load();
    FAIL() << "loaded";
  } catch (const WalletError& e) {
    EXPECT_EQ(std::string(e.what()), "wallet file not found: " + dir.path() + "/sub/w.wallet");
  }
}

TEST(WalletStoreTest, SaveThenLoadRoundTripsAndCreatesParents) {
  TempDir dir;
  WalletStore store(dir / "a/b/c.wallet");
  (void)store.save(pattern_record(42));
  EXPECT_EQ(store.load(), pattern_record(42));
  EXPECT_EQ(read_file(store.path), pattern_wallet_text(42));
  // What show reads: every field but the key.
  WalletRecord shown = pattern_record(42);
  shown.private_key.clear();
  EXPECT_EQ(store.load_public(), shown);
  EXPECT_EQ(file_mode(store.path), 0600u);
  EXPECT_EQ(list_dir(dir / "a/b"), std::vector<std::string>{"c.wallet"});
}

TEST(WalletStoreTest, SaveReplacesWhateverWasThere) {
  TempDir dir;
  const std::string path = dir / "w.wallet";
  write_file(path, pattern_wallet_text(1) + "# a comment that does not survive\nextra=1\n", 0644);
  (void)WalletStore(path).save(pattern_record(2));
  EXPECT_EQ(read_file(path), pattern_wallet_text(2));
  EXPECT_EQ(file_mode(path), 0600u);
}

// A plain key beside sealed lines may have been planted in a sealed wallet:
// writing the record back (a submittx storing its nonce, say) would keep
// that key and drop the sealed one.
TEST(WalletStoreTest, AFileOfBothFormsIsNeverWrittenBack) {
  TempDir dir;
  const std::string path = dir / "w.wallet";
  const std::string mixed = pattern_wallet_text(1) + "kdf=argon2id\nsealed_key=00\n";
  write_file(path, mixed, 0600);
  const WalletStore store(path);
  WalletRecord record = store.load();
  ASSERT_TRUE(record.mixed_forms);
  record.next_nonce = 2;
  try {
    (void)store.save(record);
    FAIL() << "saved";
  } catch (const WalletError& e) {
    EXPECT_STREQ(e.what(), "wrong passphrase or damaged wallet file");
  }
  EXPECT_EQ(read_file(path), mixed);
}

TEST(WalletStoreTest, ModeIsOwnerOnlyWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const mode_t old = ::umask(mask);
    (void)WalletStore(dir / "w.wallet").save(pattern_record());
    ::umask(old);
    EXPECT_EQ(file_mode(dir / "w.wallet"), 0600u);
  }
}

// The link stays, and the file it names is replaced, or created when the
// link dangles.
TEST(WalletStoreTest, SaveThroughASymlinkWritesItsTarget) {
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling link" : "link to a wallet");
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
    if (!dangling) write_file(dir / "real/w.wallet", pattern_wallet_text(1), 0644);
    ASSERT_EQ(::symlink("real/w.wallet", (dir / "link.wallet").c_str()), 0);
    (void)WalletStore(dir / "link.wallet").save(pattern_record(9));
    struct stat st;
    ASSERT_EQ(::lstat((dir / "link.wallet").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(dir / "real/w.wallet"), pattern_wallet_text(9));
    EXPECT_EQ(file_mode(dir / "real/w.wallet"), 0600u);
    EXPECT_EQ(list_dir(dir / "real"), std::vector<std::string>{"w.wallet"});
    EXPECT_EQ(WalletStore(dir / "link.wallet").load(), pattern_record(9));
  }
}

TEST(WalletStoreTest, LoadsUpToOneMebibyteAndRefusesMore) {
  TempDir dir;
  const std::string path = dir / "w.wallet";
  const std::string text = pattern_wallet_text(4);
  const std::size_t limit = std::size_t{1} << 20;
  // A comment line pads the file to the size under test.
  const auto padded = [&](std::size_t size) { return text + "#" + std::string(size - text.size() - 2, 'x') + "\n"; };
  write_file(path, padded(limit), 0600);
  EXPECT_EQ(WalletStore(path).load(), pattern_record(4));
  write_file(path, padded(limit + 1), 0600);
  try {
    WalletStore(path).load();
    FAIL() << "loaded";
  } catch (const WalletError& e) {
    EXPECT_EQ(std::string(e.what()), "wallet file is too large: " + path);
  }
}

TEST(WalletStoreTest, SaveThroughASymlinkLoopFailsWithEloopAndWritesNothing) {
  TempDir dir;
  ASSERT_EQ(::symlink("b.wallet", (dir / "a.wallet").c_str()), 0);
  ASSERT_EQ(::symlink("a.wallet", (dir / "b.wallet").c_str()), 0);
  try {
    (void)WalletStore(dir / "a.wallet").save(pattern_record(3));
    FAIL() << "saved";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ELOOP);
  }
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.wallet", "b.wallet"}));
  struct stat st;
  for (const char* name : {"a.wallet", "b.wallet"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::lstat((dir / name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
  }
}

// Runs fn in a child process (so that resource limits and user changes stay
// there) and returns the errno of the std::system_error it raised, 0 when it
// succeeded, or -1 for anything else.
int errno_in_child(const std::function<void()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    try {
      fn();
    } catch (const std::system_error& e) {
      code = e.code().value();
    } catch (...) {
      code = 255;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// A failed save leaves the earlier file byte for byte and no temporary file.
class FailedSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::chmod(_dir.path().c_str(), 0755);  // reachable for an unprivileged child
    ASSERT_EQ(::mkdir(wallet_dir().c_str(), 0755), 0);
    write_file(wallet_path(), pattern_wallet_text(1), 0600);
  }
  void ExpectUntouched() {
    EXPECT_EQ(read_file(wallet_path()), pattern_wallet_text(1));
    EXPECT_EQ(list_dir(wallet_dir()), std::vector<std::string>{"w.wallet"});
  }
  std::string wallet_dir() const { return _dir / "wallets"; }
  std::string wallet_path() const { return wallet_dir() + "/w.wallet"; }
  // Hands the files to an unprivileged user when the tests run as root,
  // since root ignores permission bits.
  void ChildDropsPrivileges() const {
    if (::geteuid() == 0 && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(254);
  }
  void GiveToNobody() const {
    if (::geteuid() != 0) return;
    ASSERT_EQ(::chown(wallet_dir().c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(::chown(wallet_path().c_str(), NOBODY, NOBODY), 0);
  }

  TempDir _dir;
};

TEST_F(FailedSaveTest, WriteThatFailsPartWay) {
  // The file size limit stops the write after the first kilobyte.
  const int err = errno_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    (void)WalletStore(wallet_path()).save(pattern_record(2));
  });
  EXPECT_EQ(err, EFBIG);
  ExpectUntouched();
}

TEST_F(FailedSaveTest, DirectoryAtTheWalletPath) {
  const std::string path = wallet_dir() + "/d.wallet";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  try {
    (void)WalletStore(path).save(pattern_record(2));
    FAIL() << "saved";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EISDIR);
  }
  EXPECT_EQ(list_dir(wallet_dir()), (std::vector<std::string>{"d.wallet", "w.wallet"}));
  EXPECT_TRUE(list_dir(path).empty());
}

TEST_F(FailedSaveTest, WithoutWritePermission) {
  GiveToNobody();
  struct Case {
    const char* name;
    std::string path;
    mode_t mode;
    mode_t restored;
  } cases[] = {
      {"read-only directory", wallet_dir(), 0555, 0755},
      {"wallet file the user may not write", wallet_path(), 0400, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    const int err = errno_in_child([&] {
      ChildDropsPrivileges();
      (void)WalletStore(wallet_path()).save(pattern_record(2));
    });
    EXPECT_EQ(err, EACCES);
    ExpectUntouched();
    ASSERT_EQ(::chmod(c.path.c_str(), c.restored), 0);
  }
}

TEST_F(FailedSaveTest, RecordThatCannotBeWritten) {
  WalletRecord bad = pattern_record(2);
  bad.network = "main\nnet";  // would not read back as written
  EXPECT_THROW(WalletStore(wallet_path()).save(bad), WalletError);
  ExpectUntouched();
}

}  // namespace
}  // namespace talvorn
