// Every command of the table, run in this process against the development
// node: each row has a step here, and the result it returns prints a text
// and a --json object that agree field for field, the wallet's own fields
// typed by the rule of docs/SCRIPTING.md, a node's reply beside its words.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/command_result.h"
#include "app/command_table.h"
#include "app/json_output.h"
#include "app/talvorn_wallet.h"
#include "common/integer.h"
#include "common/text.h"
#include "rpc/parse_kv.h"
#include "storage/checksummed_address.h"
#include "storage/message_proof.h"
#include "support/built_programs.h"
#include "support/funded_wallet.h"
#include "support/temp_dir.h"

namespace talvorn::test_support {
namespace {

using Json = nlohmann::ordered_json;

Json typed(const Field& field) {
  switch (field.type) {
    case Field::Type::INTEGER:
      return std::stoll(field.text);
    case Field::Type::FLAG:
      return field.text == "1";
    case Field::Type::TEXT:
      break;
  }
  return field.text;
}

// The object of a line of the wallet's own fields, read from its text.
Json own_line(std::string_view line) {
  Json object = Json::object();
  for (const Field& field : fields_of_words(line)) object[field.key] = typed(field);
  return object;
}

Json reply_words(const std::string& reply) {
  Json object = Json::object();
  for (const auto& [key, value] : parse_kv(reply)) {
    const std::optional<std::int64_t> number = parse_int64(value);
    if (number && std::to_string(*number) == value) {
      object[key] = *number;
    } else if (value == "true" || value == "false") {
      object[key] = value == "true";
    } else {
      object[key] = value;
    }
  }
  return object;
}

// The text's fields, as the object must hold them.
void expect_agree(const CommandResult& result, const Json& object) {
  const std::string text = result.text();
  const std::size_t end = text.find('\n');
  switch (result.form()) {
    case CommandResult::Form::FIELDS:
      EXPECT_EQ(object, own_line(text));
      break;
    case CommandResult::Form::FIELDS_AND_FILE: {
      ASSERT_NE(end, std::string::npos) << text;
      Json expected = own_line(std::string_view(text).substr(0, end));
      const std::string file = text.substr(end + 1);
      expected[file.substr(0, file.find('='))] = file.substr(file.find('=') + 1);
      EXPECT_EQ(object, expected);
      break;
    }
    case CommandResult::Form::ADDRESS:
      EXPECT_EQ(object, Json({{"checksummed_address", text}}));
      break;
    case CommandResult::Form::QUERY_REPLY:
    case CommandResult::Form::ACCEPTED_REPLY: {
      EXPECT_EQ(object.at("raw"), text);
      EXPECT_EQ(object.at("reply"), reply_words(text));
      // An accepted transfer adds what it paid, which the reply need not say.
      const std::size_t extra = result.form() == CommandResult::Form::ACCEPTED_REPLY ? 3 : 0;
      EXPECT_EQ(object.size(), 2 + extra) << object.dump();
      break;
    }
    case CommandResult::Form::PAYMENTS: {
      // The address book's lines are fields alone; a payment's begin with
      // its time and state.
      const bool payment_lines = result.lines_key() == "payments";
      std::vector<Json> payments;
      for_each_line(text, [&](std::string_view line) {
        const std::vector<std::string_view> words = split_words(line);
        Json payment = Json::object();
        if (payment_lines) payment = {{"time", std::string(words.at(0))}, {"state", std::string(words.at(1))}};
        payment.update(own_line(line));
        payments.push_back(std::move(payment));
      });
      EXPECT_EQ(object, Json({{result.lines_key(), payments}}));
      break;
    }
    case CommandResult::Form::BLOCK: {
      // A message proof: the block itself, and what it says, field by field.
      EXPECT_EQ(object.at("proof"), text + "\n");
      const MessageProof proof = parse_message_proof(text);
      Json expected = {{"network", proof.network},
                       {"address", proof.address},
                       {"checksummed", checksummed_address(proof.address)},
                       {"context", std::string(MESSAGE_CONTEXT)}};
      if (proof.text) expected["text"] = *proof.text;
      if (proof.file) expected.update({{"file_name", proof.file->name}, {"file_sha3_256", proof.file->sha3_256}});
      expected.update({{"public_key", proof.public_key}, {"signature", proof.signature}, {"proof", text + "\n"}});
      EXPECT_EQ(object, expected);
      break;
    }
  }
}

// restorewallet and checkphrase forbid core dumps in the process that runs
// them, here the tests': the ones after this one find the limits they had.
class CoreDumpLimits {
 public:
  CoreDumpLimits() : _dumpable(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) { ::getrlimit(RLIMIT_CORE, &_limit); }
  ~CoreDumpLimits() {
    ::setrlimit(RLIMIT_CORE, &_limit);
    ::prctl(PR_SET_DUMPABLE, _dumpable, 0, 0, 0);
  }
  CoreDumpLimits(const CoreDumpLimits&) = delete;
  CoreDumpLimits& operator=(const CoreDumpLimits&) = delete;

