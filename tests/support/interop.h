#pragma once
// The independent ML-DSA-87 verifier: @noble/post-quantum under Node.js
// (tests/interop), which shares no code with OpenSSL or with us.

#include <string>

namespace talvorn::testing {

// Runs `node tests/interop/verify.mjs PUBKEY SIG MESSAGE`; the message is the
// UTF-8 bytes of the text. Returns true for "valid", false for "invalid",
// and throws std::runtime_error when the verifier is not installed or fails.
bool noble_verifies(const std::string& pubkey_hex, const std::string& sig_hex, const std::string& message);

// The wallet address of a public key computed by Node.js's own SHA3-512
// (OpenSSL's, not Nettle's): 128 hex digits. Throws std::runtime_error when
// node is missing or fails.
std::string node_sha3_address(const std::string& pubkey_hex);

// The path of a program found in PATH, or "" when there is none.
std::string find_program(const std::string& name);

}  // namespace talvorn::testing
