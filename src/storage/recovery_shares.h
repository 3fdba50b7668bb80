#pragma once
// A secret split into recovery shares and put together again (SLIP-39): K
// of N shares give it back, fewer tell nothing about it. The wallet splits
// the 32-byte seed of its key into one group of N member shares; reading,
// it takes any set the standard allows (groups included), so that shares
// made elsewhere restore here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"
#include "storage/recovery_share.h"
#include "storage/shamir_gf256.h"

namespace talvorn {

inline constexpr unsigned MAX_SHARES = 16;
// PBKDF2 runs 2500 << 1 times in each of the cipher's four rounds: 20,000
// in all, a few milliseconds here, and what other implementations choose
// by default.
inline constexpr unsigned SHARE_ITERATION_EXPONENT = 1;

// K of N: any threshold of the count shares give the secret back.
struct ShareScheme {
  unsigned threshold = 0;
  unsigned count = 0;
};

// "K-of-N" with 2 <= K <= N <= 16, or nothing for any other text.
std::optional<ShareScheme> parse_share_scheme(std::string_view text);

// The count shares of secret (an even length of at least 16 bytes), one
// group, with a new 15-bit identifier drawn from random, extendable (the
// identifier does not salt the cipher), iteration exponent
// SHARE_ITERATION_EXPONENT, each as its words.
std::vector<SecretString> make_shares(const SecretBytes& secret, ShareScheme scheme, std::string_view passphrase,
                                      const RandomBytes& random);

// Shares gathered one at a time, each checked against those before it, so
// that a reader can say at once which share is wrong and why.
class ShareSet {
 public:
  // Adds share, named in messages as name ("share 2"). WalletError, and the
  // set unchanged, for a share from another set ("share 2 is from another
  // set than share 1: the shares of one set begin with the same two words"),
  // a share that does not fit the set's groups or length, a repeated share
  // ("share 2 repeats share 1 (member 3 of the set): each share is given
  // once"), or one that asks for another number of shares than its group's.
  void add(RecoveryShare share, std::string name);

  // Whether the shares are enough to put the secret together.
  bool complete() const;
  // The shares given and needed, as a reader shows them ("1 of 2 shares").
  std::string progress() const;
  // The shares given so far.
  std::size_t size() const { return _shares.size(); }

  // The secret, decrypted with passphrase. WalletError "too few shares: 1
  // given, 2 needed" (or which groups are missing), and as recover_secret
  // for shares that do not combine; a share beyond those needed must agree
  // with them ("share 4 does not agree with the others: ...").
  SecretBytes secret(std::string_view passphrase) const;

 private:
  struct Named {
    RecoveryShare share;
    std::string name;
  };
  // The shares of group index, in the order given.
  std::vector<const Named*> _group(unsigned index) const;
  std::vector<unsigned> _complete_groups() const;
  SecretBytes _group_secret(unsigned index) const;
  void _fits_first(const Named& added) const;

  std::vector<Named> _shares;
};

// The secret of shares, each the words of one, named "share 1", "share 2"
// ... in order; WalletError as share_from_words and ShareSet say.
SecretBytes combine_shares(const std::vector<SecretString>& shares, std::string_view passphrase);

}  // namespace talvorn
