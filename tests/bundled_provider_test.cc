// The last candidate of the liboqs search: the provider installed beside the
// programs (../lib/talvorn/libtalvorn_oqs.so from the program's directory),
// tried only when that file exists. The wallet binary is copied into a
// scratch install tree, since the search starts from the program's own path.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "signer/library_search.h"
#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/records.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using ::testing::HasSubstr;

// Runs a copied wallet binary in a fresh directory tree per case and judges from its exit status
// and output which signing library it loaded. The tree holds a fake library, a directory or
// nothing at the bundled place, and a case may also name a library through TALVORN_LIBOQS. A
// success shows the pattern address; a failure must match the error text exactly.
const std::string FAKE = test_support::fake_oqs_library();
const std::string NO_SIGN = test_support::fake_oqs_library("fake_oqs_no_sign");
// The file named in brackets is oqs.dll, not the bundled one, so the message stays the same
// whether the bundled place is empty or holds a directory.
const std::string NO_LIBOQS =
    "error: liboqs is required for local ML-DSA-87 keygen/sign. Install liboqs and retry "
    "(oqs.dll: cannot open shared object file: No such file or directory).\n";

// F_OK asks only whether the path exists, not whether it can be loaded; that is enough to make the
// outcome below depend on the machine.
bool machine_has_liboqs() {
  return find_in_loader_cache() || ::access("/usr/lib/liboqs.so", F_OK) == 0 ||
         ::access("/usr/local/lib/liboqs.so", F_OK) == 0;
}

// The program's name and its directory are dropped and lib/talvorn is added beside that directory,
// so both programs of one install share the file.
TEST(BundledProviderTest, ItsPlaceIsRelativeToTheProgram) {
  EXPECT_EQ(bundled_provider_path("/usr/bin/talvorn-wallet"), "/usr/lib/talvorn/libtalvorn_oqs.so");
  EXPECT_EQ(bundled_provider_path("/opt/talvorn/bin/talvorn-devnode"), "/opt/talvorn/lib/talvorn/libtalvorn_oqs.so");
}

TEST(BundledProviderTest, LoadedAfterEveryLiboqsCandidateOnlyWhereItExists) {
  // With a real liboqs found first, the cases that expect NO_LIBOQS would not fail as they must.
  if (machine_has_liboqs()) GTEST_SKIP() << "this machine has liboqs installed, which the search prefers";
  enum class Provider { ABSENT, FILE, DIRECTORY };
  struct Case {
    const char* name;
    Provider provider;
    std::optional<std::string> liboqs_env;
    int status;
    std::string out_has;  // with status 1, the exact error output
  } cases[] = {
      {"present: loaded with nothing set", Provider::FILE, std::nullopt, 0,
       std::string("address=") + test_support::PATTERN_ADDRESS},
      {"absent: the search and its message as in a build tree", Provider::ABSENT, std::nullopt, 1, NO_LIBOQS},
      {"a directory in its place is not a library", Provider::DIRECTORY, std::nullopt, 1, NO_LIBOQS},
      {"an earlier candidate wins", Provider::FILE, NO_SIGN, 1,
       "error: liboqs library " + NO_SIGN + " lacks the entry point OQS_SIG_sign\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    // copy_file creates no directories, so each parent has to exist before the copy into it.
    fs::create_directories(root / "bin");
    fs::copy_file(TALVORN_WALLET_BIN, root / "bin/talvorn-wallet");
    if (c.provider != Provider::ABSENT) fs::create_directories(root / "lib/talvorn");
    if (c.provider == Provider::FILE) fs::copy_file(FAKE, root / "lib/talvorn/libtalvorn_oqs.so");
    if (c.provider == Provider::DIRECTORY) fs::create_directories(root / "lib/talvorn/libtalvorn_oqs.so");

    // Only the last case gives TALVORN_LIBOQS a value. Its library lacks OQS_SIG_sign, and the run
    // must end with that error instead of falling back to the working bundled file.
    const test_support::Env env{{"TALVORN_RPC_TOKEN", std::nullopt}, {"TALVORN_LIBOQS", c.liboqs_env}};
    const test_support::RunResult r = test_support::run_process(
        {root / "bin/talvorn-wallet", {"--wallet", "w", "createwallet"}, env, root.path(), ""});
    EXPECT_EQ(r.status, c.status);
    // Branches on the expected status, so a run that ends with the wrong one still has its output
    // compared and shown.
    if (c.status == 0) {
      EXPECT_THAT(r.out, HasSubstr(c.out_has));
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.out_has);
    }
  }
}

}  // namespace
}  // namespace talvorn
