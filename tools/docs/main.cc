// talvorn-docs SOURCEDIR OUTDIR: writes the manual pages' scdoc sources and
// the bash completions of talvorn-wallet and talvorn-devnode, from their
// option tables and the prose of SOURCEDIR/PROGRAM.1.scd; the build turns
// OUTDIR/PROGRAM.1.scd into the page with scdoc. Defaults taken from the
// environment are never written out.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/command_table.h"
#include "common/cli.h"
#include "common/constants.h"
#include "devnode/options.h"
#include "docs/bash_completion.h"
#include "docs/man_source.h"
#include "signer/library_search.h"
#include "storage/journal_format.h"
#include "storage/key_sealing.h"
#include "storage/wallet_store.h"

namespace {

using Values = std::map<std::string, std::string, std::less<>>;

bool write_file(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

// The whole file; a failure is a std::runtime_error naming it.
std::string read_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) throw std::runtime_error(path + ": " + std::strerror(errno));
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  (void)std::fclose(file);  // read only: nothing to lose
  if (failed) throw std::runtime_error(path + ": read error");
  return text;
}

// The program's page source and completion, or false after saying why.
bool write_program(const talvorn::ParserDef& def, const Values& values, const std::string& source_dir,
                   const std::string& out_dir) {
  const std::string page = def.prog + ".1.scd";
  try {
    const std::string source = talvorn::docs::man_source(def, read_file(source_dir + "/" + page), values);
    return write_file(out_dir + "/" + page, source) &&
           write_file(out_dir + "/" + def.prog + ".bash", talvorn::docs::bash_completion(def));
  } catch (const std::runtime_error& e) {
    (void)std::fprintf(stderr, "talvorn-docs: %s: %s\n", page.c_str(), e.what());  // the status says it all
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    (void)std::fputs("usage: talvorn-docs SOURCEDIR OUTDIR\n", stderr);  // the status says it all
    return 2;
  }
  using namespace talvorn;
  const std::string source_dir = argv[1];
  const std::string out_dir = argv[2];
  // The figures that the prose states and the code owns.
  auto hex_digits = [](std::size_t bytes) { return std::to_string(2 * bytes); };
  const Values wallet_values = {
      {"DEFAULT_WALLET_PATH", std::string(DEFAULT_WALLET_PATH)},
      {"DEFAULT_RPC_PORT", std::to_string(DEFAULT_RPC_PORT)},
      {"SEND_ATTEMPTS", std::to_string(SEND_ATTEMPTS)},
      {"DEFAULT_MAX_FEE", std::to_string(DEFAULT_MAX_FEE)},
      // A reply, once begun, must end within twice the time-out.
      {"REPLY_SECONDS", std::to_string(static_cast<int>(2 * DEFAULT_RPC_TIMEOUT))},
      {"LOCK_GIVE_UP_SECONDS",
       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(WalletLockWait{}.give_up_after).count())},
      {"EXIT_ACCEPTED_UNSAVED", std::to_string(EXIT_ACCEPTED_UNSAVED)},
      {"EXIT_BROKEN_PIPE", std::to_string(EXIT_BROKEN_PIPE)},
      {"EXIT_NOT_CONFIRMED", std::to_string(EXIT_NOT_CONFIRMED)},
      {"WAIT_TIMEOUT_SECONDS", std::to_string(DEFAULT_WAIT_TIMEOUT_SECONDS)},
      {"ADDRESS_HEX_DIGITS", std::to_string(HASH_COMMITTED_ADDRESS_HEX_LEN)},
      {"PUBLIC_KEY_HEX_DIGITS", hex_digits(ML_DSA_87_PK_BYTES)},
      {"PRIVATE_KEY_HEX_DIGITS", hex_digits(ML_DSA_87_SK_BYTES)},
      {"SIGNATURE_HEX_DIGITS", hex_digits(ML_DSA_87_SIG_BYTES)},
      {"SECRET_KEY_BYTES", std::to_string(ML_DSA_87_SK_BYTES)},
      {"SEED_BYTES", std::to_string(ML_DSA_87_SEED_BYTES)},
      {"MAX_ACCOUNT", std::to_string(MAX_ACCOUNT)},
      {"ACCOUNTS_SEARCHED_LAST", std::to_string(ACCOUNTS_SEARCHED - 1)},
      {"KDF_OPSLIMIT", std::to_string(DEFAULT_SEALING_PARAMS.opslimit)},
      {"KDF_MEMLIMIT", std::to_string(DEFAULT_SEALING_PARAMS.memlimit)},
      {"SALT_HEX_DIGITS", hex_digits(SEALING_SALT_BYTES)},
      {"AEAD_NONCE_HEX_DIGITS", hex_digits(SEALING_NONCE_BYTES)},
      {"AEAD_TAG_BYTES", std::to_string(SEALING_TAG_BYTES)},
      {"SEALED_KEY_HEX_DIGITS", hex_digits(SEALED_KEY_BYTES)},
      {"MAX_JOURNAL_REPLY", std::to_string(MAX_JOURNAL_REPLY)},
      {"PROVIDER_FROM_BINDIR", std::string(BUNDLED_PROVIDER_FROM_BINDIR)},
      {"INSTALLED_PROVIDER", bundled_provider_path("/usr/bin/talvorn-wallet")},
  };
  const Values node_values = {{"INSTALLED_PROVIDER", bundled_provider_path("/usr/bin/talvorn-devnode")}};
  const ParserDef node = devnode::node_parser([](const char*) { return std::optional<std::string>(); });
  const bool ok = write_program(build_parser(), wallet_values, source_dir, out_dir) &&
                  write_program(node, node_values, source_dir, out_dir);
  return ok ? 0 : 1;
}
