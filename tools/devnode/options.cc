#include "devnode/options.h"

#include <algorithm>
#include <string_view>

#include "common/integer.h"
#include "common/text.h"

namespace talvorn::devnode {
namespace {

constexpr std::int64_t kMaxSeconds = 1000000;

std::int64_t integer(const std::string& value, std::string_view option, std::int64_t min, std::int64_t max) {
  std::optional<std::int64_t> n = parse_int64(value);
  if (!n || *n < min || *n > max) {
    throw UsageError("option " + std::string(option) + " takes an integer from " + std::to_string(min) + " to " +
                     std::to_string(max) + ", not '" + value + "'");
  }
  return *n;
}

// Seconds as a decimal with up to three fractional digits.
std::chrono::milliseconds seconds(const std::string& value, std::string_view option, bool zero_allowed) {
  const std::size_t dot = value.find('.');
  const std::string whole = value.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : value.substr(dot + 1);
  const bool digits_only = std::all_of(whole.begin(), whole.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                           std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; });
  const bool well_formed = !whole.empty() && whole.size() <= 7 && digits_only && fraction.size() <= 3 &&
                           (dot == std::string::npos || !fraction.empty());
  fraction.resize(3, '0');
  const std::int64_t ms = well_formed ? std::stoll(whole) * 1000 + std::stoll(fraction) : -1;
  if (ms < (zero_allowed ? 0 : 1) || ms > kMaxSeconds * 1000) {
    throw UsageError("option " + std::string(option) + " takes seconds from " + (zero_allowed ? "0" : "0.001") +
                     " to " + std::to_string(kMaxSeconds) + " (at most three decimals), not '" + value + "'");
  }
  return std::chrono::milliseconds(ms);
}

// The wallet trims the blanks around its token, so the node does too; a
// blank inside could never be sent as one word.
std::string token(std::string_view value) {
  value = trim(value);
  if (std::any_of(value.begin(), value.end(), is_space)) throw UsageError("the access token must not contain blanks");
  return std::string(value);
}

struct NodeOption {
  std::string_view name;
  std::string_view metavar;  // empty for a flag
  std::string_view help;
  void (*apply)(NodeOptions&, const std::string& value);
};

constexpr NodeOption kOptions[] = {
    {"--host", "HOST", "loopback address to listen on: 127.0.0.1 (default), ::1 or localhost",
     [](NodeOptions& o, const std::string& v) {
       if (std::find(LOOPBACK_HOSTS.begin(), LOOPBACK_HOSTS.end(), v) == LOOPBACK_HOSTS.end()) {
         throw UsageError("option --host takes a loopback address (127.0.0.1, ::1 or localhost), not '" + v + "'");
       }
       o.host = v;
     }},
    {"--port", "PORT",
     "TCP port (default 8546); 0 takes a free one. The port is printed alone on the first line of standard output",
     [](NodeOptions& o, const std::string& v) { o.port = static_cast<int>(integer(v, "--port", 0, 65535)); }},
    {"--token", "TOKEN", "access token that every request must begin with (default: $TALVORN_RPC_TOKEN)",
     [](NodeOptions& o, const std::string& v) { o.token = token(v); }},
    {"--state", "FILE", "keep the chain in FILE across restarts (default: in memory only)",
     [](NodeOptions& o, const std::string& v) {
       if (v.empty()) throw UsageError("option --state takes a file name");
       o.state_path = v;
     }},
    {"--liboqs", "PATH", "liboqs for signature checks (default: $TALVORN_LIBOQS, then the usual locations)",
     [](NodeOptions& o, const std::string& v) { o.liboqs = v.empty() ? std::nullopt : std::optional(v); }},
    {"--block-time", "SECONDS", "wait this long before answering mine (default 0)",
     [](NodeOptions& o, const std::string& v) { o.block_time = seconds(v, "--block-time", true); }},
    {"--min-fee", "N", "minimum fee, also the recommended one (default 10)",
     [](NodeOptions& o, const std::string& v) { o.min_fee = integer(v, "--min-fee", 0, INT64_MAX); }},
    {"--reward", "N", "block reward (default 50000)",
     [](NodeOptions& o, const std::string& v) { o.reward = integer(v, "--reward", 0, INT64_MAX); }},
    {"--idle-timeout", "SECONDS", "drop a client that has not sent its request within this time (default 10)",
     [](NodeOptions& o, const std::string& v) { o.idle_timeout = seconds(v, "--idle-timeout", false); }},
    {"--quiet", "", "no log lines on standard error (errors still appear)",
     [](NodeOptions& o, const std::string&) { o.quiet = true; }},
    {"--help", "", "show this help and exit", [](NodeOptions& o, const std::string&) { o.help = true; }},
};

const NodeOption* find_option(std::string_view name) {
  if (name == "-h") name = "--help";
  for (const NodeOption& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

}  // namespace

NodeOptions parse_options(const std::vector<std::string>& args, const EnvLookup& env) {
  NodeOptions options;
  if (std::optional<std::string> value = env("TALVORN_RPC_TOKEN")) options.token = token(*value);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, eq);
    const NodeOption* option = find_option(name);
    if (option == nullptr) {
      throw UsageError(arg.rfind("-", 0) == 0 ? "unknown option: " + name : "unexpected argument: " + arg);
    }
    std::string value;
    if (option->metavar.empty()) {
      if (eq != std::string::npos) throw UsageError("option " + name + " takes no value");
    } else if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      throw UsageError("option " + name + " needs a value");
    }
    option->apply(options, value);
  }
  return options;
}

std::string help_text() {
  std::string out =
      "usage: talvorn-devnode [options]\n\n"
      "A local development chain for talvorn-wallet: TEXT RPC on a loopback port,\n"
      "one request line and one reply line per connection.\n\noptions:\n";
  for (const NodeOption& option : kOptions) {
    std::string left = "  ";
    left += option.name == "--help" ? "-h, --help" : option.name;
    if (!option.metavar.empty()) (left += ' ') += option.metavar;
    left.resize(std::max<std::size_t>(left.size() + 2, 26), ' ');
    ((out += left) += option.help) += '\n';
  }
  return out;
}

}  // namespace talvorn::devnode
