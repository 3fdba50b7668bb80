// The agent's pure parts: the --for forms, the budget of --max-amount and
// --max-total, and the lines of its protocol and its setup.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "app/agent_launch.h"
#include "app/agent_limits.h"
#include "app/agent_protocol.h"

namespace talvorn {
namespace {

// Holds the agent's rules to fixed answers without starting an agent. Durations and the budget are
// checked at the edges of their limits. Sign requests, message requests, replies and the setup are
// each formatted to text, parsed back and compared, and damaged text must then give an empty
// result, not a partly filled one. Each test builds its own values, but order matters inside some:
// budget charges add up, and damaged copies start from text formatted earlier in the same test.
TEST(AgentRulesTest, DurationsInTheirDocumentedFormsOnly) {
  const struct {
    const char* text;
    // Empty means the text is refused. The bound applies after the unit is worked out: 720m is 720
    // * 60 = 43200 and passes, while 721m is 43260 and does not.
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"90s", 90},
      {"90", 90},
      {"1", 1},
      {"10m", 600},
      {"2h", 7200},
      {"12h", 43200},
      {"720m", 43200},
      {"43200", 43200},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"0s", std::nullopt},
      {"13h", std::nullopt},
      {"43201", std::nullopt},
      {"721m", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"1.5h", std::nullopt},
      {"5d", std::nullopt},
      {"h", std::nullopt},
      {"10 m", std::nullopt},
      {" 10m", std::nullopt},
      {"1e3", std::nullopt},
      {"10mm", std::nullopt},
      {"99999999999h", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_unlock_duration(c.text), c.seconds) << "'" << c.text << "'";
  }
}

TEST(AgentRulesTest, TheBudgetCountsAmountAndFeeAndSaysWhatIsLeft) {
  const AgentLimits limits{.max_amount = 400, .max_total = 1000};
  AgentBudget budget(limits);
  for (int i = 0; i < 3; ++i) {
    // refusal() only asks and charge() records, so each payment needs both calls. The third still
    // fits: 600 is spent, 400 is left and it takes 300.
    ASSERT_EQ(budget.refusal(250, 50), std::nullopt) << i;
    budget.charge(250, 50);
  }
  EXPECT_EQ(budget.left(), 100);
  EXPECT_EQ(budget.total(), 900);
  EXPECT_EQ(budget.signatures(), 3);
  EXPECT_FALSE(budget.spent());
  // 91 + 10 = 101 is well under the 400 for one payment, so only the 100 left of the total can
  // refuse it.
  EXPECT_EQ(budget.refusal(91, 10),
            "the payment's amount and fee, 101, are more than the 100 left of --max-total 1000");
  // 401 breaks both limits, and the message names --max-amount, so that limit must be reported
  // first.
  EXPECT_EQ(budget.refusal(1, 400), "the payment's amount and fee, 401, are above --max-amount 400");
  // No overflow past either limit.
  EXPECT_NE(budget.refusal(INT64_MAX, 1), std::nullopt);
  // An exact fit is allowed: 90 + 10 uses up the 100 left. The refused questions above must have
  // charged nothing, or this would fail.
  EXPECT_EQ(budget.refusal(90, 10), std::nullopt);
  budget.charge(90, 10);
  EXPECT_EQ(budget.left(), 0);
  EXPECT_TRUE(budget.spent());

  const AgentLimits none{};
  AgentBudget unlimited(none);
  // Amount and fee together do not fit in 64 bits. With no limits set, the next payment must still
  // be accepted and left() must stay empty.
  unlimited.charge(INT64_MAX, INT64_MAX);
  EXPECT_EQ(unlimited.refusal(INT64_MAX, 0), std::nullopt);
  EXPECT_EQ(unlimited.left(), std::nullopt);
  EXPECT_FALSE(unlimited.spent());
  EXPECT_EQ(limit_text(unlimited.left()), "none");
}

