// The liboqs backend: the library search, the binding of entry points, and
// key generation and signing against stand-in libraries that misbehave on
// demand.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "signer/liboqs_ml_dsa_87.h"
#include "signer/library_search.h"
#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/interop.h"
#include "support/records.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace talvorn {
namespace {

using test_support::NO_OQS_PROVIDER;
using test_support::OQS_PROVIDER;
using test_support::PATTERN_ADDRESS;
using test_support::pattern_public_key;
using test_support::record_of;
using test_support::run_wallet;
using test_support::RunResult;
using test_support::ScopedEnv;
using test_support::TempDir;

const std::string FAKE = test_support::fake_oqs_library();
const std::string NO_SIGN = test_support::fake_oqs_library("fake_oqs_no_sign");

std::string message_of(const WalletError& e) { return e.what(); }

// Reads the stand-in's counters through its own handle (the same library).
class FakeOqs {
 public:
  // The loader returns the object already loaded when the same file is opened twice, so this
  // handle and the backend's see the same counters. It also keeps the library loaded for as long
  // as this object lives.
  FakeOqs() : _handle(::dlopen(FAKE.c_str(), RTLD_NOW)) {}
  template <typename Fn, typename... Args>
  auto call(const char* name, Args... args) const {
    return reinterpret_cast<Fn*>(::dlsym(_handle, name))(args...);
  }

  // Gives back this handle's reference only; a backend still holding the library is not affected.
  ~FakeOqs() { ::dlclose(_handle); }
  long live() const { return call<long()>("fake_oqs_live_objects"); }
  long created() const { return call<long()>("fake_oqs_created_objects"); }
  std::string last_message() const {
    const unsigned char* data = nullptr;
    std::size_t n = call<std::size_t(const unsigned char**)>("fake_oqs_last_message", &data);
    // The length comes back as the result and the address through the pointer argument. The bytes
    // are copied, so a later signing call cannot change a string already returned.
    return std::string(reinterpret_cast<const char*>(data), n);
  }
  std::vector<unsigned char> last_secret() const {
    const unsigned char* data = call<const unsigned char*()>("fake_oqs_last_secret");
    // The call reports no length, so the ML-DSA-87 secret key size is given here: 4896 bytes, or
    // 9792 hex digits.
    return std::vector<unsigned char>(data, data + 4896);
  }

