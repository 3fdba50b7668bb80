// --json through the real binary, read by two JSON parsers that share
// nothing with the wallet (Python's json module and jq): every command's
// object against the development node, the exact objects of the wallet's
// own lines and of hostile node replies against a scripted node, and the
// status of a query whose node refuses or hangs up.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/built_programs.h"
#include "support/cli_runner.h"
#include "support/funded_wallet.h"
#include "support/process.h"
#include "support/records.h"
#include "support/scripted_node.h"
#include "support/temp_dir.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Python reads standard output whole: exactly one line, one JSON object, and
// prints it back with sorted keys and ASCII escapes, a form the tests can
// compare exactly.
const char* const PYTHON_CANONICAL = R"(
import json, sys
text = sys.stdin.buffer.read().decode("utf-8")
assert text.endswith("\n") and text.count("\n") == 1, "not exactly one line: %r" % text
value = json.loads(text)
assert isinstance(value, dict), "not an object"
print(json.dumps(value, sort_keys=True))
)";

ProcessResult run_tool(const std::vector<std::string>& args, const std::string& input) {
  return run_process({"/usr/bin/env", args, {}, "", input});
}

// The object in Python's canonical form; a failure when it is not one.
std::string python_canonical(const std::string& out) {
  const ProcessResult r = run_tool({"python3", "-c", PYTHON_CANONICAL}, out);
  EXPECT_EQ(r.status, 0) << "python3 refused " << out << ": " << r.err;
  return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
}

// True when jq parses out and the filter yields true.
bool jq_holds(const std::string& out, const std::string& filter) {
  const ProcessResult r = run_tool({"jq", "-e", filter}, out);
  EXPECT_EQ(r.err, "") << filter;
  return r.status == 0;
}

void expect_one_object(const ProcessResult& r, const std::string& filter) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(python_canonical(r.out), "");
  EXPECT_TRUE(jq_holds(r.out, filter)) << "jq " << filter << " on " << r.out;
}

// The public fields of a wallet, as every command that shows one prints them.
const std::string VIEW_TYPES =
    "(.network == \"mainnet\") and (.algorithm == \"ml-dsa-87\") and (.address | test(\"^[0-9a-f]{128}$\")) and "
    "(.next_nonce | type == \"number\") and (.pub_bytes == 2592) and (.priv_printed == false)";

std::string reply_types(const std::string& fields) {
  return "(.raw | type == \"string\") and (.reply | type == \"object\") and " + fields;
}

TEST(JsonOutputTest, EveryCommandPrintsOneObjectAgainstTheDevelopmentNode) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  FundedWallet w;
  write_file(w.dir() + "/pass", "json test passphrase\n");
  struct Step {
    const char* name;
    const char* wallet;  // a file in the funded wallet's directory
    std::vector<std::string> args;
    std::string filter;
  };
  const std::string to = w.recipient();
  const std::string tx_view = "(.to == \"" + to +
                              "\") and (.amount == 7) and (.fee == 10) and (.nonce | type == \"number\") and "
                              "(.sign_hash | type == \"string\")";
  // In order: each step may use what the one before it wrote.
  const Step steps[] = {
      {"createwallet",
       "new",
       {"createwallet", "--recovery-phrase-file", "phrase"},
       VIEW_TYPES + " and (.next_nonce == 1) and (.wallet_file | endswith(\"/new\"))"},
      {"restorewallet",
       "new",
       {"restorewallet", "--force", "--recovery-phrase-file", "phrase"},
       VIEW_TYPES + " and (.wallet_file | endswith(\"/new\"))"},
      {"encryptwallet",
       "new",
       {"--passphrase-file", "pass", "encryptwallet"},
       VIEW_TYPES + " and (.sealed == true) and (.wallet_file | endswith(\"/new\"))"},
      {"decryptwallet",
       "new",
       {"--passphrase-file", "pass", "decryptwallet"},
       VIEW_TYPES + " and (has(\"sealed\") | not) and (.wallet_file | endswith(\"/new\"))"},
      {"show", "w", {"show"}, VIEW_TYPES + " and (has(\"pub\") | not) and (keys | length == 6)"},
      {"show --pub", "w", {"show", "--pub"}, VIEW_TYPES + " and (.pub | test(\"^[0-9a-f]{5184}$\"))"},
      {"show --checksummed",
       "w",
       {"show", "--checksummed"},
       "(.checksummed_address | startswith(\"tvn1\")) and (keys == [\"checksummed_address\"])"},
      {"getinfo", "w", {"getinfo"}, reply_types("(.reply.height | type == \"number\")")},
      {"balance",
       "w",
       {"balance"},
       reply_types("(.reply.balance | type == \"number\") and (.reply.address == \"" + w.address() + "\")")},
      {"fee", "w", {"fee"}, reply_types("(.reply.recommended_min_fee == 10)")},
      {"send",
       "w",
       {"send", to, "7"},
       reply_types("(.raw | startswith(\"accepted \")) and (.reply.txid | type == \"string\") and "
                   "(.reply.nonce == 1) and (.amount == 7) and (.fee == 10) and (.nonce == 1)")},
      {"mine", "w", {"mine"}, reply_types("(.reply.height | type == \"number\")")},
      {"exportwatchonly",
       "w",
       {"exportwatchonly", "watch"},
       VIEW_TYPES + " and (.watch_only == true) and (.watch_only_file == \"watch\")"},
      {"preparetx", "w", {"preparetx", to, "7", "--out", "tx"}, tx_view + " and (.tx_file == \"tx\")"},
      {"signtx", "w", {"signtx", "tx", "--yes"}, tx_view + " and (.signed_file == \"tx.signed\")"},
      {"submittx",
       "w",
       {"submittx", "tx.signed"},
       reply_types("(.raw | startswith(\"accepted \")) and (.amount == 7) and (.fee == 10) and (.nonce == 2)")},
      {"checkphrase",
       "new",
       {"checkphrase", "--recovery-phrase-file", "phrase"},
       "(.recovery_phrase == \"matches\") and (.address | test(\"^[0-9a-f]{128}$\"))"},
      {"history",
       "w",
       {"history"},
       "(.payments | length == 2) and (.payments[0].state == \"accepted\") and (.payments[0].nonce == 2) and "
       "(.payments[0].amount == 7) and (.payments[0].chain == \"pending\") and (.payments[1].chain == "
       "\"confirmed\") and (.payments[1].height | type == \"number\")"},
      {"history of a wallet without payments", "new", {"history"}, "(.payments == [])"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), step.args.begin(), step.args.end());
    const ProcessResult r = w.run(args, {}, step.wallet);
    expect_one_object(r, step.filter);
    EXPECT_THAT(r.out, Not(HasSubstr("private_key")));
  }
}

