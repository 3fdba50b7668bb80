#include "app/agent_launch.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "app/agent_protocol.h"
#include "app/agent_socket.h"
#include "common/errors.h"
#include "common/fd.h"
#include "common/integer.h"
#include "storage/journal_format.h"

namespace talvorn {
namespace {

// Loading liboqs and signing once to check the key: quick, but a loaded
// machine and a sanitized build are slow.
constexpr int READY_TIMEOUT_MS = 60'000;

std::optional<std::int64_t> limit_of(const std::string& text) {
  if (text == "none") return std::nullopt;
  return parse_int64(text);
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void become_agent(int setup_fd, const char* program, char* const argv[], char* const envp[]) {
  (void)::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0) ::_exit(127);
  // dup2 onto itself would leave close-on-exec set.
  const int kept = setup_fd == AGENT_SETUP_FD ? ::fcntl(setup_fd, F_SETFD, 0) : ::dup2(setup_fd, AGENT_SETUP_FD);
  if (kept < 0) ::_exit(127);
  // Nothing else the unlocking run held goes with the agent.
  (void)::close_range(AGENT_SETUP_FD + 1, ~0U, 0);
  ::execve(program, argv, envp);
  ::_exit(127);
}

// The agent keeps the key for hours and needs nothing of the unlocking
// run's environment (an RPC token, a passphrase file's name) but where its
// socket goes and what the program needs to start at all.
std::vector<std::string> agent_environment() {
  static constexpr std::string_view KEPT[] = {
      "XDG_RUNTIME_DIR=", "LD_LIBRARY_PATH=", "ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="};
  std::vector<std::string> kept;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    for (const std::string_view name : KEPT) {
      if (text.starts_with(name)) kept.emplace_back(text);
    }
  }
  return kept;
}

}  // namespace

std::string format_agent_setup(const AgentSetup& setup) {
  const AgentLimits& limits = setup.limits;
  return "wallet=" + journal_value(setup.wallet) + "\naddress=" + journal_value(setup.address) +
         "\nliboqs=" + journal_value(setup.liboqs) + "\nseconds=" + std::to_string(limits.seconds) +
         "\nmax_amount=" + limit_text(limits.max_amount) + "\nmax_total=" + limit_text(limits.max_total) +
         "\npayees=" + (limits.labelled_payees_only ? "labelled" : "any") +
         "\nblind_sign=" + (limits.blind_sign_allowed ? "allowed" : "refused") + "\n";
}

std::optional<AgentSetup> parse_agent_setup(std::string_view text) {
  std::map<std::string, std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::optional<std::string> value = decode_journal_value(line.substr(eq + 1));
    if (!value) return std::nullopt;
    lines[std::string(line.substr(0, eq))] = line.substr(eq + 1) == "-" ? "" : *value;
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  for (const char* key :
       {"wallet", "address", "liboqs", "seconds", "max_amount", "max_total", "payees", "blind_sign"}) {
    if (lines.count(key) == 0) return std::nullopt;
  }
  AgentSetup setup{lines["wallet"], lines["address"], lines["liboqs"], {}};
  const std::optional<std::int64_t> seconds = parse_int64(lines["seconds"]);
  if (!seconds || *seconds < 1 || *seconds > MAX_UNLOCK_SECONDS) return std::nullopt;
  setup.limits.seconds = *seconds;
  setup.limits.max_amount = limit_of(lines["max_amount"]);
  setup.limits.max_total = limit_of(lines["max_total"]);
  if ((lines["max_amount"] != "none" && !setup.limits.max_amount) ||
      (lines["max_total"] != "none" && !setup.limits.max_total)) {
    return std::nullopt;
  }
  setup.limits.labelled_payees_only = lines["payees"] == "labelled";
  setup.limits.blind_sign_allowed = lines["blind_sign"] == "allowed";
  if (setup.wallet.empty() || setup.address.empty()) return std::nullopt;
  return setup;
}

std::map<std::string, std::string> launch_agent(const std::string& program, const AgentSetup& setup,
                                                const SecretString& key) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw_os_error(errno, "socketpair");
  Fd ours(ends[0]);
  Fd theirs(ends[1]);
  // Made before the fork: the child may not allocate.
  const std::string mode(AGENT_MODE_ARGUMENT);
  std::string name = "talvorn-wallet-agent";
  char* const argv[] = {name.data(), const_cast<char*>(mode.c_str()), nullptr};
  std::vector<std::string> environment = agent_environment();
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw_os_error(errno, "fork");
  if (pid == 0) become_agent(theirs.get(), program.c_str(), argv, envp.data());
  theirs.reset();
  // The key goes from its locked pages straight onto the socket.
  write_all(ours.get(), format_agent_setup(setup) + "key=", "to the agent");
  write_all(ours.get(), std::string_view(key.str()), "to the agent");
  write_all(ours.get(), "\n", "to the agent");
  ::shutdown(ours.get(), SHUT_WR);
  const std::optional<std::string> line = read_line(ours.get(), READY_TIMEOUT_MS);
  const std::optional<AgentReply> reply = line ? parse_agent_reply(*line) : std::nullopt;
  if (reply && reply->ok) return reply->fields;
  // It has ended, or will not answer: nothing is left running.
  (void)::kill(pid, SIGKILL);
  (void)::waitpid(pid, nullptr, 0);
  throw WalletError("the agent did not start: " + (reply ? reply->message : std::string("it gave no answer")));
}

}  // namespace talvorn