 private:
  void* _handle;
};

// One digit repeated for a whole secret key. 'b' makes 9792 digits that decode to 4896 bytes of
// 0xbb.
std::string key_hex(char digit = 'a') { return std::string(9792, digit); }

// Which library the search settles on. The two stand-ins tell it apart:
// fake_oqs loads and binds, fake_oqs_no_sign loads but lacks OQS_SIG_sign, so
// a search that reaches it stops there and names it.
TEST(LibrarySearchTest, TheExplicitPathComesBeforeTheEnvironment) {
  {
    // The environment names the library that would be refused, so success shows that it was not
    // consulted.
    ScopedEnv env("TALVORN_LIBOQS", NO_SIGN);
    EXPECT_EQ(LiboqsMlDsa87(FAKE).library_name(), FAKE);
  }
  // The roles are now swapped. A library that loads but lacks an entry point ends the search with
  // an error, even though the environment names one that would work.
  ScopedEnv env("TALVORN_LIBOQS", FAKE);
  try {
    LiboqsMlDsa87 backend(NO_SIGN);
    FAIL() << "loaded " << backend.library_name();
  } catch (const WalletError& e) {
    EXPECT_EQ(message_of(e), "liboqs library " + NO_SIGN + " lacks the entry point OQS_SIG_sign");
  }
}

// F_OK asks only whether the file exists. A library at either path would be found before the
// search reaches the step under test.
bool liboqs_installed() {
  return ::access("/usr/lib/liboqs.so", F_OK) == 0 || ::access("/usr/local/lib/liboqs.so", F_OK) == 0;
}

TEST(LibrarySearchTest, TheEnvironmentIsTrimmedAndABlankOneSkipped) {
  {
    // Blanks in front, and a space and a line break behind, as a value read from a file or a
    // script may have.
    ScopedEnv env("TALVORN_LIBOQS", "  " + FAKE + " \n");
    EXPECT_EQ(LiboqsMlDsa87(std::nullopt).library_name(), FAKE);
  }
  // With a blank value skipped and no library installed, every candidate fails, and that is the
  // error expected below.
  if (liboqs_installed() || find_in_loader_cache()) GTEST_SKIP() << "this machine has liboqs installed";
  // Taken as a name, a blank would be "", which the loader opens as this
  // program itself, and the search would stop at it for lack of OQS_SIG_new.
  ScopedEnv blank("TALVORN_LIBOQS", "   ");
  try {
    LiboqsMlDsa87 backend(std::nullopt);
    FAIL() << "loaded " << backend.library_name();
  } catch (const WalletError& e) {
    // rfind with position 0 matches at the start only, so this compares a prefix. It stops at the
    // bracket where the loader's own error begins.
    EXPECT_EQ(message_of(e).rfind("liboqs is required for local ML-DSA-87 keygen/sign. Install liboqs and retry (", 0),
              0u)
        << message_of(e);
  }
}

TEST(LibrarySearchTest, AfterTheInstallPathsTheLoaderLooksUpTheBareName) {
  if (liboqs_installed()) GTEST_SKIP() << "this machine has liboqs installed";
  // The search path of the wallet's own process reaches a liboqs.so that is
  // the stand-in; the address printed is that of the stand-in's key.
  TempDir dir;
  ASSERT_EQ(::symlink(FAKE.c_str(), (dir / "liboqs.so").c_str()), 0);
  // A child process is needed because the loader reads LD_LIBRARY_PATH when a program starts;
  // setting it in this process would come too late.
  const RunResult run =
      run_wallet({"--wallet", "w.wallet", "createwallet"}, {{"LD_LIBRARY_PATH", dir.path()}}, dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(" address=" + std::string(PATTERN_ADDRESS) + " "), std::string::npos) << run.out;
}

TEST(LibrarySearchTest, PicksTheLoaderCacheEntryForThisArchitecture) {
  // The lines are traps as well as answers: a heading, a library whose name merely begins the
  // same, an entry with no architecture and one for another architecture.
  const std::string listing =
      "1234 libs found in cache `/etc/ld.so.cache'\n"
      "\tliboqsx.so.1 (libc6,x86-64) => /usr/lib/liboqsx.so.1\n"
      "\tliboqs.so.9 (libc6) => /usr/lib/i386-linux-gnu/liboqs.so.9\n"
      "\tliboqs.so.7 (libc6,AArch64) => /usr/lib/aarch64-linux-gnu/liboqs.so.7\n"
      "\tliboqs.so.5 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/liboqs.so.5\n"
      "\tliboqs.so (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/liboqs.so\n";
  // Two entries fit, liboqs.so.5 and liboqs.so; the earlier one wins, and the result is the
  // library's name, not its path.
  EXPECT_EQ(pick_from_ldconfig(listing, "oqs", "x86-64"), "liboqs.so.5");
  EXPECT_EQ(pick_from_ldconfig(listing, "oqs", "AArch64"), "liboqs.so.7");
  // With no architecture given, the first liboqs entry is taken, here the one that carries no
  // architecture tag.
  EXPECT_EQ(pick_from_ldconfig(listing, "oqs", ""), "liboqs.so.9");
  EXPECT_EQ(pick_from_ldconfig("\tlibssl.so.3 (libc6,x86-64) => /x\n", "oqs", "x86-64"), std::nullopt);
}

TEST(LiboqsLoadTest, NothingLoadsNamesTheLastLoaderError) {
  if (find_in_loader_cache() || ::access("/usr/lib/liboqs.so", F_OK) == 0 ||
      ::access("/usr/local/lib/liboqs.so", F_OK) == 0) {
    GTEST_SKIP() << "this machine has liboqs installed";
  }
  // Without the variable, the search has only the explicit path and its own built-in names to try.
  ScopedEnv env("TALVORN_LIBOQS", std::nullopt);
  try {
    LiboqsMlDsa87 backend(std::string("/nonexistent/liboqs.so"));
    FAIL() << "loaded " << backend.library_name();
  } catch (const WalletError& e) {
    // The error quoted belongs to the last name tried, oqs.dll, and not to the explicit path that
    // failed first.
    EXPECT_EQ(message_of(e),
              "liboqs is required for local ML-DSA-87 keygen/sign. Install liboqs and retry "
              "(oqs.dll: cannot open shared object file: No such file or directory).");
  }
}

TEST(LiboqsLoadTest, AnExplicitPathThatFailsDoesNotStopTheSearch) {
  ScopedEnv env("TALVORN_LIBOQS", " " + FAKE + " ");
  // A path that cannot be loaded lets the search go on. This differs from a library that loads and
  // lacks an entry point, which stops it.
  LiboqsMlDsa87 backend(std::string("/nonexistent/liboqs.so"));
  EXPECT_EQ(backend.library_name(), FAKE);
}

TEST(LiboqsLoadTest, ALibraryWithoutAnEntryPointIsRefused) {
  ScopedEnv env("TALVORN_LIBOQS", std::nullopt);
  try {
    // The constructor throws, so no backend object exists that could later call the missing
    // function.
    LiboqsMlDsa87 backend(NO_SIGN);
    FAIL() << "loaded";
  } catch (const WalletError& e) {
    EXPECT_EQ(message_of(e), "liboqs library " + NO_SIGN + " lacks the entry point OQS_SIG_sign");
  }
}

TEST(LiboqsBackendTest, GeneratesAWalletRecord) {
  FakeOqs fake;
  LiboqsMlDsa87 backend(FAKE);
  WalletRecord record = record_of(backend.generate());
  EXPECT_EQ(record.network, "mainnet");
  EXPECT_EQ(record.algorithm, "ml-dsa-87");
  EXPECT_EQ(record.next_nonce, 1);
  // Two hex digits a byte: 2592 bytes of public key and 4896 bytes of private key.
  ASSERT_EQ(record.public_key.size(), 5184u);
  ASSERT_EQ(record.private_key.size(), 9792u);
  EXPECT_EQ(record.public_key.substr(0, 8), "00010203");
  EXPECT_EQ(record.private_key.substr(0, 8), "a0a1a2a3");
  // The stand-in's public key is byte i = i mod 256, the fixtures' pattern key.
  EXPECT_EQ(record.public_key, pattern_public_key());
  EXPECT_EQ(record.address, PATTERN_ADDRESS);
  // Key generation has to release the signature object it created, on success as well as on
  // failure.
  EXPECT_EQ(fake.live(), 0);
}

TEST(LiboqsBackendTest, SignsTheMessageBytesWithTheDecodedKey) {
  FakeOqs fake;
  LiboqsMlDsa87 backend(FAKE);
  // Both spellings decode to 0xbb, so the library must receive the same key bytes from either.
  const std::string lower = key_hex('b'), upper = key_hex('B');
  const std::string signature = backend.sign(lower, "3fa9c0");
  std::string expected;
  // 4627 bytes of signature, written as 9254 hex digits.
  for (int i = 0; i < 4627; ++i) expected += "5c";
  EXPECT_EQ(signature, expected);
  // The library gets the six characters as they stand, not the three bytes they would decode to.
  // Decoding them first would make a signature over a different message.
  EXPECT_EQ(fake.last_message(), "3fa9c0");
  EXPECT_EQ(fake.last_secret(), std::vector<unsigned char>(4896, 0xbb));
  EXPECT_EQ(backend.sign(upper, "3fa9c0"), signature);
  EXPECT_EQ(fake.last_secret(), std::vector<unsigned char>(4896, 0xbb));
  EXPECT_EQ(fake.live(), 0);
  // One object for each of the two sign() calls; loading the library created none.
  EXPECT_EQ(fake.created(), 2);
}

TEST(LiboqsBackendTest, FailuresFreeEverySignatureObject) {
  FakeOqs fake;
  LiboqsMlDsa87 backend(FAKE);
  struct Case {
    // The value given to FAKE_OQS_MODE for the row.
    const char* mode;
    bool generate;
    const char* message;
  } cases[] = {
      {"null_new", true, "OQS_SIG_new failed for ML-DSA-87"},
      {"null_new", false, "OQS_SIG_new failed for ML-DSA-87"},
      {"keypair_fail", true, "OQS_SIG_keypair failed"},
      {"sign_status", false, "OQS_SIG_sign failed"},
      {"sign_zero", false, "OQS_SIG_sign failed"},
      {"sign_long", false, "OQS_SIG_sign failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Made anew for each row, so the mode ends with the row and cannot reach the next one.
    ScopedEnv mode("FAKE_OQS_MODE", c.mode);
    try {
      if (c.generate) {
        backend.generate();
      } else {
        backend.sign(key_hex(), "msg");
      }
      ADD_FAILURE() << "succeeded";
    } catch (const WalletError& e) {
      EXPECT_EQ(message_of(e), c.message);
    }
    // Read after the exception has been caught, so it shows that the object is released on the
    // throwing path too.
    EXPECT_EQ(fake.live(), 0);
  }
}

TEST(LiboqsBackendTest, BadPrivateKeysNeverReachTheLibrary) {
  FakeOqs fake;
  LiboqsMlDsa87 backend(FAKE);
  // The count is compared with its value here; if it has not moved, not even a signature object
  // was requested for a bad key.
  const long before = fake.created();
  // One byte short at 9790 digits, one byte long at 9794, the right length with a digit that is
  // not hex, and empty.
  for (const std::string& key :
       {key_hex().substr(2), key_hex() + "aa", key_hex().replace(100, 1, "g"), std::string()}) {
    // The size tells the rows apart (9790, 9794, 9792 and 0) without printing a key.
    SCOPED_TRACE(key.size());
    try {
      backend.sign(key, "msg");
      ADD_FAILURE() << "signed";
    } catch (const WalletError& e) {
      EXPECT_EQ(message_of(e), "private key hex does not match ML-DSA-87 secret size");
    }
  }
  EXPECT_EQ(fake.created(), before);
}

TEST(LiboqsProviderTest, KeysSignAndVerify) {
  if (OQS_PROVIDER == nullptr) GTEST_SKIP() << NO_OQS_PROVIDER;
  // The braces matter: with round ones, this line would declare a function taking a parameter
  // named OQS_PROVIDER instead of building a backend.
  LiboqsMlDsa87 backend(std::string{OQS_PROVIDER});
  WalletRecord record = record_of(backend.generate());
  // The address is computed a second time by a separate SHA3 implementation, so the wallet's
  // hashing is not checked against itself.
  EXPECT_EQ(record.address, test_support::node_sha3_address(record.public_key));
  const std::string hash = "9b1c0e7d";
  const std::string signature = backend.sign(record.private_key, hash);
  EXPECT_EQ(signature.size(), 9254u);
  EXPECT_TRUE(backend.verify(record.public_key, hash, signature));
  // The message differs in its last digit only, d against e.
  EXPECT_FALSE(backend.verify(record.public_key, "9b1c0e7e", signature));
  std::string flipped = signature;
  // Choosing between two digits guarantees a real change: a 0 becomes 1, and any other digit
  // becomes 0.
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  EXPECT_FALSE(backend.verify(record.public_key, hash, flipped));
  // Upper-case key digits are the same key.
  std::string upper(record.private_key);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Checked by verifying, not by comparing signatures, so the test holds whether or not the
  // provider randomises signing.
  EXPECT_TRUE(backend.verify(record.public_key, hash, backend.sign(upper, hash)));
}

// Signed messages' calls: a signature under a context holds under that
// context alone, never under the plain calls' empty one, and neither an
// empty context nor one longer than FIPS 204 allows reaches the library.
TEST(LiboqsProviderTest, ContextSignaturesHoldInTheirOwnContextOnly) {
  if (OQS_PROVIDER == nullptr) GTEST_SKIP() << NO_OQS_PROVIDER;
  LiboqsMlDsa87 backend(std::string{OQS_PROVIDER});
  const WalletRecord record = record_of(backend.generate());
  const std::string message = "network=mainnet";
  const std::string signature = backend.sign_in_context(record.private_key, message, "talvorn-message-v1");
  EXPECT_EQ(signature.size(), 9254u);
  EXPECT_TRUE(backend.verify_in_context(record.public_key, message, signature, "talvorn-message-v1"));
  EXPECT_FALSE(backend.verify_in_context(record.public_key, message, signature, "talvorn-message-v2"));
  EXPECT_FALSE(backend.verify(record.public_key, message, signature));
  // The other direction: a plain signature must not pass for one made under a context.
  EXPECT_FALSE(backend.verify_in_context(record.public_key, message, backend.sign(record.private_key, message),
                                         "talvorn-message-v1"));
  // The lengths just outside the permitted range, 0 and 256.
  for (const std::string& context : {std::string(), std::string(256, 'c')}) {
    try {
      (void)backend.sign_in_context(record.private_key, message, context);
      FAIL() << "signed under a context of " << context.size() << " bytes";
    } catch (const WalletError& e) {
      EXPECT_EQ(message_of(e), "an ML-DSA-87 signing context has 1 to 255 bytes");
    }
    // Verification throws here instead of returning false, so an impossible context cannot be
    // taken for a bad signature.
    EXPECT_THROW((void)backend.verify_in_context(record.public_key, message, signature, context), WalletError);
  }
  // 255 bytes is the longest context allowed, and it has to work for both signing and verifying.
  EXPECT_TRUE(backend.verify_in_context(record.public_key, message,
                                        backend.sign_in_context(record.private_key, message, std::string(255, 'c')),
                                        std::string(255, 'c')));
}

}  // namespace
}  // namespace talvorn
