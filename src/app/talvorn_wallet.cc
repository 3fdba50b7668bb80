#include "app/talvorn_wallet.h"

#include <errno.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "app/address_book.h"
#include "app/command_handlers.h"
#include "app/command_result.h"
#include "app/json_output.h"
#include "app/passphrase_source.h"
#include "app/standard_streams.h"
#include "common/constants.h"
#include "common/errors.h"
#include "common/integer.h"
#include "common/no_core_dump.h"
#include "common/text.h"
#include "rpc/parse_kv.h"
#include "rpc/token_file.h"
#include "storage/checksummed_address.h"
#include "storage/recovery_shares.h"

namespace talvorn {
namespace {

// An option given with an empty value counts as absent.
std::optional<std::string> given(const std::string& value) {
  return value.empty() ? std::nullopt : std::optional<std::string>(value);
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
// knows, so that the rest of the run sees the one form; so is "@NAME", looked
// up in the address book beside the wallet (an unknown name ends the run
// there). Any other text goes on as it was given. Every command that pays
// names its recipient "to"; one that takes another address names it
// "address" (label, where with --remove it is the name to remove).
void take_checksummed_recipient(ParsedArgs& args) {
  const auto to = args.text.find("to");
  if (to != args.text.end())
    to->second = resolve_address_argument(args.value("wallet"), to->second, "recipient address");
  const auto address = args.text.find("address");
  if (address != args.text.end() && !(args.command == "label" && args.flag("remove"))) {
    address->second = resolve_address_argument(args.value("wallet"), address->second, "address");
  }
}

// The command's row was found when its line was parsed; its result is
// printed as text or, with --json, as its object.
int run(const ParsedArgs& args, std::FILE* out, std::FILE* err) {
  std::unique_ptr<WalletSession> session = client_from_args(args);
  session->client.settings().lock_wait.on_notice = [err](const std::string& notice) { write_notice(err, notice); };
  session->client.settings().on_note = [err](const std::string& note) { write_notice(err, note); };
  std::optional<std::string> unsaved;
  const CommandResult result = [&] {
    try {
      return find_command(args.command)->run(session->client, args, err);
    } catch (const AcceptedButUnsaved& e) {
      // The transfer happened: its reply is the result, as on success.
      unsaved = std::string("error: ") + e.what();
      return accepted_transfer(session->client, e.reply());
    }
  }();
  int status = unsaved ? EXIT_ACCEPTED_UNSAVED : 0;
  // Before anything is printed: under --json a query's refusal is a failure,
  // which leaves standard output empty like every other.
  // JSON for a terminal is all printable ASCII, and goes there as it is.
  const bool json = args.flag("json");
  const std::string text = result.text();
  const std::string printed = json ? json_result(result, is_terminal(out)) : text;
  ignore_broken_pipe_signal();
  // A history without payments prints nothing rather than an empty line.
  const bool nothing = printed.empty() && result.form() == CommandResult::Form::PAYMENTS;
  const auto write = [&] { return json ? write_line_as_is(out, printed) : write_line(out, printed); };
  if (const int error = nothing ? 0 : write(); error != 0) {
    if (result.form() == CommandResult::Form::ACCEPTED_REPLY) {
      write_notice(err, "warning: " + accepted_but_unprinted(text, error));
    } else if (error == EPIPE) {
      status = EXIT_BROKEN_PIPE;
    } else {
      throw WalletError(write_failure(error));
    }
  }
  if (unsaved) write_notice(err, *unsaved);
  if (const auto& why = session->client.outcome().not_confirmed; why && !unsaved) {
    write_notice(err, "warning: " + *why);
    if (status == 0) status = EXIT_NOT_CONFIRMED;
  }
  for (const std::string& warning : session->client.outcome().warnings) write_notice(err, "warning: " + warning);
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
// public key asked for beside it would have nowhere to go. A QR code is a
// picture for a camera, which no --json reader wants inside a string.
std::optional<std::string> conflicting_show_options(const ParsedArgs& args) {
  if (args.flag("qr") && args.flag("pub")) return "argument --qr: not allowed with --pub";
  if (args.flag("qr") && args.flag("json")) return "argument --qr: not allowed with --json";
  if (!args.flag("checksummed") || !args.flag("pub")) return std::nullopt;
  return "argument --checksummed: not allowed with --pub";
}

// label takes an address and a name, label --remove the name alone.
std::optional<std::string> conflicting_label_arguments(const ParsedArgs& args) {
  if (args.command != "label") return std::nullopt;
  const bool named = args.text.count("name") != 0;
  if (args.flag("remove") && named) return "argument --remove: takes the name alone (label --remove NAME)";
  if (!args.flag("remove") && !named) return "the following arguments are required: name";
  return std::nullopt;
}

// signmessage signs a text or a file, one of them.
std::optional<std::string> conflicting_signmessage_arguments(const ParsedArgs& args) {
  if (args.command != "signmessage") return std::nullopt;
  const bool text = args.text.count("text") != 0;
  const bool file = args.text.count("file") != 0;
  if (text && file) return "argument --file: not allowed with a text (sign one or the other)";
  if (!text && !file) return "the following arguments are required: text (or --file)";
  return std::nullopt;
}

// Recovery shares: --shares is K-of-N; --shares-dir says where the shares
// of --shares go, or, for restorewallet --combine-shares, where they are
// read; restorewallet reads a phrase or shares, not both.
std::optional<std::string> conflicting_share_options(const ParsedArgs& args) {
  const bool split = args.text.count("shares") != 0;
  if (split && !parse_share_scheme(args.value("shares"))) {
    return "argument --shares: expected K-of-N, with 2 <= K <= N <= 16 (for example 2-of-3)";
  }
  const bool combine = args.flag("combine_shares");
  if (combine && split) return "argument --combine-shares: not allowed with --shares";
  if (combine && args.text.count("recovery_phrase_file") != 0) {
    return "argument --combine-shares: not allowed with --recovery-phrase-file";
  }
  if (args.text.count("shares_dir") == 0 || split || combine || args.command == "checkshares") return std::nullopt;
  return args.command == "restorewallet"
             ? "argument --shares-dir: needs --combine-shares (the shares to read) or --shares K-of-N (the shares to "
               "write)"
             : "argument --shares-dir: needs --shares K-of-N";
}

// An account is one of a recovery phrase's (or shares') keys: a wallet made
// without a backup of its seed has none to choose.
std::optional<std::string> account_without_phrase(const ParsedArgs& args) {
  if (args.command != "createwallet" || !args.integer("account")) return std::nullopt;
  if (args.flag("recovery_phrase") || args.text.count("recovery_phrase_file") != 0) return std::nullopt;
  if (args.text.count("shares") != 0) return std::nullopt;
  return "argument --account: only with --recovery-phrase, --recovery-phrase-file or --shares";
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

// The rules of a command's arguments that its row cannot say, in order:
// the first one broken, or nothing (then TALVORN_MAX_FEE has been taken).
std::optional<std::string> command_usage_problem(const CommandDef* command, ParsedArgs& args) {
  if (auto clash = conflicting_show_options(args)) return clash;
  if (auto wrong = conflicting_label_arguments(args)) return wrong;
  if (auto wrong = conflicting_signmessage_arguments(args)) return wrong;
  if (auto wrong = conflicting_share_options(args)) return wrong;
  if (auto alone = account_without_phrase(args)) return alone;
  return take_max_fee_from_environment(command, args);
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
    const CommandDef* command = command_def(def, parsed.args.command);
    // The token's is the program's usage; the others are the command's.
    if (const auto conflict = conflicting_token_options(parsed.args)) {
      parsed.kind = ParseResult::Kind::USAGE_ERROR;
      parsed.output = format_usage_error(def, nullptr, *conflict);
    } else if (const auto wrong = command_usage_problem(command, parsed.args)) {
      parsed.kind = ParseResult::Kind::USAGE_ERROR;
      parsed.output = format_usage_error(def, command, *wrong);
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
  // The failures the wallet reports, all of the one root; anything else is
  // a bug and is left to terminate the process loudly.
  try {
    take_checksummed_recipient(parsed.args);
    return run(parsed.args, out, err);
  } catch (const Error& e) {
    return report(err, e.what());
  }
}

}  // namespace talvorn
