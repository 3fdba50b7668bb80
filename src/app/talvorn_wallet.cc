#include "app/talvorn_wallet.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "app/json_output.h"
#include "app/passphrase_source.h"
#include "app/recovery_phrase_io.h"
#include "app/standard_streams.h"
#include "app/terminal_prompt.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/no_core_dump.h"
#include "common/system_random.h"
#include "rpc/parse_kv.h"
#include "rpc/token_file.h"
#include "storage/checksummed_address.h"
#include "storage/recovery_phrase.h"

namespace talvorn {
namespace {

// A command's result line(s); err is standard error, for what a command
// shows before its result.
using Handler = std::string (*)(WalletClient&, const ParsedArgs&, std::FILE* err);

std::optional<std::string> phrase_file(const ParsedArgs& args) {
  return args.text.count("recovery_phrase_file") != 0 ? std::optional<std::string>(args.value("recovery_phrase_file"))
                                                      : std::nullopt;
}

std::string created(WalletClient& client, const WalletRecord& record) {
  return record.public_view() + "\nwallet_file=" + client.store().path;
}

// A seed from the system's generator, its words delivered before the wallet
// is saved: a wallet whose phrase could not be given out is not created.
WalletRecord create_with_phrase(WalletClient& client, const ParsedArgs& args) {
  const SecretBytes seed = system_random_bytes(ML_DSA_87_SEED_BYTES);
  std::optional<PhraseDestination> destination;
  WalletRecord record = client.create_from_seed(seed, args.flag("force"), args.flag("encrypt"), [&] {
    destination.emplace(PhraseDestination::open(phrase_file(args)));
    destination->deliver(phrase_from_seed(seed));
  });
  destination->keep();
  return record;
}

std::string run_createwallet(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  if (args.flag("recovery_phrase") || phrase_file(args)) return created(client, create_with_phrase(client, args));
  return created(client, client.create(args.flag("force"), args.flag("encrypt")));
}

std::string run_restorewallet(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  // Refused before the user types 24 words for nothing.
  client.refuse_existing_wallet(args.flag("force"));
  forbid_core_dumps();
  const SecretBytes seed = read_recovery_seed(phrase_file(args));
  return created(client, client.create_from_seed(seed, args.flag("force"), args.flag("encrypt")));
}

// Compares public data only, so that a sealed or watch-only wallet needs no
// passphrase, and writes nothing.
std::string run_checkphrase(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  const WalletRecord wallet = client.show();  // a missing wallet is said before 24 words are typed
  forbid_core_dumps();
  const WalletRecord derived = client.keys_from_seed(read_recovery_seed(phrase_file(args)));
  if (derived.address != wallet.address || ascii_lower(derived.public_key) != ascii_lower(wallet.public_key)) {
    throw WalletError("the recovery phrase does not match this wallet: it gives address " + derived.address + ", not " +
                      wallet.address);
  }
  return "recovery_phrase=matches address=" + wallet.address;
}

std::string run_encryptwallet(WalletClient& client, const ParsedArgs&, std::FILE*) {
  return client.encrypt_wallet().public_view() + "\nwallet_file=" + client.store().path;
}

std::string run_decryptwallet(WalletClient& client, const ParsedArgs&, std::FILE*) {
  return client.decrypt_wallet().public_view() + "\nwallet_file=" + client.store().path;
}

std::string run_show(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  const WalletRecord record = client.show();
  if (args.flag("checksummed")) return checksummed_address(record.address);
  return record.public_view(args.flag("pub"));
}

std::string run_getinfo(WalletClient& client, const ParsedArgs&, std::FILE*) { return client.getinfo(); }
std::string run_balance(WalletClient& client, const ParsedArgs&, std::FILE*) { return client.balance(); }
std::string run_fee(WalletClient& client, const ParsedArgs&, std::FILE*) { return client.fee_info(); }
std::string run_mine(WalletClient& client, const ParsedArgs&, std::FILE*) { return client.mine(); }

std::string run_send(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  client.set_blind_sign(args.flag("blind_sign"));
  return client.send(args.value("to"), *args.integer("amount"), args.integer("fee"), args.integer("nonce"));
}

std::string run_exportwatchonly(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  const WalletRecord record = client.export_watch_only(args.value("path"), args.flag("force"));
  return record.public_view() + "\nwatch_only_file=" + WalletStore(args.value("path")).path;
}

std::string run_preparetx(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  client.set_blind_sign(args.flag("blind_sign"));
  const TransactionFile tx = client.prepare_transaction(args.value("to"), *args.integer("amount"), args.integer("fee"),
                                                        args.integer("nonce"), args.value("out"), args.flag("force"));
  return transaction_view(tx) + "\ntx_file=" + args.value("out");
}

// What a person checks before signing. The payee most likely handed out the
// checksummed form, which 128 hex digits are hard to compare with by eye.
std::string signing_view(const TransactionFile& tx) {
  std::string view = transaction_view(tx);
  if (is_address_hex(tx.to)) view += " to_checksummed=" + checksummed_address(tx.to);
  return view;
}

// What the user approves must reach the screen: a confirmation line that
// could not be written ends the command before anything is signed.
void require_written(std::FILE* err, const std::string& line) {
  if (const int error = write_line(err, line); error != 0) {
    throw WalletError("write standard error: " + std::string(std::strerror(error)));
  }
}

// What is about to be signed goes to standard error, after a warning when
// its hash could not be checked against it (a hash that could be is proved
// by then, or the file was refused); on a terminal the user confirms it, and
// without one only --yes lets the signature be made.
std::string run_signtx(WalletClient& client, const ParsedArgs& args, std::FILE* err) {
  const std::string& in = args.value("file");
  const std::string out = args.text.count("out") != 0 ? args.value("out") : in + ".signed";
  const bool ask = !args.flag("yes");
  client.set_blind_sign(args.flag("blind_sign"));
  const auto approve = [&](const TransactionFile& shown, bool proved) {
    if (!proved) {
      require_written(err,
                      "warning: --blind-sign: this sign_hash could NOT be checked against the fields below (the "
                      "file names no sign_hash scheme this wallet knows); you are trusting the machine that "
                      "prepared it");
    }
    require_written(err, "about to sign: " + signing_view(shown));
    if (!ask) return;
    if (!confirm_on_terminal("Sign this transaction? [y/N] ",
                             "refusing to sign without confirmation: there is no terminal to ask on (pass --yes "
                             "to sign without asking)")) {
      throw WalletError("signing declined: nothing was signed");
    }
  };
  const TransactionFile tx = client.sign_transaction(in, out, args.flag("force"), approve);
  return transaction_view(tx) + "\nsigned_file=" + out;
}

std::string run_submittx(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  client.set_blind_sign(args.flag("blind_sign"));
  return client.submit_transaction(args.value("signed"));
}

std::string run_history(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  std::string text;
  for (const std::string& line : client.history(args.integer("limit"))) text += (text.empty() ? "" : "\n") + line;
  return text;
}

struct Command {
  CommandDef def;
  Handler handler;
};

OptionDef flag(const char* name, const char* help) { return {name, ArgKind::FLAG, help, std::nullopt}; }

OptionDef blind_sign(const char* help) { return flag("--blind-sign", help); }
constexpr const char* RECIPIENT_HELP =
    "recipient address: 128 hex digits, or the checksummed tvn1... form (checked here, then sent to the node as "
    "hex)";

// Sub-commands in the order that help lists them, each with its own options
// and arguments. Built on first use, not at start-up.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {{"createwallet",
        "create a local ML-DSA-87 address",
        {flag("--force", "replace an existing wallet file (the old wallet is kept beside it)"),
         flag("--encrypt",
              "seal the private key with a passphrase (asked twice on the terminal, or "
              "--passphrase-file)"),
         flag("--recovery-phrase",
              "derive the key pair from a new seed and show it once, as 24 words to write down, on the terminal "
              "(never on standard output or standard error), then ask for three of them back to check the written "
              "copy before the wallet is saved; restorewallet restores the wallet from them"),
         {"--recovery-phrase-file", ArgKind::PATH,
          "write the 24 words of --recovery-phrase to this new file instead of the terminal (implies "
          "--recovery-phrase; the file is created with mode 0600, and an existing one is refused)",
          std::nullopt}},
        {}},
       run_createwallet},
      {{"show",
        "print address (never the private key)",
        {flag("--pub", "also print the full public key hex"),
         flag("--checksummed",
              "print only the address, in the checksummed tvn1... form to hand to a payer (not with --pub)")},
        {}},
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
          std::nullopt, 1, INT64_MAX},
         blind_sign("sign the node's sign_hash even when it names no sign_hash scheme, although this wallet has "
                    "seen one proved (a hash that a known scheme contradicts is never signed)")},
        {{"to", ArgKind::TEXT, RECIPIENT_HELP}, {"amount", ArgKind::INTEGER, "amount to send"}}},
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
      {{"restorewallet",
        "recreate a wallet from its 24-word recovery phrase, typed on the terminal (not shown; one line or several) "
        "or read from a file",
        {flag("--force", "replace an existing wallet file (the old wallet is kept beside it)"),
         flag("--encrypt", "seal the private key with a passphrase, as createwallet --encrypt"),
         {"--recovery-phrase-file", ArgKind::PATH,
          "read the 24 words from the first line of this file, which others must not be able to read (default: "
          "ask on the terminal)",
          std::nullopt}},
        {}},
       run_restorewallet},
      {{"checkphrase",
        "check a 24-word recovery phrase against this wallet (plain, sealed or watch-only; no passphrase is asked, "
        "nothing is written): status 0 when it gives this wallet's key, 1 when it does not",
        {{"--recovery-phrase-file", ArgKind::PATH,
          "read the 24 words from the first line of this file, which others must not be able to read (default: "
          "ask on the terminal)",
          std::nullopt}},
        {}},
       run_checkphrase},
      {{"exportwatchonly",
        "write a watch-only copy of the wallet (public fields and nonce, no private key) for a networked machine",
        {flag("--force", "replace an existing watch-only file (never a file that holds a private key)")},
        {{"path", ArgKind::PATH, "the watch-only wallet file to write"}}},
       run_exportwatchonly},
      {{"preparetx",
        "tx_build only: write the transaction to a file for signtx on the offline machine (any wallet)",
        {{"--fee", ArgKind::INTEGER, "fee (default: the node's recommended_min_fee)", std::nullopt},
         {"--nonce", ArgKind::INTEGER,
          "first nonce to try (default: the wallet's next_nonce, or the nonce after the payments prepared and not "
          "yet paid in the journal)",
          std::nullopt, 1, INT64_MAX},
         {"--out", ArgKind::PATH, "the transaction file to write", std::nullopt, INT64_MIN, INT64_MAX, true},
         flag("--force", "replace an existing transaction file"),
         blind_sign("write the transaction even when the node names no sign_hash scheme, although this wallet has "
                    "seen one proved")},
        {{"to", ArgKind::TEXT, RECIPIENT_HELP}, {"amount", ArgKind::INTEGER, "amount to send"}}},
       run_preparetx},
      {{"signtx",
        "sign a transaction file offline with the full wallet; opens no network connection",
        {{"--out", ArgKind::PATH, "the signed transaction file to write (default: FILE.signed)", std::nullopt},
         flag("--yes", "sign without asking for confirmation on the terminal"),
         flag("--force", "replace an existing signed file"),
         blind_sign("sign a file that names no sign_hash scheme this wallet knows, whose sign_hash therefore cannot "
                    "be checked against the fields shown (a hash that a known scheme contradicts is never signed)")},
        {{"file", ArgKind::PATH, "the transaction file from preparetx"}}},
       run_signtx},
      {{"submittx",
        "verify a signed transaction file and submit it with sendtx_signed_hash (any wallet, watch-only included)",
        {blind_sign("submit a file that names no sign_hash scheme this wallet knows, although this wallet has seen "
                    "one proved")},
        {{"signed", ArgKind::PATH, "the signed transaction file from signtx"}}},
       run_submittx},
      {{"history",
        "the payments this wallet prepared, signed or paid, newest first, from its journal (WALLET.journal); with "
        "a node that answers gettransfer, also the chain's view of each paid one",
        {{"--limit", ArgKind::INTEGER, "show at most this many payments (default: all)", std::nullopt, 1, INT64_MAX}},
        {}},
       run_history},
  };
  return table;
}

