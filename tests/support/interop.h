#pragma once
// Implementations that share no code with the wallet, under Node.js
// (tests/interop): @noble/post-quantum verifies ML-DSA-87 signatures,
// libsodium's JavaScript build opens and seals wallet keys, and
// @scure/base's bech32m reads and writes checksummed addresses.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talvorn::test_support {

// Runs `node tests/interop/verify.mjs PUBKEY SIG MESSAGE`; the message is the
// UTF-8 bytes of the text. Returns true for "valid", false for "invalid",
// and throws std::runtime_error when the verifier is not installed or fails.
bool noble_verifies(const std::string& pubkey_hex, const std::string& sig_hex, const std::string& message);

// The wallet address of a public key computed by Node.js's own SHA3-512
// (OpenSSL's, not Nettle's): 128 hex digits. Throws std::runtime_error when
// node is missing or fails.
std::string node_sha3_address(const std::string& pubkey_hex);

// Opens a sealed wallet file with libsodium.js (tests/interop/sealed_key.mjs)
// and returns the private key as lower-case hex, or "" when it does not
// open. Throws std::runtime_error when the script is not installed or fails.
std::string libsodium_js_open(const std::string& wallet_path, const std::string& passphrase_path);

// Seals a plain wallet file with libsodium.js, with the given Argon2id
// parameters, and returns the sealed wallet text. Throws as above.
std::string libsodium_js_seal(const std::string& wallet_path, const std::string& passphrase_path,
                              unsigned long long opslimit, unsigned long long memlimit);

// @noble/post-quantum's ML-DSA-87 public key for a 32-byte key generation
// seed (tests/interop/recovery_phrase.mjs). Throws as above.
std::string noble_public_key_from_seed(const std::string& seed_hex);

// What @scure/bip39 and noble make of a recovery phrase: its seed and the
// public key derived from it. Throws as above, also when the words are
// refused.
struct JsPhraseKeys {
  std::string words;  // for new_js_phrase only
  std::string seed_hex;
  std::string public_key_hex;
};
JsPhraseKeys js_keys_from_words(const std::string& words);
// New words from @scure/bip39, with noble's public key for them.
JsPhraseKeys new_js_phrase();

// What the npm slip39 package makes of recovery shares, without a
// passphrase (tests/interop/recovery_shares.mjs): the seed they hold and
// noble's public key for it. Throws as above, also when it refuses them.
JsPhraseKeys js_keys_from_shares(const std::vector<std::string>& shares);
// count shares of seed_hex from the slip39 package, any threshold of which
// give it back; extendable or not (the flag's two settings). Throws as above.
std::vector<std::string> js_shares_of(unsigned threshold, unsigned count, const std::string& seed_hex, bool extendable);

// noble's SHA3-256 of talvorn-tx-v1 (tests/interop/sign_hash.mjs) over
// NETWORK FROM PUBLIC_KEY TO AMOUNT FEE NONCE, or the SHA3-512 address of a
// public key for {"address", KEY}. Throws as above.
std::string noble_sign_hash(const std::vector<std::string>& args);
// What @scure/base's bech32m makes of a text, without a length limit
// (tests/interop/bech32m.mjs): its prefix and its bytes in lower-case hex,
// or nothing when it refuses the text. Throws as above.
struct JsBech32m {
  std::string prefix;
  std::string hex;
};
std::optional<JsBech32m> scure_bech32m_decode(const std::string& text);
// The bech32m string of bytes given in hex, as @scure/base writes it.
std::string scure_bech32m_encode(const std::string& prefix, const std::string& hex);

// What tests/interop/message.mjs makes of a signed-message proof, read and
// rebuilt by the documented form with @noble's SHA3-512 and ML-DSA-87:
// whether its public key commits to its address, and whether its signature
// holds under the context talvorn-message-v1 and under the empty context.
// Throws as above, also for a file that is not a proof.
struct JsMessageCheck {
  bool address = false;
  bool in_context = false;
  bool without_context = false;
};
JsMessageCheck noble_check_message_proof(const std::string& proof_path);

// What @scure/bip39, @noble/hashes's HMAC-SHA512, noble's ML-DSA-87 and
// @scure/base's bech32m make of accounts of a recovery phrase
// (tests/interop/accounts.mjs): each account's address and its tvn1... form.
// Throws as above, also when the words are refused.
struct JsAccount {
  std::uint32_t account = 0;
  std::string address;
  std::string checksummed;
};
std::vector<JsAccount> js_accounts(const std::string& words, const std::vector<std::uint32_t>& accounts);

// The path of a program found in PATH, or "" when there is none.
std::string find_program(const std::string& name);

}  // namespace talvorn::test_support
