// Key generation from a seed through liboqs's random generator switches:
// the seed reaches the one draw ML-DSA-87 makes, the system generator is
// back before anything else runs, a library that draws otherwise is refused,
// and the provider's keys from a seed are those of an independent FIPS 204
// implementation.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "common/errors.h"
#include "common/hex.h"
#include "signer/liboqs_ml_dsa_87.h"
#include "support/built_programs.h"
#include "support/interop.h"
#include "support/records.h"
#include "support/scoped_env.h"

namespace talvorn {
namespace {

using test_support::NO_OQS_PROVIDER;
using test_support::OQS_PROVIDER;
using test_support::record_of;
using test_support::ScopedEnv;

const std::string SEED_FAKE = test_support::fake_oqs_library("fake_oqs_seed");

SecretBytes seed_of(std::uint8_t first) {
  SecretBytes seed(32);
  for (std::size_t k = 0; k < seed.size(); ++k) seed.data()[k] = static_cast<std::uint8_t>(first + k);
  return seed;
}

std::string refusal(const LiboqsMlDsa87& backend, const SecretBytes& seed) {
  try {
    backend.generate_from_seed(seed);
  } catch (const WalletError& e) {
    return e.what();
  }
  return "generated";
}

// The stand-in's own view of its generator, through a handle of its own.
class FakeSeedOqs {
 public:
  FakeSeedOqs() : _handle(::dlopen(SEED_FAKE.c_str(), RTLD_NOW)) {}
  ~FakeSeedOqs() { ::dlclose(_handle); }
  FakeSeedOqs(const FakeSeedOqs&) = delete;
  FakeSeedOqs& operator=(const FakeSeedOqs&) = delete;
  bool custom_installed() const { return call<int()>("fake_oqs_custom_random_installed") != 0; }
  bool signed_with_custom() const { return call<int()>("fake_oqs_signed_with_custom_random") != 0; }
  void force_system() const { call<int(const char*)>("OQS_randombytes_switch_algorithm", "system"); }

 private:
  template <typename Fn, typename... Args>
  int call(const char* name, Args... args) const {
    return reinterpret_cast<Fn*>(::dlsym(_handle, name))(args...);
  }
  void* _handle;
};

TEST(SeededKeygenTest, TheSeedIsTheOneDrawAndTheSystemGeneratorIsBackAtOnce) {
  ScopedEnv draws("FAKE_OQS_DRAWS", "seed");
  FakeSeedOqs fake;
  LiboqsMlDsa87 backend(SEED_FAKE);
  const WalletRecord record = record_of(backend.generate_from_seed(seed_of(0x40)));
  // The stand-in's public key repeats the bytes it drew.
  EXPECT_EQ(record.public_key.substr(0, 64), hex_encode({seed_of(0x40).data(), 32}));
  EXPECT_EQ(record.next_nonce, 1);
  EXPECT_FALSE(fake.custom_installed());
  backend.sign(record.private_key, "hash");
  EXPECT_FALSE(fake.signed_with_custom());
  // Plain generation draws from the system generator again.
  EXPECT_NE(record_of(backend.generate()).public_key, record.public_key);
}

TEST(SeededKeygenTest, ALibraryThatDrawsOtherwiseIsRefused) {
  FakeSeedOqs fake;
  const std::string drew_wrong = "liboqs library " + SEED_FAKE +
                                 " did not draw exactly one 32-byte seed to generate an ML-DSA-87 key pair, so its "
                                 "keys would not match a recovery phrase elsewhere";
  const std::pair<const char*, std::string> cases[] = {
      {"twice", drew_wrong},
      {"short", drew_wrong},
      {"none", drew_wrong},
      {"bad_switch", "liboqs library " + SEED_FAKE + " refused to switch back to the system random generator"},
  };
  for (const auto& [mode, error] : cases) {
    SCOPED_TRACE(mode);
    {
      ScopedEnv draws("FAKE_OQS_DRAWS", mode);
      LiboqsMlDsa87 backend(SEED_FAKE);
      EXPECT_EQ(refusal(backend, seed_of(1)), error);
      if (std::string(mode) != "bad_switch") {
        EXPECT_FALSE(fake.custom_installed());
      }
    }
    fake.force_system();  // the stand-in refuses nothing once the mode is gone
  }
}

TEST(SeededKeygenTest, ALibraryWithoutTheGeneratorSwitchesStillDoesEverythingElse) {
  const std::string fake = test_support::fake_oqs_library();
  LiboqsMlDsa87 backend(fake);
  EXPECT_EQ(refusal(backend, seed_of(1)),
            "liboqs library " + fake +
                " lacks OQS_randombytes_custom_algorithm or OQS_randombytes_switch_algorithm, which key generation "
                "from a recovery phrase needs");
  const WalletRecord record = record_of(backend.generate());
  EXPECT_EQ(backend.sign(record.private_key, "hash").size(), 9254u);
}

TEST(SeededKeygenTest, TheProvidersKeysFromASeedAreNoblesAndSign) {
  if (OQS_PROVIDER == nullptr) GTEST_SKIP() << NO_OQS_PROVIDER;
  LiboqsMlDsa87 backend(std::string{OQS_PROVIDER});
  for (std::uint8_t first : {std::uint8_t{0}, std::uint8_t{0x9d}}) {
    const SecretBytes seed = seed_of(first);
    const WalletRecord record = record_of(backend.generate_from_seed(seed));
    EXPECT_EQ(record.public_key, test_support::noble_public_key_from_seed(hex_encode({seed.data(), seed.size()})));
    EXPECT_EQ(record_of(backend.generate_from_seed(seed)).private_key, record.private_key);
    const std::string signature = backend.sign(record.private_key, "seeded");
    EXPECT_TRUE(test_support::noble_verifies(record.public_key, signature, "seeded"));
  }
  // Back on the system generator: two new key pairs differ.
  EXPECT_NE(record_of(backend.generate()).public_key, record_of(backend.generate()).public_key);
}

}  // namespace
}  // namespace talvorn