// An option given with an empty value counts as absent.
std::optional<std::string> given(const std::string& value) {
  return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

// The wallet a user always means, wherever the shell stands; an empty value
// is no value.
std::string env_or(const char* name, std::string_view fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : std::string(fallback);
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

// A recipient in the checksummed form is checked before the token file, the
// wallet file or the node is touched, and goes on as the hex that the node
// knows, so that the rest of the run sees the one form. Any other text goes
// on as it was given. Every command that pays names its recipient "to".
void take_checksummed_recipient(ParsedArgs& args) {
  const auto to = args.text.find("to");
  if (to != args.text.end() && looks_checksummed(to->second)) {
    to->second = address_from_checksummed(to->second, "recipient address");
  }
}

int run(const ParsedArgs& args, std::FILE* out, std::FILE* err) {
  std::unique_ptr<WalletSession> session = client_from_args(args);
  session->client.set_lock_notice([err](const std::string& notice) { write_notice(err, notice); });
  session->client.set_note_sink([err](const std::string& note) { write_notice(err, note); });
  std::string result;
  std::optional<std::string> unsaved;
  try {
    result = handler_for(args.command)(session->client, args, err);
  } catch (const AcceptedButUnsaved& e) {
    // The transfer happened: its reply is the result, as on success.
    result = e.reply();
    unsaved = std::string("error: ") + e.what();
  }
  int status = unsaved ? EXIT_ACCEPTED_UNSAVED : 0;
  // Before anything is printed: under --json a query's refusal is a failure,
  // which leaves standard output empty like every other.
  const std::string printed = args.flag("json") ? json_result(args, result) : result;
  ignore_broken_pipe_signal();
  // A history without payments prints nothing rather than an empty line.
  const bool nothing = printed.empty() && args.command == "history";
  if (const int error = nothing ? 0 : write_line(out, printed); error != 0) {
    if (args.command == "send" || args.command == "submittx") {
      write_notice(err, "warning: " + accepted_but_unprinted(result, error));
    } else if (error == EPIPE) {
      status = EXIT_BROKEN_PIPE;
    } else {
      throw WalletError(write_failure(error));
    }
  }
  if (unsaved) write_notice(err, *unsaved);
  for (const std::string& warning : session->client.warnings()) write_notice(err, "warning: " + warning);
  return status;
}

// The token comes from one place: a file and a value together leave the
// user unsure which one the node saw.
std::optional<std::string> conflicting_token_options(const ParsedArgs& args) {
  if (args.text.count("token_file") == 0 || args.value("rpc_token").empty()) return std::nullopt;
  return "argument --token-file: not allowed with --rpc-token or TALVORN_RPC_TOKEN (give --rpc-token= to ignore "
         "the variable)";
}

// show --checksummed prints the address alone, for scripts and payers; a
// public key asked for beside it would have nowhere to go.
std::optional<std::string> conflicting_show_options(const ParsedArgs& args) {
  if (!args.flag("checksummed") || !args.flag("pub")) return std::nullopt;
  return "argument --checksummed: not allowed with --pub";
}

const CommandDef* command_def(const ParserDef& def, const std::string& name) {
  for (const CommandDef& command : def.commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

int report(std::FILE* err, const std::string& message) {
  ignore_broken_pipe_signal();
  write_notice(err, "error: " + message);
  return 1;
}

}  // namespace

ParserDef build_parser() {
  ParserDef def;
  def.prog = std::string(PROGRAM_NAME);
  def.version = std::string(PROGRAM_VERSION);
  def.description = "TALVORN local mainnet wallet. Loopback write RPC only.";
  def.options = {
      {"--wallet", ArgKind::PATH, def.keep("wallet file path (default: " + std::string(DEFAULT_WALLET_PATH) + ")"),
       env_or("TALVORN_WALLET", DEFAULT_WALLET_PATH)},
      {"--rpc-host", ArgKind::TEXT,
       def.keep("the node's host: 127.0.0.1, ::1 or localhost (default: " + std::string(DEFAULT_RPC_HOST) + ")"),
       std::string(DEFAULT_RPC_HOST)},
      {"--rpc-port", ArgKind::INTEGER,
       def.keep("the node's TEXT RPC port (default: " + std::to_string(DEFAULT_RPC_PORT) + ")"), std::nullopt, 0,
       65535},
      {"--rpc-token", ArgKind::TEXT, "optional TALVORN_RPC_TOKEN prefix", env_or_empty("TALVORN_RPC_TOKEN")},
      {"--liboqs", ArgKind::PATH,
       "liboqs to load first, for the commands that make keys, sign or verify: createwallet, restorewallet, "
       "checkphrase, send, signtx and submittx (default: TALVORN_LIBOQS, then the usual places)",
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
      {"--node-user", ArgKind::TEXT,
       "the account the node runs under, when it is not yours: a user name or uid whose listener on the RPC port "
       "may receive the token and the requests; a port held by any other user is refused (default: "
       "TALVORN_NODE_USER)",
       env_or_empty("TALVORN_NODE_USER")},
      {"--json", ArgKind::FLAG,
       "print the result as one JSON object on one line (integers as numbers, flags as booleans, a node's reply as "
       "\"reply\" and \"raw\"); getinfo, balance, fee and mine then fail with status 1 when the node replies "
       "with an error or not at all",
       std::nullopt},
  };
  for (const Command& command : commands()) def.commands.push_back(command.def);
  def.epilog =
      "exit status: 0 done; 1 failure (\"error: \" and the reason on standard error); 2 usage error; 3 the node "
      "accepted a send but the wallet file could not be updated (the reply on standard output, the nonce to "
      "continue from on standard error); submittx ends the same way in the same case; 141 standard output's pipe "
      "was closed by its reader (quietly, as SIGPIPE would)";
  return def;
}

WalletSession::WalletSession(const ParsedArgs& options)
    : rpc(options.value("rpc_host"), static_cast<int>(options.integer("rpc_port").value_or(DEFAULT_RPC_PORT)),
          options.value("rpc_token"), DEFAULT_RPC_TIMEOUT, nullptr, given(options.value("node_user"))),
      store(options.value("wallet")),
      client(rpc, store,
             {.liboqs_path = given(options.value("liboqs")),
              .passphrase = PassphraseSource(given(options.value("passphrase_file")),
                                             given(options.value("new_passphrase_file")))}) {
  // Read after the RPC client has refused a non-loopback host, like every
  // other file of the run.
  if (options.text.count("token_file") != 0) rpc.set_token(read_token_file(options.value("token_file")));
}

std::unique_ptr<WalletSession> client_from_args(const ParsedArgs& options) {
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
    } else if (const auto clash = conflicting_show_options(parsed.args)) {
      parsed.kind = ParseResult::Kind::USAGE_ERROR;
      parsed.output = format_usage_error(def, command_def(def, parsed.args.command), *clash);
    }
  }
  if (parsed.kind == ParseResult::Kind::HELP) {
    ignore_broken_pipe_signal();
    errno = 0;
    if (std::fputs(parsed.output.c_str(), out) == EOF || std::fflush(out) == EOF) {
      if (errno == EPIPE) return EXIT_BROKEN_PIPE;
      return report(err, write_failure(errno != 0 ? errno : EIO));
    }
    return 0;
  }
  if (parsed.kind == ParseResult::Kind::USAGE_ERROR) {
    (void)std::fputs(parsed.output.c_str(), err);  // the status says it all if the usage cannot be shown
    return 2;
  }
  // The three kinds of failure the wallet reports; anything else is a bug
  // and is left to terminate the process loudly.
  try {
    take_checksummed_recipient(parsed.args);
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
