/*
 * Runs the JavaScript scripts of tests/interop under Node.js and turns their output into values
 * that tests can compare with the wallet's. Calls that expect lines pass the result of
 * run_interop_script to output_lines, which insists on status 0 and an exact line count. Where a
 * script can answer no, its status 1 is handled first, and other failures throw std::runtime_error
 * with the script's error output. The npm packages have to be installed beforehand; only
 * node_sha3_address needs no more than node itself.
 */
#include "support/interop.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/process.h"

namespace talvorn::test_support {

// Returns the first match in PATH order that may be executed, or "". With PATH "/a::/b" and the
// name node, it tries /a/node, skips the empty entry because end equals start there, and then
// tries /b/node.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

namespace {

// The package is looked up first, so that a missing installation is reported with the npm command
// that cures it. The result comes back unjudged: what a status means is up to the caller.
ProcessResult run_interop_script(const std::string& script, const std::string& package,
                                 const std::vector<std::string>& args) {
  const std::string dir = std::string(TALVORN_SOURCE_DIR) + "/tests/interop";
  if (::access((dir + "/node_modules/" + package).c_str(), F_OK) != 0) {
    throw std::runtime_error(package + " is not installed: npm ci --prefix tests/interop");
  }
  const std::string node = find_program("node");
  if (node.empty()) throw std::runtime_error("node is not installed");
  std::vector<std::string> full{dir + "/" + script};
  full.insert(full.end(), args.begin(), args.end());
  return run_process({node, full, {}, dir, ""});
}

}  // namespace

std::string noble_sign_hash(const std::vector<std::string>& args) {
  const ProcessResult r = run_interop_script("sign_hash.mjs", "@noble/hashes", args);
  // The output must hold at least one character before its final newline, which is then cut off.
  if (r.status != 0 || r.out.size() < 2 || r.out.back() != '\n') {
    throw std::runtime_error("sign_hash.mjs failed with status " + std::to_string(r.status) + ": " + r.err);
  }
  return r.out.substr(0, r.out.size() - 1);
}

// Status 1 comes back as "", while other failures throw. The output has to end in a newline, which
// is not part of the result.
std::string libsodium_js_open(const std::string& wallet_path, const std::string& passphrase_path) {
  const ProcessResult r =
      run_interop_script("sealed_key.mjs", "libsodium-wrappers-sumo", {"open", wallet_path, passphrase_path});
  if (r.status == 1) return "";
  if (r.status != 0 || r.out.empty() || r.out.back() != '\n') {
    throw std::runtime_error("sealed_key.mjs open failed with status " + std::to_string(r.status) + ": " + r.err);
  }
  return r.out.substr(0, r.out.size() - 1);
}

std::string libsodium_js_seal(const std::string& wallet_path, const std::string& passphrase_path,
                              unsigned long long opslimit, unsigned long long memlimit) {
  const ProcessResult r =
      run_interop_script("sealed_key.mjs", "libsodium-wrappers-sumo",
                         {"seal", wallet_path, passphrase_path, std::to_string(opslimit), std::to_string(memlimit)});
  if (r.status != 0) {
    throw std::runtime_error("sealed_key.mjs seal failed with status " + std::to_string(r.status) + ": " + r.err);
  }
  // Unlike libsodium_js_open, this returns the output byte for byte, with a final newline if there
  // is one.
  return r.out;
}

namespace {

// Callers index the result without looking at its size, which the exact count makes possible. Text
// after the last newline is not a line: "a\nb" yields only "a", so a caller that expects two lines
// gets an exception.
std::vector<std::string> output_lines(const ProcessResult& r, std::size_t count, const std::string& what) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < r.out.size()) {
    const std::size_t end = r.out.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  if (r.status != 0 || lines.size() != count) {
    throw std::runtime_error(what + " failed with status " + std::to_string(r.status) + ": " + r.err);
  }
  return lines;
}

}  // namespace

std::string noble_public_key_from_seed(const std::string& seed_hex) {
  return output_lines(run_interop_script("recovery_phrase.mjs", "@scure/bip39", {"public-key", seed_hex}), 1,
                      "recovery_phrase.mjs public-key")[0];
}

JsPhraseKeys js_keys_from_words(const std::string& words) {
  const std::vector<std::string> lines =
      output_lines(run_interop_script("recovery_phrase.mjs", "@scure/bip39", {"from-words", words}), 2,
                   "recovery_phrase.mjs from-words");
  // The first field is for the words, which the caller already has, so it stays empty.
  return {"", lines[0], lines[1]};
}

// This takes two runs: "new" prints the words and the value of the last field, and the seed comes
// from a from-words run over those same words.
JsPhraseKeys new_js_phrase() {
  const std::vector<std::string> lines =
      output_lines(run_interop_script("recovery_phrase.mjs", "@scure/bip39", {"new"}), 2, "recovery_phrase.mjs new");
  const JsPhraseKeys from = js_keys_from_words(lines[0]);
  return {lines[0], from.seed_hex, lines[1]};
}