 private:
  rlimit _limit{};
  int _dumpable;
};

TEST(CommandRowsTest, EveryCommandsTextAndJsonAgreeFieldForField) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  const CoreDumpLimits limits;
  FundedWallet w;
  const std::string dir = w.dir() + "/";
  write_file(dir + "pass", "rows test passphrase\n");
  const std::string to = w.recipient();
  struct Step {
    const char* command;
    const char* wallet;
    std::vector<std::string> args;
  };
  // In order: each step may use what the one before it wrote; a command
  // may have more than one.
  const std::vector<Step> steps = {
      {"createwallet", "new", {"--recovery-phrase-file", dir + "phrase"}},
      {"restorewallet", "new", {"--force", "--recovery-phrase-file", dir + "phrase"}},
      {"checkphrase", "new", {"--recovery-phrase-file", dir + "phrase"}},
      {"createwallet", "new", {"--force", "--shares", "2-of-3", "--shares-dir", dir + "shares"}},
      {"restorewallet", "new", {"--force", "--combine-shares", "--shares-dir", dir + "shares"}},
      {"checkshares", "new", {"--shares-dir", dir + "shares"}},
      {"encryptwallet", "new", {}},
      {"unlock", "new", {"--for", "60"}},
      {"unlock", "new", {"--status"}},
      {"lock", "new", {}},
      {"show", "new", {}},
      {"decryptwallet", "new", {}},
      {"history", "new", {}},
      {"show", "w", {"--pub"}},
      {"show", "w", {"--checksummed"}},
      {"getinfo", "w", {}},
      {"balance", "w", {}},
      {"fee", "w", {}},
      {"send", "w", {to, "7"}},
      {"waittx", "w", {"TXID", "--timeout", "0"}},
      {"mine", "w", {}},
      {"waittx", "w", {"TXID"}},
      {"balance", "w", {to}},
      {"exportwatchonly", "w", {dir + "watch"}},
      {"preparetx", "w", {to, "7", "--out", dir + "tx"}},
      {"signtx", "w", {dir + "tx", "--yes"}},
      {"submittx", "w", {dir + "tx.signed"}},
      {"history", "w", {}},
      {"label", "w", {to, "payee"}},
      {"labels", "w", {}},
      {"exportlabels", "w", {dir + "labels.jsonl"}},
      {"label", "w", {"--remove", "payee"}},
      {"importlabels", "w", {dir + "labels.jsonl"}},
      {"signmessage", "w", {"this address is mine"}},
      {"verifymessage", "w", {dir + "proof"}},
      {"signmessage", "new", {"--file", dir + "tx"}},
      {"verifymessage", "w", {"--file", dir + "tx", dir + "proof"}},
  };
  std::map<std::string, int> runs;
  std::string txid;  // the last transfer accepted, for "TXID"
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> err(std::tmpfile(), std::fclose);
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " on " + step.wallet);
    std::vector<std::string> argv = {"--liboqs", OQS_PROVIDER, "--passphrase-file", dir + "pass"};
    const ProcessSetup setup = w.setup({}, {}, step.wallet);
    argv.insert(argv.end(), setup.args.begin(), setup.args.end());
    argv.push_back(step.command);
    for (const std::string& arg : step.args) argv.push_back(arg == "TXID" ? txid : arg);
    const ParseResult parsed = parse_command_line(build_parser(), argv);
    ASSERT_EQ(parsed.kind, ParseResult::Kind::OK) << parsed.output;
    const Command* command = find_command(step.command);
    ASSERT_NE(command, nullptr);
    WalletSession session(parsed.args);
    session.client.settings().agent_program = TALVORN_WALLET_BIN;
    const CommandResult result = command->run(session.client, parsed.args, err.get());
    expect_agree(result, Json::parse(json_result(result)));
    if (result.form() == CommandResult::Form::ACCEPTED_REPLY) txid = parse_kv(result.word()).at("txid");
    if (result.form() == CommandResult::Form::BLOCK) write_file(dir + "proof", result.word());
    ++runs[step.command];
  }
  for (const Command& command : commands()) {
    EXPECT_GT(runs[std::string(command.def.name)], 0) << command.def.name << " has no step here";
  }
}

}  // namespace
}  // namespace talvorn::test_support