// The wallet path has a blank and a percent sign to exercise the escaping, and the long fields use
// different letters so that two swapped fields would show.
AgentSignRequest sample_request() {
  return {.wallet = "/home/a user/100%/w-",
          .network = "mainnet",
          .from = std::string(128, 'a'),
          .public_key = std::string(5184, 'B'),
          .to = std::string(128, 'c'),
          .amount = 1200,
          .fee = 10,
          .nonce = 7,
          .sign_hash = std::string(64, 'd'),
          .scheme = "talvorn-tx-v1",
          .blind_sign = true};
}

// A field added to the request must be compared here too, or losing it on the way through the text
// would go unnoticed.
bool same(const AgentSignRequest& a, const AgentSignRequest& b) {
  return a.wallet == b.wallet && a.network == b.network && a.from == b.from && a.public_key == b.public_key &&
         a.to == b.to && a.amount == b.amount && a.fee == b.fee && a.nonce == b.nonce && a.sign_hash == b.sign_hash &&
         a.scheme == b.scheme && a.blind_sign == b.blind_sign;
}

TEST(AgentRulesTest, SignRequestsReadBackAsWrittenAndBrokenOnesDoNot) {
  AgentSignRequest request = sample_request();
  const std::string line = format_sign_request(request);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // The percent sign is escaped as well as the blank; left bare, it would read back as the start
  // of an escape.
  EXPECT_NE(line.find("wallet=/home/a%20user/100%25/w-"), std::string::npos) << line;
  std::optional<AgentSignRequest> read = parse_sign_request(line);
  ASSERT_TRUE(read);
  EXPECT_TRUE(same(*read, request));
  // The second round trip covers a request with no scheme and no blind signing. The earlier line
  // is left as it was, because the damaged copies below need its blind_sign=1.
  request.scheme.reset();
  request.blind_sign = false;
  read = parse_sign_request(format_sign_request(request));
  ASSERT_TRUE(read);
  EXPECT_TRUE(same(*read, request));
  EXPECT_EQ(request_word(line), "sign");

  const struct {
    const char* name;
    std::string from;
    std::string to;
  } broken[] = {
      {"no amount", " amount=1200", ""},
      {"an amount that is no number", "amount=1200", "amount=12x"},
      {"an empty sign_hash", "sign_hash=" + std::string(64, 'd'), "sign_hash=-"},
      {"blind_sign neither 0 nor 1", "blind_sign=1", "blind_sign=2"},
      {"a word without =", " fee=10", " fee10"},
      {"a bad escape", "wallet=/home/a%20user", "wallet=/home/a%2user"},
      {"another request", "sign ", "sing "},
  };
  for (const auto& b : broken) {
    std::string changed = line;
    const std::size_t at = changed.find(b.from);
    // Makes sure the edit really applies. If the format changes and the piece is gone, the failure
    // names the row instead of replace() throwing on npos.
    ASSERT_NE(at, std::string::npos) << b.name;
    changed.replace(at, b.from.size(), b.to);
    EXPECT_FALSE(parse_sign_request(changed)) << b.name << ": " << changed.substr(0, 120);
  }
}

