#include "app/talvorn_wallet.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "app/passphrase_source.h"
#include "app/standard_streams.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/no_core_dump.h"
#include "rpc/parse_kv.h"
#include "rpc/token_file.h"

namespace talvorn {
namespace {

using Handler = std::string (*)(WalletClient&, const ParsedArgs&);

std::string run_createwallet(WalletClient& client, const ParsedArgs& args) {
  WalletRecord record = client.create(args.flag("force"), args.flag("encrypt"));
  return record.public_view() + "\nwallet_file=" + client.store().path;
}

std::string run_encryptwallet(WalletClient& client, const ParsedArgs&) {
  return client.encrypt_wallet().public_view() + "\nwallet_file=" + client.store().path;
}

std::string run_decryptwallet(WalletClient& client, const ParsedArgs&) {
  return client.decrypt_wallet().public_view() + "\nwallet_file=" + client.store().path;
}

std::string run_show(WalletClient& client, const ParsedArgs& args) {
  return client.show().public_view(args.flag("pub"));
}

std::string run_getinfo(WalletClient& client, const ParsedArgs&) { return client.getinfo(); }
std::string run_balance(WalletClient& client, const ParsedArgs&) { return client.balance(); }
std::string run_fee(WalletClient& client, const ParsedArgs&) { return client.fee_info(); }
std::string run_mine(WalletClient& client, const ParsedArgs&) { return client.mine(); }

std::string run_send(WalletClient& client, const ParsedArgs& args) {
  return client.send(args.value("to"), *args.integer("amount"), args.integer("fee"), args.integer("nonce"));
}

struct Command {
  CommandDef def;
  Handler handler;
};

OptionDef flag(const char* name, const char* help) { return {name, ArgKind::FLAG, help, std::nullopt}; }

// Sub-commands in the order that help lists them, each with its own options
// and arguments. Built on first use, not at start-up.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {{"createwallet",
        "create a local ML-DSA-87 address",
        {flag("--force", "overwrite an existing wallet file"),
         flag("--encrypt",
              "seal the private key with a passphrase (asked twice on the terminal, or "
              "--passphrase-file)")},
        {}},
       run_createwallet},
      {{"show", "print address (never the private key)", {flag("--pub", "also print the full public key hex")}, {}},
       run_show},
      {{"getinfo", "query daemon getinfo", {}, {}}, run_getinfo},
      {{"balance", "getbalance for the local address", {}, {}}, run_balance},
      {{"fee", "fee_info", {}, {}}, run_fee},
      {{"send",
        "tx_build, local ML-DSA-87 sign, sendtx_signed_hash",
        {{"--fee", ArgKind::INTEGER, "fee (default: the node's recommended_min_fee)", std::nullopt},
         {"--nonce", ArgKind::INTEGER,
          "first nonce to try (default: the wallet's next_nonce); use it when the wallet's next_nonce is behind or "
          "ahead of the chain, for example after exit status 3 or a node restart (the node's getbalance shows its "
          "next_nonce)",
          std::nullopt, 1, INT64_MAX}},
        {{"to", ArgKind::TEXT, "recipient address"}, {"amount", ArgKind::INTEGER, "amount to send"}}},
       run_send},
      {{"mine", "optional: mine one block to the local address", {}, {}}, run_mine},
      {{"encryptwallet",
        "seal the private key with a passphrase, or change the passphrase of a sealed wallet",
        {{"--new-passphrase-file", ArgKind::PATH,
          "read the new passphrase from the first line of this file, which others must not be able to read or write "
          "(the current one comes from --passphrase-file or the terminal)",
          std::nullopt}},
        {}},
       run_encryptwallet},
      {{"decryptwallet", "store the private key unsealed again, in the plain form", {}, {}}, run_decryptwallet},
  };
  return table;
}

// An option given with an empty value counts as absent.
std::optional<std::string> given(const std::string& value) {
  return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

Handler handler_for(const std::string& name) {
  for (const Command& command : commands()) {
    if (name == command.def.name) return command.handler;
  }
  return nullptr;
}

std::string write_failure(int error) { return "write standard output: " + std::string(std::strerror(error)); }

// A send whose reply could not be printed has still happened: saying only
// that the output failed would invite the same send again, and a second
// payment.
std::string accepted_but_unprinted(const std::string& reply, int error) {
  const auto kv = parse_kv(reply);
  const auto txid = kv.find("txid");
  return "the node accepted the transaction" + (txid == kv.end() ? "" : " (txid " + txid->second + ")") +
         ", but its reply could not be written to standard output (" + std::strerror(error) + ")";
}

int run(const ParsedArgs& args, std::FILE* out, std::FILE* err) {
  std::unique_ptr<WalletSession> session = _client_from_args(args);
  session->client.set_lock_notice([err](const std::string& notice) { write_line(err, notice); });
  std::string result;
  std::optional<std::string> unsaved;
  try {
    result = handler_for(args.command)(session->client, args);
  } catch (const AcceptedButUnsaved& e) {
    // The transfer happened: its reply is the result, as on success.
    result = e.reply();
    unsaved = std::string("error: ") + e.what();
  }
  const int status = unsaved ? EXIT_ACCEPTED_UNSAVED : 0;
  ignore_broken_pipe_signal();
  if (const int error = write_line(out, result); error != 0) {
    if (args.command != "send") throw WalletError(write_failure(error));
    write_line(err, "warning: " + accepted_but_unprinted(result, error));
  }
  if (unsaved) write_line(err, *unsaved);
  for (const std::string& warning : session->client.warnings()) write_line(err, "warning: " + warning);
  return status;
}

// The token comes from one place: a file and a value together leave the
// user unsure which one the node saw.
std::optional<std::string> conflicting_token_options(const ParsedArgs& args) {
  if (args.text.count("token_file") == 0 || args.value("rpc_token").empty()) return std::nullopt;
  return "argument --token-file: not allowed with --rpc-token or TALVORN_RPC_TOKEN (give --rpc-token= to ignore "
         "the variable)";
}

int report(std::FILE* err, const std::string& message) {
  ignore_broken_pipe_signal();
  write_line(err, "error: " + message);
  return 1;
}

}  // namespace

