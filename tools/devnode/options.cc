/*
 * Turns the command line and the environment into NodeOptions. parse_options checks the
 * environment's token, runs the table from node_parser over the arguments, and passes the result
 * to from_args, which converts the values and applies the remaining checks. Bad input is thrown as
 * UsageError, while a request for help comes back as options carrying the text to print. An option
 * left out keeps the default from NodeOptions or from its row in the table.
 */
#include "devnode/options.h"

#include <algorithm>
#include <string_view>

#include "common/text.h"

namespace talvorn::devnode {
namespace {

// About 11.6 days; the bound itself is accepted.
constexpr std::int64_t MAX_SECONDS = 1000000;

// Seconds as a decimal with up to three fractional digits.
std::chrono::milliseconds seconds(const std::string& value, std::string_view option, bool zero_allowed) {
  const std::size_t dot = value.find('.');
  // Without a dot, find gives npos and substr takes the whole text.
  const std::string whole = value.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : value.substr(dot + 1);
  // A sign fails this test, and so does a second dot, which would land in the fraction.
  const bool digits_only = std::all_of(whole.begin(), whole.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                           std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Refuses "5." and ".5" alike: a dot needs digits on both sides. Seven digits are enough for
  // MAX_SECONDS and keep stoll and the multiplication far from overflow.
  const bool well_formed = !whole.empty() && whole.size() <= 7 && digits_only && fraction.size() <= 3 &&
                           (dot == std::string::npos || !fraction.empty());
  // Padding on the right makes the fraction a count of milliseconds: "1.5" gives "500" and 1500
  // ms, "0.05" gives "050" and 50 ms. An overlong fraction is cut here too, but well_formed has
  // already ruled it out.
  fraction.resize(3, '0');
  // The -1 for malformed text is below both lower bounds, so the next test covers syntax and range
  // together. It also keeps stoll away from text it would throw on.
  const std::int64_t ms = well_formed ? std::stoll(whole) * 1000 + std::stoll(fraction) : -1;
  if (ms < (zero_allowed ? 0 : 1) || ms > MAX_SECONDS * 1000) {
    throw UsageError("argument " + std::string(option) + ": invalid seconds value: '" + value + "' (" +
                     (zero_allowed ? "0" : "0.001") + " to " + std::to_string(MAX_SECONDS) +
                     ", at most three decimals)");
  }
  return std::chrono::milliseconds(ms);
}

// The wallet trims the blanks around its token, so the node does too; a
// blank inside could never be sent as one word.
std::string token(std::string_view value) {
  value = trim(value);
  // A value that is empty after trimming passes and gives an empty token.
  if (std::any_of(value.begin(), value.end(), is_space)) throw UsageError("the access token must not contain blanks");
  return std::string(value);
}

// The comparison is exact, so a different spelling or letter case of a loopback name is refused.
std::string host(const std::string& value) {
  if (std::find(LOOPBACK_HOSTS.begin(), LOOPBACK_HOSTS.end(), value) != LOOPBACK_HOSTS.end()) return value;
  std::string choices;
  for (std::string_view name : LOOPBACK_HOSTS) choices += (choices.empty() ? "'" : ", '") + std::string(name) + "'";
  throw UsageError("argument --host: invalid choice: '" + value + "' (choose from " + choices + ")");
}

// Milliseconds as the seconds that --block-time and --idle-timeout take.
std::string seconds_text(std::chrono::milliseconds ms) {
  std::string out = std::to_string(ms.count() / 1000);
  if (const std::int64_t rest = ms.count() % 1000; rest != 0) {
    // Adding 1000 and dropping the first digit keeps leading zeros: a rest of 50 becomes "1050",
    // then "050", and 1050 ms reads "1.05". As rest is not 0, the loop below stops at a nonzero
    // digit.
    std::string fraction = std::to_string(rest + 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out;
}

// Separates an option left out from one given as an empty string, which the callers treat
// differently. Names are the keys of args.text, such as block_time for --block-time.
std::optional<std::string> given(const ParsedArgs& args, const std::string& name) {
  auto it = args.text.find(name);
  return it == args.text.end() ? std::nullopt : std::optional(it->second);
}

// The checks that the table cannot express, and the conversion to the
// node's own types.
NodeOptions from_args(const ParsedArgs& args) {
  NodeOptions o;
  o.host = host(args.value("host"));
  o.port = static_cast<int>(args.integer("port").value_or(o.port));
  o.token = token(args.value("token"));
  if (std::optional<std::string> state = given(args, "state")) {
    if (state->empty()) throw UsageError("argument --state: expected a file name");
    o.state_path = std::move(state);
  }
  // An empty --liboqs counts as not given, whereas an empty --state is an error.
  if (std::optional<std::string> liboqs = given(args, "liboqs"); liboqs && !liboqs->empty()) o.liboqs = liboqs;
  // Zero is allowed here and means no wait, while --idle-timeout must be at least 1 ms.
  if (std::optional<std::string> v = given(args, "block_time")) o.block_time = seconds(*v, "--block-time", true);
  o.min_fee = args.integer("min_fee").value_or(o.min_fee);
  o.reward = args.integer("reward").value_or(o.reward);
  if (std::optional<std::string> v = given(args, "idle_timeout")) o.idle_timeout = seconds(*v, "--idle-timeout", false);
  o.quiet = args.flag("quiet");
  return o;
}

}  // namespace

ParserDef node_parser(const EnvLookup& env) {
  // The defaults shown are NodeOptions' own, so help cannot disagree with them.
  const NodeOptions defaults;
  ParserDef def;
  // The text is built in a temporary string that dies with the expression, so it goes through
  // def.keep rather than straight into the table.
  auto with_default = [&def](const char* help, const std::string& value) {
    return def.keep(std::string(help) + " (default " + value + ")");
  };
  def.prog = "talvorn-devnode";
  def.version = std::string(PROGRAM_VERSION);
  def.description =
      "A local development chain for talvorn-wallet: TEXT RPC on a loopback port,\n"
      "one request line and one reply line per connection.";
  def.options = {
      {"--host", ArgKind::TEXT, "loopback address to listen on: 127.0.0.1 (default), ::1 or localhost",
       DEFAULT_RPC_HOST},
      {"--port", ArgKind::INTEGER,
       def.keep("TCP port (default " + std::to_string(defaults.port) +
                "); 0 takes a free one. The port is printed alone on the first line of standard output"),
       std::nullopt, 0, 65535},
      {"--token", ArgKind::TEXT, "access token that every request must begin with (default: $TALVORN_RPC_TOKEN)",
       def.keep(env("TALVORN_RPC_TOKEN").value_or(""))},
      {"--state", ArgKind::PATH, "keep the chain in this file across restarts (default: in memory only)", std::nullopt},
      {"--liboqs", ArgKind::PATH, "liboqs for signature checks (default: $TALVORN_LIBOQS, then the usual locations)",
       std::nullopt},
      {"--block-time", ArgKind::TEXT,
       with_default("seconds to wait before answering mine", seconds_text(defaults.block_time)), std::nullopt},
      {"--min-fee", ArgKind::INTEGER,
       with_default("minimum fee, also the recommended one", std::to_string(defaults.min_fee)), std::nullopt, 0},
      {"--reward", ArgKind::INTEGER, with_default("block reward", std::to_string(defaults.reward)), std::nullopt, 0},
      {"--idle-timeout", ArgKind::TEXT,
       with_default("drop a client that has not sent its whole request line this many seconds after connecting",
                    seconds_text(defaults.idle_timeout)),
       std::nullopt},
      {"--quiet", ArgKind::FLAG, "no log lines on standard error (errors still appear)", std::nullopt},
  };
  return def;
}

NodeOptions parse_options(const std::vector<std::string>& args, const EnvLookup& env) {
  // A token in the environment that could never be sent is refused even when
  // --token replaces it.
  if (std::optional<std::string> value = env("TALVORN_RPC_TOKEN")) token(*value);
  const ParseResult parsed = parse_command_line(node_parser(env), args);
  if (parsed.kind == ParseResult::Kind::USAGE_ERROR) throw UsageError(parsed.error);
  // Runs before the test for help, so a bad value in parsed.args is refused even when help was
  // asked for.
  NodeOptions options = from_args(parsed.args);
  if (parsed.kind == ParseResult::Kind::HELP) {
    options.help = true;
    options.help_output = parsed.output;
  }
  return options;
}

}  // namespace talvorn::devnode
