// What keeps one wallet file safe from its own concurrent writers, from
// killed writers and from other local users: the writer lock, the clean-up
// of stale temporary files, the ownership and link rules, owner-only
// directories.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/fd.h"
#include "storage/file_lock.h"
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

// Exercises WalletStore inside the test process, on files in temporary directories. The lock tests
// hold a WalletWriteLock and ask through a forked child whether it can be taken; the refusal tests
// compare the WalletError text exactly and then read the files back to see that nothing changed.
// Records and texts made from pattern number n carry next_nonce n, so a load tells which wallet
// was read. Files are given to this uid to play another user's, which takes root, so those tests,
// or their last part, skip otherwise.
constexpr uid_t NOBODY = 65534;

// Whether another process could take the lock on lock_path right now.
bool lock_is_free(const std::string& lock_path) {
  // The probe runs in a child so that a lock it obtains is gone again when the child exits.
  pid_t pid = ::fork();
  if (pid == 0) {
    // A flock belongs to the open file description. The child therefore opens the file itself: on
    // a descriptor inherited from the holder, the call would succeed although the lock is held.
    // Without O_CREAT, a missing lock file counts as not free.
    Fd fd(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
    ::_exit(fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal also counts as not free.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Turns a refusal into text that can be compared whole. Exceptions of other types pass through and
// fail the test; if nothing is thrown, the returned phrase matches no expected message.
std::string message_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const WalletError& e) {
    return e.what();
  }
  return "(no WalletError)";
}

TEST(WalletWriteLockTest, ExcludesOtherWritersAndOutlivesTheSavesItCovers) {
  TempDir dir;
  WalletStore store(dir / "w.wallet");
  (void)store.save(pattern_record(1));
  const std::string lock_path = dir / ".w.wallet.lock";
  {
    // The argument false asks for the lock of a wallet that must already exist.
    const WalletWriteLock lock = store.lock_for_write(false);
    EXPECT_EQ(lock.path(), lock_path);
    EXPECT_FALSE(lock_is_free(lock_path));
    // The save replaces the wallet's inode; the lock is elsewhere and holds.
    (void)store.save(pattern_record(2));
    EXPECT_FALSE(lock_is_free(lock_path));
    // Readers never need it.
    EXPECT_EQ(store.load().next_nonce, 2);
  }
  // The end of the block released the lock, but the lock file stays, as the mode check below
  // relies on.
  EXPECT_TRUE(lock_is_free(lock_path));
  EXPECT_EQ(file_mode(lock_path), 0600u);
}

TEST(WalletWriteLockTest, IsReleasedWhenItsHolderIsKilled) {
  TempDir dir;
  WalletStore store(dir / "w.wallet");
  (void)store.save(pattern_record(1));
  // The pipe carries one byte from the child, the sign that it holds the lock.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child keeps the lock through pause until SIGKILL, so its destructor does not run and the
    // release is left to the kernel.
    const WalletWriteLock lock = store.lock_for_write(false);
    [[maybe_unused]] ssize_t n = ::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  // Blocks until the child has the lock; without this the probe below could run first and find it
  // free.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_FALSE(lock_is_free(dir / ".w.wallet.lock"));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Probed after waitpid, since kill returns before the child has necessarily ended and its
  // descriptors are closed.
  EXPECT_TRUE(lock_is_free(dir / ".w.wallet.lock"));
  const WalletWriteLock again = store.lock_for_write(false);  // would wait forever if it were still held
}

// A writer that finds the lock held says so once, after the notice time,
// and gives up at the limit with the file as it was; one that gets the lock
// in time says nothing more. (The program waits 1 s and 60 s.)
TEST(WalletWriteLockTest, AWaitIsAnnouncedOnceAndEndsAtTheLimit) {
  using std::chrono::milliseconds;
  TempDir dir;
  WalletStore store(dir / "w.wallet");
  (void)store.save(pattern_record(1));
  const std::string before = read_file(store.path);
  std::vector<std::string> notices;
  // The notice is due after 50 ms and the limit is 200 ms, short enough for a test; the messages
  // show the limit as 0.2 s.
  const WalletLockWait wait{milliseconds(50), milliseconds(200),
                            [&](const std::string& line) { notices.push_back(line); }};
  {
    // Holder and waiter are in one process and still exclude each other, because the lock goes
    // with the open file and not with the process.
    const WalletWriteLock held = store.lock_for_write(false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(message_of([&] { (void)store.lock_for_write(false, wait); }),
              "gave up after 0.2 s: another command still holds the wallet's lock " + dir / ".w.wallet.lock" +
                  " (nothing was changed)");
    // The clock was read before the call, so a slow machine can only lengthen the time measured.
    // An upper bound would depend on the load and is not checked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(200));
    EXPECT_EQ(notices, std::vector<std::string>{"note: another command holds the wallet's lock " +
                                                dir / ".w.wallet.lock" + "; waiting up to 0.2 s for it"});
    EXPECT_EQ(read_file(store.path), before);
  }
  // Cleared so that the last check sees the second attempt alone.
  notices.clear();
  const WalletWriteLock free_now = store.lock_for_write(false, wait);
  EXPECT_TRUE(notices.empty());
}

TEST(WalletWriteLockTest, ForAMissingWalletCreatesNothingUnlessAskedTo) {
  TempDir dir;
  // The directory data does not exist either, so both it and the lock file could be created by
  // mistake.
  WalletStore store(dir / "data/w.wallet");
  EXPECT_EQ(message_of([&] { (void)store.lock_for_write(false); }), "wallet file not found: " + store.path);
  EXPECT_TRUE(list_dir(dir.path()).empty());
  const WalletWriteLock lock = store.lock_for_write(true);
  // With true, the directory and the lock file are made, but not the wallet itself: that is left
  // to a save.
  EXPECT_EQ(list_dir(dir / "data"), std::vector<std::string>{".w.wallet.lock"});
}

TEST(WalletWriteLockTest, RefusesALockFileThatIsALinkOrAnotherUsers) {
  TempDir dir;
  WalletStore store(dir / "w.wallet");
  (void)store.save(pattern_record(1));
  // The target does not exist, so an open that followed the link with O_CREAT would create it; the
  // access check below looks for that.
  ASSERT_EQ(::symlink("elsewhere", (dir / ".w.wallet.lock").c_str()), 0);
  EXPECT_EQ(message_of([&] { (void)store.lock_for_write(false); }),
            "refusing lock file " + dir / ".w.wallet.lock" + ": it is a symbolic link");
  EXPECT_FALSE(::access((dir / "elsewhere").c_str(), F_OK) == 0);
  // The link half has already run at this point; the rest needs chown.
  if (::geteuid() != 0) GTEST_SKIP() << "a lock file of another user needs root to make";
  ::unlink((dir / ".w.wallet.lock").c_str());
  // Open to everybody, and the test runs as root, so the refusal must come from the owner check
  // and not from a failed open.
  write_file(dir / ".w.wallet.lock", "", 0666);
  ASSERT_EQ(::chown((dir / ".w.wallet.lock").c_str(), NOBODY, NOBODY), 0);
  EXPECT_EQ(message_of([&] { (void)store.lock_for_write(false); }),
            "refusing lock file " + dir / ".w.wallet.lock" + ": it belongs to another user (uid 65534)");
}

TEST(StaleTempFilesTest, TheLockRemovesOnlyThisWalletsOwnLeftovers) {
  TempDir dir;
  WalletStore store(dir / "w.wallet");
  (void)store.save(pattern_record(1));
  // A leftover counts as this wallet's when its name is the wallet's temporary prefix followed by
  // 16 lower-case hex digits, as in this and the next file.
  write_file(dir / ".w.wallet.tmp-0123456789abcdef", "a killed save");
  write_file(dir / ".w.wallet.tmp-fedcba9876543210", "another");
  // Not ours: other names, another wallet, a link.
  write_file(dir / ".w.wallet.tmp-0123", "short suffix");
  // On a file system that ignores case this would be the same name as the first leftover; the test
  // relies on names that differ in case.
  write_file(dir / ".w.wallet.tmp-0123456789ABCDEF", "upper case");
  write_file(dir / ".x.wallet.tmp-0123456789abcdef", "another wallet");
  // The name fits the pattern exactly, so what keeps it is being a link.
  ASSERT_EQ(::symlink("w.wallet", (dir / ".w.wallet.tmp-aaaaaaaaaaaaaaaa").c_str()), 0);
  const WalletWriteLock lock = store.lock_for_write(false);
  // Comparing the full listing shows both that the two leftovers are gone and that nothing else
  // was touched.
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{".w.wallet.lock", ".w.wallet.tmp-0123", ".w.wallet.tmp-0123456789ABCDEF",
                                      ".w.wallet.tmp-aaaaaaaaaaaaaaaa", ".x.wallet.tmp-0123456789abcdef", "w.wallet"}));
}

TEST(StaleTempFilesTest, AnotherUsersLeftoverStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  TempDir dir;
  WalletStore store(dir / "w.wallet");
  (void)store.save(pattern_record(1));
  // The name is one the clean-up would remove if the file were the user's own, so the owner alone
  // decides here.
  write_file(dir / ".w.wallet.tmp-0123456789abcdef", "theirs");
  ASSERT_EQ(::chown((dir / ".w.wallet.tmp-0123456789abcdef").c_str(), NOBODY, NOBODY), 0);
  // Taking the lock is what runs the clean-up.
  const WalletWriteLock lock = store.lock_for_write(false);
  EXPECT_EQ(read_file(dir / ".w.wallet.tmp-0123456789abcdef"), "theirs");
}

TEST(WalletOwnershipTest, AFileOthersMayWriteIsRefusedByLoadAndSave) {
  // One mode where the group may write, one where others may, and one where both may; shown is the
  // text the message must contain.
  struct Case {
    unsigned mode;
    const char* shown;
  } cases[] = {{0620, "0620"}, {0602, "0602"}, {0666, "0666"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TempDir dir;
    WalletStore store(dir / "w.wallet");
    write_file(store.path, pattern_wallet_text(1), c.mode);
    // chmod is not subject to the umask, which at creation could strip the very bits under test:
    // 022 turns 0666 into 0644.
    ASSERT_EQ(::chmod(store.path.c_str(), c.mode), 0);
    const std::string expected =
        "refusing wallet file " + store.path + ": group or others may write it (mode " + c.shown + ")";
    EXPECT_EQ(message_of([&] { store.load(); }), expected);
    // A save replaces the file, so it has to refuse as well, or it would overwrite a wallet that
    // load does not accept.
    EXPECT_EQ(message_of([&] { (void)store.save(pattern_record(2)); }), expected);
    EXPECT_EQ(read_file(store.path), pattern_wallet_text(1));
  }
  // Readable by others is the user's choice, and loads.
  TempDir dir;
  write_file(dir / "w.wallet", pattern_wallet_text(3), 0644);
  ASSERT_EQ(::chmod((dir / "w.wallet").c_str(), 0644), 0);
  EXPECT_EQ(WalletStore(dir / "w.wallet").load().next_nonce, 3);
}

TEST(WalletOwnershipTest, AnotherUsersFileIsRefusedThroughLinksToo) {
  if (::geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  TempDir dir;
  write_file(dir / "theirs.wallet", pattern_wallet_text(1));
  ASSERT_EQ(::chown((dir / "theirs.wallet").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(::symlink("theirs.wallet", (dir / "mine.wallet").c_str()), 0);
  // Both names must give this message, with the path of the target: the link is resolved first and
  // the owner checked on the file it leads to.
  const std::string expected =
      "refusing wallet file " + dir / "theirs.wallet" + ": it belongs to another user (uid 65534)";
  for (const char* name : {"theirs.wallet", "mine.wallet"}) {
    SCOPED_TRACE(name);
    WalletStore store(dir / name);
    EXPECT_EQ(message_of([&] { store.load(); }), expected);
    EXPECT_EQ(message_of([&] { (void)store.save(pattern_record(2)); }), expected);
  }
  EXPECT_EQ(read_file(dir / "theirs.wallet"), pattern_wallet_text(1));
}

// In a sticky directory that anyone may write (like /tmp), a link is followed
// only when it belongs to the user or to the directory's owner.
TEST(WalletOwnershipTest, LinksInStickyWorldWritableDirectoriesFollowTheKernelsRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root to make";
  TempDir dir;
  const std::string tmp = dir / "tmp";
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  // Sets the sticky bit and write permission for everybody, the two conditions under which the
  // link's owner matters.
  ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
  write_file(dir / "victim.wallet", pattern_wallet_text(1));
  write_file(dir / "attacker.wallet", pattern_wallet_text(5));
  ASSERT_EQ(::symlink((dir / "attacker.wallet").c_str(), (tmp + "/planted").c_str()), 0);
  // lchown changes the link itself. The wallet it points to keeps the test's owner, so a refusal
  // can only be due to the link.
  ASSERT_EQ(::lchown((tmp + "/planted").c_str(), NOBODY, NOBODY), 0);
  ASSERT_EQ(::symlink((dir / "victim.wallet").c_str(), (tmp + "/mine").c_str()), 0);

  const std::string refused = "refusing symbolic link " + tmp +
                              "/planted: it lies in the world-writable sticky directory " + tmp +
                              " and belongs to another user (uid 65534)";
  // Constructing the store checks nothing; load, save and lock_for_write each have to refuse on
  // their own.
  WalletStore planted(tmp + "/planted");
  EXPECT_EQ(message_of([&] { planted.load(); }), refused);
  EXPECT_EQ(message_of([&] { (void)planted.save(pattern_record(9)); }), refused);
  EXPECT_EQ(message_of([&] { (void)planted.lock_for_write(true); }), refused);
  EXPECT_EQ(read_file(dir / "attacker.wallet"), pattern_wallet_text(5));
  // The same directory, but a link of the user's own: nonce 1 shows that it was followed to
  // victim.wallet.
  EXPECT_EQ(WalletStore(tmp + "/mine").load().next_nonce, 1);

  // The directory's owner may plant links there: the kernel trusts them too.
  ASSERT_EQ(::chown(tmp.c_str(), NOBODY, NOBODY), 0);
  // Link and directory now have the same owner. Nonce 5 shows that the link refused above is
  // followed, through the same store object, so the rule is applied anew on each call.
  EXPECT_EQ(planted.load().next_nonce, 5);
  // Without the sticky bit, the directory's permissions are the whole story.
  ASSERT_EQ(::chown(tmp.c_str(), 0, 0), 0);
  // The directory went back to root first, so its owner no longer matches the link's, and the
  // missing sticky bit is the one reason left to follow it.
  ASSERT_EQ(::chmod(tmp.c_str(), 0777), 0);
  EXPECT_EQ(planted.load().next_nonce, 5);
}

TEST(WalletDirectoriesTest, CreatedOwnerOnlyWhateverTheUmask) {
  TempDir dir;
  // A umask of 0 strips nothing, so the modes below are those the store asked for; under 077 even
  // a careless 0777 would look like 0700. It is process-wide, hence restored straight after the
  // save.
  const mode_t old = ::umask(0);
  (void)WalletStore(dir / "a/b/w.wallet").save(pattern_record(1));
  ::umask(old);
  EXPECT_EQ(file_mode(dir / "a"), 0700u);
  // Both levels were missing, and both must be owner-only, not just the one that holds the wallet.
  EXPECT_EQ(file_mode(dir / "a/b"), 0700u);
  EXPECT_EQ(file_mode(dir / "a/b/w.wallet"), 0600u);
}

}  // namespace
}  // namespace talvorn