ParserDef build_parser() {
  ParserDef def;
  def.prog = std::string(PROGRAM_NAME);
  def.version = std::string(PROGRAM_VERSION);
  def.description = "TALVORN local mainnet wallet. Loopback write RPC only.";
  def.options = {
      {"--wallet", ArgKind::PATH, "wallet file path (default: " + std::string(DEFAULT_WALLET_PATH) + ")",
       std::string(DEFAULT_WALLET_PATH)},
      {"--rpc-host", ArgKind::TEXT,
       "the node's host: 127.0.0.1, ::1 or localhost (default: " + std::string(DEFAULT_RPC_HOST) + ")",
       std::string(DEFAULT_RPC_HOST)},
      {"--rpc-port", ArgKind::INTEGER, "the node's TEXT RPC port (default: " + std::to_string(DEFAULT_RPC_PORT) + ")",
       std::nullopt, 0, 65535},
      {"--rpc-token", ArgKind::TEXT, "optional TALVORN_RPC_TOKEN prefix", env_or_empty("TALVORN_RPC_TOKEN")},
      {"--liboqs", ArgKind::PATH, "liboqs to load first (default: TALVORN_LIBOQS, then the usual places)",
       env_or_empty("TALVORN_LIBOQS")},
      {"--token-file", ArgKind::PATH,
       "read the RPC token from the first line of this file, which others must not be able to read or write; prefer "
       "it (or TALVORN_RPC_TOKEN) to --rpc-token, whose value every local user can see in the process list; not "
       "together with either",
       std::nullopt},
      {"--passphrase-file", ArgKind::PATH,
       "read the passphrase of a sealed wallet from the first line of this file, which others must not be able to "
       "read or write (default: ask on the terminal)",
       std::nullopt},
  };
  for (const Command& command : commands()) def.commands.push_back(command.def);
  def.epilog =
      "exit status: 0 done; 1 failure (\"error: \" and the reason on standard error); 2 usage error; 3 the node "
      "accepted a send but the wallet file could not be updated (the reply on standard output, the nonce to "
      "continue from on standard error)";
  return def;
}

WalletSession::WalletSession(const ParsedArgs& options)
    : rpc(options.value("rpc_host"), static_cast<int>(options.integer("rpc_port").value_or(DEFAULT_RPC_PORT)),
          options.value("rpc_token")),
      store(options.value("wallet")),
      client(rpc, store, nullptr, nullptr, given(options.value("liboqs")),
             PassphraseSource(given(options.value("passphrase_file")), given(options.value("new_passphrase_file")))) {
  // Read after the RPC client has refused a non-loopback host, like every
  // other file of the run.
  if (options.text.count("token_file") != 0) rpc.token = read_token_file(options.value("token_file"));
}

std::unique_ptr<WalletSession> _client_from_args(const ParsedArgs& options) {
  return std::make_unique<WalletSession>(options);
}

int main(const std::vector<std::string>& argv, std::FILE* out, std::FILE* err) {
  occupy_closed_standard_fds();
  // Before anything secret is read (the token, from the environment or a
  // file, the wallet's key, a passphrase): a crash from here on writes no
  // core, for every command.
  try {
    forbid_core_dumps();
  } catch (const std::system_error& e) {
    return report(err, e.what());
  }
  const ParserDef def = build_parser();
  ParseResult parsed = parse_command_line(def, argv);
  if (parsed.kind == ParseResult::Kind::OK) {
    if (const auto conflict = conflicting_token_options(parsed.args)) {
      parsed.kind = ParseResult::Kind::USAGE_ERROR;
      parsed.output = format_usage_error(def, nullptr, *conflict);
    }
  }
  if (parsed.kind == ParseResult::Kind::HELP) {
    ignore_broken_pipe_signal();
    errno = 0;
    if (std::fputs(parsed.output.c_str(), out) == EOF || std::fflush(out) == EOF) {
      return report(err, write_failure(errno != 0 ? errno : EIO));
    }
    return 0;
  }
  if (parsed.kind == ParseResult::Kind::USAGE_ERROR) {
    std::fputs(parsed.output.c_str(), err);
    return 2;
  }
  // The three kinds of failure the wallet reports; anything else is a bug
  // and is left to terminate the process loudly.
  try {
    return run(parsed.args, out, err);
  } catch (const WalletError& e) {
    return report(err, e.what());
  } catch (const std::system_error& e) {
    return report(err, e.what());
  } catch (const ValueError& e) {
    return report(err, e.what());
  }
}

}  // namespace talvorn
