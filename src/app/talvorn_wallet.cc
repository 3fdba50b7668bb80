#include "app/talvorn_wallet.h"

#include <errno.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/json_output.h"
#include "app/passphrase_source.h"
#include "app/recovery_phrase_io.h"
#include "app/standard_streams.h"
#include "app/terminal_prompt.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/integer.h"
#include "common/no_core_dump.h"
#include "common/system_random.h"
#include "common/text.h"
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
  if (derived.address != wallet.address || !equal_ignoring_case(derived.public_key, wallet.public_key)) {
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

// main has put TALVORN_MAX_FEE in place of an absent --max-fee.
void set_transfer_options(WalletClient& client, const ParsedArgs& args) {
  client.set_blind_sign(args.flag("blind_sign"));
  client.set_max_fee(args.integer("max_fee").value_or(DEFAULT_MAX_FEE));
}

std::string run_send(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  set_transfer_options(client, args);
  return client.send(args.value("to"), *args.integer("amount"), args.integer("fee"), args.integer("nonce"));
}

std::string run_exportwatchonly(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  const WalletRecord record = client.export_watch_only(args.value("path"), args.flag("force"));
  return record.public_view() + "\nwatch_only_file=" + WalletStore(args.value("path")).path;
}

std::string run_preparetx(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  set_transfer_options(client, args);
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
  client.history(args.integer("limit"), [&](std::string&& line) {
    if (!text.empty()) text += '\n';
    text += line;
  });
  return text;
}

// Each command of the table (app/command_table.cc) and what runs it. A
// constant array, so that nothing is built at start-up.
struct CommandHandler {
  std::string_view name;
  Handler handler;
};
constexpr CommandHandler HANDLERS[] = {
    {"createwallet", run_createwallet},
    {"show", run_show},
    {"getinfo", run_getinfo},
    {"balance", run_balance},
    {"fee", run_fee},
    {"send", run_send},
    {"mine", run_mine},
    {"encryptwallet", run_encryptwallet},
    {"decryptwallet", run_decryptwallet},
    {"restorewallet", run_restorewallet},
    {"checkphrase", run_checkphrase},
    {"exportwatchonly", run_exportwatchonly},
    {"preparetx", run_preparetx},
    {"signtx", run_signtx},
    {"submittx", run_submittx},
    {"history", run_history},
};

// An option given with an empty value counts as absent.
std::optional<std::string> given(const std::string& value) {
  return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

Handler handler_for(const std::string& name) {
  for (const CommandHandler& command : HANDLERS) {
    if (name == command.name) return command.handler;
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
  // JSON for a terminal is all printable ASCII, and goes there as it is.
  const bool json = args.flag("json");
  const auto& accepted = session->client.accepted_transfer();
  const std::string printed =
      json ? json_result(args, result, accepted ? &*accepted : nullptr, is_terminal(out)) : result;
  ignore_broken_pipe_signal();
  // A history without payments prints nothing rather than an empty line.
  const bool nothing = printed.empty() && args.command == "history";
  const auto write = [&] { return json ? write_line_as_is(out, printed) : write_line(out, printed); };
  if (const int error = nothing ? 0 : write(); error != 0) {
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

// TALVORN_MAX_FEE is the default of --max-fee, for the commands that take
// it; an empty value is none, and a value that is no ceiling is refused as
// the option's would be, rather than set aside for the fixed default.
std::optional<std::string> take_max_fee_from_environment(const CommandDef* command, ParsedArgs& args) {
  if (command == nullptr || args.integer("max_fee")) return std::nullopt;
  const auto takes = [](const OptionDef& option) { return option.name == "--max-fee"; };
  if (std::none_of(command->options.begin(), command->options.end(), takes)) return std::nullopt;
  const char* value = std::getenv("TALVORN_MAX_FEE");
  if (value == nullptr || *value == '\0') return std::nullopt;
  const std::optional<std::int64_t> ceiling = parse_int64(value);
  if (!ceiling || *ceiling < 0) {
    return "TALVORN_MAX_FEE: invalid fee ceiling '" + std::string(value) +
           "' (the default of --max-fee: a whole number from 0 to " + std::to_string(INT64_MAX) + ")";
  }
  args.integers["max_fee"] = *ceiling;
  return std::nullopt;
}

int report(std::FILE* err, const std::string& message) {
  ignore_broken_pipe_signal();
  write_notice(err, "error: " + message);
  return 1;
}

}  // namespace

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
  } catch (const Error& e) {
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
    } else if (const auto bad = take_max_fee_from_environment(command_def(def, parsed.args.command), parsed.args)) {
      parsed.kind = ParseResult::Kind::USAGE_ERROR;
      parsed.output = format_usage_error(def, command_def(def, parsed.args.command), *bad);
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
  // The failures the wallet reports; anything else is a bug and is left to
  // terminate the process loudly. The standard library's own operating-system
  // failures are not of the root; none of the calls the wallet makes throws
  // one, but one that did (a thread, a file system call) is reported as an
  // OsError is.
  try {
    take_checksummed_recipient(parsed.args);
    return run(parsed.args, out, err);
  } catch (const Error& e) {
    return report(err, e.what());
  } catch (const std::system_error& e) {
    return report(err, e.what());
  }
}

}  // namespace talvorn