JsPhraseKeys js_keys_from_shares(const std::vector<std::string>& shares) {
  std::vector<std::string> args{"combine"};
  args.insert(args.end(), shares.begin(), shares.end());
  const std::vector<std::string> lines =
      output_lines(run_interop_script("recovery_shares.mjs", "slip39", args), 2, "recovery_shares.mjs combine");
  return {"", lines[0], lines[1]};
}

// The script must print one line per share, so the result holds exactly count entries.
std::vector<std::string> js_shares_of(unsigned threshold, unsigned count, const std::string& seed_hex,
                                      bool extendable) {
  return output_lines(
      run_interop_script("recovery_shares.mjs", "slip39",
                         {"split", std::to_string(threshold), std::to_string(count), seed_hex, extendable ? "1" : "0"}),
      count, "recovery_shares.mjs split");
}

std::vector<JsAccount> js_accounts(const std::string& words, const std::vector<std::uint32_t>& accounts) {
  std::vector<std::string> args{words};
  for (std::uint32_t account : accounts) args.push_back(std::to_string(account));
  const std::vector<std::string> lines =
      output_lines(run_interop_script("accounts.mjs", "@noble/post-quantum", args), accounts.size(), "accounts.mjs");
  std::vector<JsAccount> derived;
  for (const std::string& line : lines) {
    // A line has three parts split at its first two spaces. In "7 ab cd" first is 1 and second is
    // 4, which gives the account 7, then 4 - 1 - 1 = 2 characters "ab", then the rest "cd".
    // Without a space first + 1 wraps to 0, which find accepts, and the check below throws.
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) throw std::runtime_error("accounts.mjs: " + line);
    derived.push_back({static_cast<std::uint32_t>(std::stoul(line.substr(0, first))),
                       line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return derived;
}

std::optional<JsBech32m> scure_bech32m_decode(const std::string& text) {
  const ProcessResult r = run_interop_script("bech32m.mjs", "@scure/base", {"decode", text});
  // Status 1 has to be handled before output_lines, which would throw on it.
  if (r.status == 1) return std::nullopt;
  const std::vector<std::string> lines = output_lines(r, 2, "bech32m.mjs decode");
  return JsBech32m{lines[0], lines[1]};
}

std::string scure_bech32m_encode(const std::string& prefix, const std::string& hex) {
  return output_lines(run_interop_script("bech32m.mjs", "@scure/base", {"encode", prefix, hex}), 1,
                      "bech32m.mjs encode")[0];
}

JsMessageCheck noble_check_message_proof(const std::string& proof_path) {
  const std::vector<std::string> lines =
      output_lines(run_interop_script("message.mjs", "@noble/post-quantum", {proof_path}), 3, "message.mjs");
  // A word other than these two throws, so that unexpected output is not mistaken for a failed
  // check.
  for (const std::string& line : lines) {
    if (line != "valid" && line != "invalid") throw std::runtime_error("message.mjs printed " + line);
  }
  return {lines[0] == "valid", lines[1] == "valid", lines[2] == "valid"};
}

bool noble_verifies(const std::string& pubkey_hex, const std::string& sig_hex, const std::string& message) {
  const std::string dir = std::string(TALVORN_SOURCE_DIR) + "/tests/interop";
  if (::access((dir + "/node_modules/@noble/post-quantum").c_str(), F_OK) != 0) {
    throw std::runtime_error("the verifier is not installed: npm ci --prefix tests/interop");
  }
  const std::string node = find_program("node");
  if (node.empty()) throw std::runtime_error("node is not installed");
  ProcessResult result = run_process({node, {dir + "/verify.mjs", pubkey_hex, sig_hex, message}, {}, dir, ""});
  // Status and output must agree before they count as an answer. Node also exits with 1 on an
  // uncaught exception, and without the comparison with "invalid" such a crash would pass for a
  // rejected signature.
  if (result.status == 0 && result.out == "valid\n") return true;
  if (result.status == 1 && result.out == "invalid\n") return false;
  throw std::runtime_error("verify.mjs failed with status " + std::to_string(result.status) + ": " + result.err);
}

std::string node_sha3_address(const std::string& pubkey_hex) {
  const std::string node = find_program("node");
  if (node.empty()) throw std::runtime_error("node is not installed");
  // The raw string hands \0 to JavaScript as two characters, which reads them as a zero byte; in
  // an ordinary literal it would end the script text right there. With -e, process.argv[1] is the
  // first argument after the script, here the public key.
  static constexpr char SCRIPT[] = R"(const h = require('crypto').createHash('sha3-512');
h.update(Buffer.from('ml-dsa-87\0'));
h.update(Buffer.from(process.argv[1], 'hex'));
process.stdout.write(h.digest('hex'));)";
  ProcessResult result = run_process({node, {"-e", SCRIPT, pubkey_hex}, {}, "", ""});
  // SHA3-512 gives 64 bytes, hence 128 hex digits, and process.stdout.write adds no newline.
  if (result.status != 0 || result.out.size() != 128) {
    throw std::runtime_error("node sha3-512 failed with status " + std::to_string(result.status) + ": " + result.err);
  }
  return result.out;
}

}  // namespace talvorn::test_support