// The wallet's own lines, field for field, types included; the private key
// of the pattern wallet appears in none.
TEST(JsonOutputTest, OwnLinesKeepTheirFieldsWithTypes) {
  const std::string addr = PATTERN_ADDRESS;
  // Python sorts the keys: "pub" comes before "pub_bytes".
  const std::string head = "\"address\": \"" + addr +
                           "\", \"algorithm\": \"ml-dsa-87\", \"network\": \"mainnet\", \"next_nonce\": 1, "
                           "\"priv_printed\": false, ";
  const std::string view = head + "\"pub_bytes\": 2592";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string canonical;
  };
  // A path is the user's text as it stands: blanks, a line break and a byte
  // that is not UTF-8 (which comes out as U+FFFD).
  const Case cases[] = {
      {"show", {"show"}, "{" + view + "}"},
      {"show --pub", {"show", "--pub"}, "{" + head + "\"pub\": \"" + pattern_public_key() + "\", \"pub_bytes\": 2592}"},
      {"exportwatchonly to an odd path",
       {"exportwatchonly", "a b\nc\xff.wallet"},
       "{" + view + ", \"watch_only\": true, \"watch_only_file\": \"a b\\nc\\ufffd.wallet\"}"},
  };
  const std::string secret = pattern_private_key().substr(256, 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "w", pattern_wallet_text());
    std::vector<std::string> args = {"--json", "--wallet", "w"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = run_wallet(args, {}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(python_canonical(r.out), c.canonical);
    EXPECT_THAT(r.out, Not(HasSubstr(secret)));
  }
}

// A node's words: a number or a boolean only where the text is exactly one;
// everything else, control characters and bytes that are not UTF-8 included,
// arrives as text, and the line itself beside them.
TEST(JsonOutputTest, NodeValuesAreTypedOnlyWhenExact) {
  ScriptedNode node;
  node.reply(
      "ok n=12 neg=-5 zero=0 padded=007 plus=+7 minus_zero=-0 big=9223372036854775808 "
      "low=-9223372036854775808 t=true f=false T=TRUE e= k=1 k=2 eq=a=b ctl=\x01 bad=\xff\n");
  TempDir dir;
  const ProcessResult r = run_wallet({"--json", "--rpc-port", std::to_string(node.port()), "getinfo"}, {}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(python_canonical(r.out),
            "{\"raw\": \"ok n=12 neg=-5 zero=0 padded=007 plus=+7 minus_zero=-0 big=9223372036854775808 "
            "low=-9223372036854775808 t=true f=false T=TRUE e= k=1 k=2 eq=a=b ctl=\\u0001 bad=\\ufffd\", "
            "\"reply\": {\"T\": \"TRUE\", \"bad\": \"\\ufffd\", \"big\": \"9223372036854775808\", "
            "\"ctl\": \"\\u0001\", \"e\": \"\", \"eq\": \"a=b\", \"f\": false, \"k\": 2, "
            "\"low\": -9223372036854775808, \"minus_zero\": \"-0\", \"n\": 12, \"neg\": -5, \"padded\": \"007\", "
            "\"plus\": \"+7\", \"t\": true, \"zero\": 0}}");
}

// The four queries print a refusal as an answer, with status 0; under
// --json it is a failure, and so is a node that hangs up without a word.
TEST(JsonOutputTest, QueriesFailOnARefusalOrNoReplyOnlyUnderJson) {
  struct Case {
    const char* command;
    bool empty;  // the node closes without replying
  };
  const Case cases[] = {{"getinfo", false}, {"balance", false}, {"fee", false}, {"mine", false},
                        {"getinfo", true},  {"balance", true},  {"fee", true},  {"mine", true}};
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.command) + (c.empty ? " empty" : " error") + (json ? " --json" : ""));
      TempDir dir;
      write_file(dir / "w", pattern_wallet_text());
      ScriptedNode node;
      if (c.empty) {
        node.close_without_reply();
      } else {
        node.reply("error: token required\n");
      }
      std::vector<std::string> args = {"--wallet", "w", "--rpc-port", std::to_string(node.port()), c.command};
      if (json) args.insert(args.begin(), "--json");
      const ProcessResult r = run_wallet(args, {}, dir.path());
      const std::string reply = c.empty ? "" : "error: token required";
      if (json) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  c.empty ? "error: the node closed the connection without a reply\n" : "error: " + reply + "\n");
      } else {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, reply + "\n");
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

}  // namespace
}  // namespace talvorn::test_support