// A message's text goes as one escaped word, whatever it holds: blanks,
// line ends, a percent sign, a lone dash.
TEST(AgentRulesTest, MessageRequestsReadBackAsWrittenAndBrokenOnesDoNot) {
  AgentMessageRequest request;
  request.wallet = "/home/a user/w";
  request.proof.network = "mainnet";
  request.proof.address = std::string(128, 'a');
  request.proof.public_key = std::string(64, 'b');
  for (const std::string text : {"hi", "two words\nand a line, 100%", "-", "=x y="}) {
    SCOPED_TRACE(text);
    request.proof.text = text;
    const std::string line = format_message_request(request);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(request_word(line), "message");
    const std::optional<AgentMessageRequest> read = parse_message_request(line);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->wallet, request.wallet);
    EXPECT_EQ(read->proof.address, request.proof.address);
    EXPECT_EQ(read->proof.text, request.proof.text);
    EXPECT_FALSE(read->proof.file);
  }
  // A proof carries a text or a file, not both, so the text is cleared before the file is set; the
  // rows below show that a line with both is refused.
  request.proof.text.reset();
  request.proof.file = SignedFile{.name = "contract 1.pdf", .sha3_256 = std::string(64, 'c')};
  const std::string line = format_message_request(request);
  std::optional<AgentMessageRequest> read = parse_message_request(line);
  // Stops the test here if either part is empty, since the next lines dereference both.
  ASSERT_TRUE(read && read->proof.file);
  EXPECT_EQ(read->proof.file->name, "contract 1.pdf");
  EXPECT_EQ(read->proof.file->sha3_256, std::string(64, 'c'));
  EXPECT_FALSE(read->proof.text);

  const struct {
    const char* name;
    std::string line;
  } broken[] = {
      {"neither a text nor a file", "message wallet=/w network=mainnet address=aa public_key=bb"},
      {"both a text and a file",
       "message wallet=/w network=mainnet address=aa public_key=bb text=hi file_sha3_256=cc file_name=n"},
      {"a file without its name", "message wallet=/w network=mainnet address=aa public_key=bb file_sha3_256=cc"},
      {"no address", "message wallet=/w network=mainnet public_key=bb text=hi"},
      {"a sign request", "sign wallet=/w network=mainnet address=aa public_key=bb text=hi"},
      {"a bad escape", "message wallet=/w network=mainnet address=aa public_key=bb text=h%1"},
  };
  for (const auto& b : broken) EXPECT_FALSE(parse_message_request(b.line)) << b.name;
}

TEST(AgentRulesTest, RepliesAreOkWithFieldsOrAnError) {
  const std::string ok = ok_reply({{"left", "none"}, {"socket", "/run/user/1 000/s"}});
  EXPECT_EQ(ok, "ok left=none socket=/run/user/1%20000/s");
  const std::optional<AgentReply> read = parse_agent_reply(ok);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->ok);
  EXPECT_EQ(read->fields.at("socket"), "/run/user/1 000/s");
  // The message comes back whole, with its blanks and semicolon, rather than cut at the first
  // word.
  const std::optional<AgentReply> refused = parse_agent_reply(error_reply("no; nothing was signed"));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->message, "no; nothing was signed");
  // The first word has to be exactly ok; merely beginning with it is not enough.
  EXPECT_FALSE(parse_agent_reply("okay"));
  EXPECT_FALSE(parse_agent_reply(""));
  EXPECT_FALSE(parse_agent_reply("ok x=%zz"));
}

TEST(AgentRulesTest, TheSetupReadsBackAndRefusesWhatDoesNotRead) {
  const AgentSetup setup{"/w a/w", std::string(128, 'a'), "/lib/liboqs.so",
                         AgentLimits{.seconds = 90,
                                     .max_amount = std::nullopt,
                                     .max_total = 5,
                                     .labelled_payees_only = true,
                                     .blind_sign_allowed = false}};
  const std::string text = format_agent_setup(setup);
  const std::optional<AgentSetup> read = parse_agent_setup(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->wallet, setup.wallet);
  EXPECT_EQ(read->liboqs, setup.liboqs);
  EXPECT_EQ(read->limits.seconds, 90);
  EXPECT_EQ(read->limits.max_amount, std::nullopt);
  EXPECT_EQ(read->limits.max_total, 5);
  EXPECT_TRUE(read->limits.labelled_payees_only);
  EXPECT_FALSE(read->limits.blind_sign_allowed);
  // The duration keeps its range of 1 to 43200 here too. The last row takes out the line end with
  // the words, so the whole payees line is missing, which must be refused and not read as a
  // default.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"seconds=90", "seconds=43201"},
                                 {"seconds=90", "seconds=0"},
                                 {"max_total=5", "max_total=five"},
                                 {"payees=labelled\n", ""}}) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    EXPECT_FALSE(parse_agent_setup(changed)) << to;
  }
}

}  // namespace
}  // namespace talvorn
