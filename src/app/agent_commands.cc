// unlock, unlock --status and lock: the commands of a wallet's agent
// (app/agent_launch starts it, app/agent_client speaks to it).

#include <optional>
#include <string>

#include "app/agent_client.h"
#include "app/agent_launch.h"
#include "app/agent_place.h"
#include "app/command_handlers.h"
#include "app/command_result.h"
#include "app/wallet_client.h"
#include "common/errors.h"
#include "common/integer.h"

namespace talvorn {
namespace {

// Reads the limits from the options and throws on the first bad one. Without --for or --payees,
// the value AgentLimits starts with stands.
AgentLimits limits_of(const ParsedArgs& args) {
  AgentLimits limits;
  if (args.text.count("for") != 0) {
    const std::optional<std::int64_t> seconds = parse_unlock_duration(args.value("for"));
    if (!seconds) {
      throw WalletError("invalid --for '" + args.value("for") + "': a number of seconds, or of minutes or hours " +
                        "with m or h after it (90s, 10m, 2h), from 1 second to 12h");
    }
    limits.seconds = *seconds;
  }
  limits.max_amount = args.integer("max_amount");
  limits.max_total = args.integer("max_total");
  if (args.text.count("payees") != 0) {
    const std::string& payees = args.value("payees");
    if (payees != "labelled" && payees != "any") {
      throw WalletError("invalid --payees '" + payees + "': labelled (only payees in the address book) or any");
    }
    // Only the two accepted words reach this line, so false here means "any".
    limits.labelled_payees_only = payees == "labelled";
  }
  limits.blind_sign_allowed = args.flag("allow_blind_sign");
  return limits;
}

// The agent's state as its line shows it, in a fixed order.
CommandResult agent_state(const std::map<std::string, std::string>& fields, FieldLine line) {
  // A field the agent left out becomes empty text, so the line keeps the same fields in the same
  // order whatever the reply holds.
  const auto text = [&](const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  };
  const auto number_or_none = [&](const char* key) {
    const std::string value = text(key);
    // Shows "250" as an integer, but keeps a word, an empty value or a number too large for 64
    // bits as the text the agent sent.
    const std::optional<std::int64_t> number = is_canonical_integer(value) ? parse_int64(value) : std::nullopt;
    return number ? Field::of_integer(key, *number) : Field::of_text(key, value);
  };
  for (const char* key : {"address", "ends_at"}) line.push_back(Field::of_text(key, text(key)));
  for (const char* key : {"seconds_left", "max_amount", "max_total", "spent", "left", "signatures"}) {
    line.push_back(number_or_none(key));
  }
  for (const char* key : {"payees", "blind_sign", "socket"}) line.push_back(Field::of_text(key, text(key)));
  line.push_back(number_or_none("pid"));
  return CommandResult::fields(std::move(line));
}

std::string no_agent(const WalletClient& client) {
  return "no agent holds the key of " + client.store().path + " (unlock starts one)";
}

}  // namespace

CommandResult run_unlock(WalletClient& client, const ParsedArgs& args, std::FILE*) {
  const WalletRecord record = client.show();
  // Handled before the limits are read, so --status neither needs nor checks the limit options.
  if (args.flag("status")) {
    const std::optional<AgentClient> running = AgentClient::find(client.store().path, record.address);
    if (!running) throw WalletError(no_agent(client));
    return agent_state(running->status(), {Field::of_flag("unlocked", true)});
  }
  // Checked before anyone types a passphrase; a plain wallet asks no agent.
  const AgentLimits limits = limits_of(args);
  // Tested before sealed, so a watch-only wallet is told that it has no key, not that it is
  // unsealed.
  if (record.watch_only) throw WalletError("wallet " + client.store().path + " is watch-only: it has no key to unlock");
  if (!record.sealed) {
    throw WalletError("wallet " + client.store().path +
                      " is not sealed: nothing to unlock (its key is used without a passphrase)");
  }
  const std::optional<AgentClient> running = AgentClient::find(client.store().path, record.address);
  // One agent per wallet: a second unlock would leave the user unsure
  // which limits hold.
  if (running) {
    // Asks the agent a second time, after find's own request, so an agent that ended in between
    // gives a WalletError about the missing answer instead. A reply without ends_at leaves the
    // time blank, since operator[] adds an empty entry.
    throw WalletError("an agent holds the key of " + client.store().path + " already, until " +
                      running->status()["ends_at"] + " (lock ends it; unlock --status shows its limits)");
  }
  // The key is fetched only after every refusal above, so a bad limit or an agent already running
  // ends the command before the key is unsealed.
  const std::shared_ptr<const SecretString> key = client.private_key_of(record, KeyUse::SIGN);
  // The setup carries the resolved wallet path, which find later compares with the one in the
  // agent's status, and the limits. The key is not part of it and goes to launch_agent as a
  // separate argument.
  const AgentSetup setup{agent_wallet_path(client.store().path), record.address, client.oqs_backend().library_name(),
                         limits};
  return agent_state(launch_agent(client.settings().agent_program, setup, *key), {Field::of_flag("unlocked", true)});
}

CommandResult run_lock(WalletClient& client, const ParsedArgs&, std::FILE*) {
  const WalletRecord record = client.show();
  const std::optional<AgentClient> running = AgentClient::find(client.store().path, record.address);
  // Having no agent is a normal result here, unlike in unlock --status, so running lock twice is
  // no error: the second run reports locked as false.
  if (!running) {
    return CommandResult::fields(
        {Field::of_flag("locked", false), Field::of_text("address", record.address), Field::of_text("agent", "none")});
  }
  // The reply to the lock request itself holds the final counts; a later status call would find no
  // agent to answer. An agent that was found but does not answer this request gives a WalletError,
  // so the command does not report it as locked.
  const std::map<std::string, std::string> last = running->lock();
  const auto number = [&](const char* key) {
    const auto it = last.find(key);
    // A count that is absent or does not parse is shown as 0, so both fields are integers in the
    // result, where agent_state would show such a value as text.
    return Field::of_integer(key, it == last.end() ? 0 : parse_int64(it->second).value_or(0));
  };
  return CommandResult::fields({Field::of_flag("locked", true), Field::of_text("address", record.address),
                                number("signatures"), number("spent")});
}

}  // namespace talvorn
