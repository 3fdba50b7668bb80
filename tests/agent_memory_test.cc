// Where an unlocked key lives, seen from outside: only in the agent, and
// there only in pages left out of core dumps and locked in RAM, whether it
// has signed yet or not; the unlock that handed it over has exited. And no
// other process of the agent's own user may read the agent's memory: the
// agent makes itself undumpable, which is what keeps /proc/PID/mem and
// ptrace to root. Reading the agent's memory needs root (CAP_SYS_PTRACE),
// and so does becoming the unprivileged user the second test runs the
// agent as; without root both skip. Locking is required here, unlike in a
// send: root's locked mappings pass any RLIMIT_MEMLOCK, and the agent holds
// the key for minutes rather than for one run.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.h"
#include "common/text.h"
#include "support/built_programs.h"
#include "support/interop.h"
#include "support/process_memory.h"
#include "support/temp_dir.h"
#include "support/unlocked_agent.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

// The pieces of the key looked for: across K and tr, found once in each
// copy of the key and nowhere else; as hex text, and as the signer's bytes.
struct KeyPieces {
  std::string hex;
  std::string bytes;
};

KeyPieces pieces_of(const std::string& private_key_hex) {
  KeyPieces pieces{private_key_hex.substr(100, 64), {}};
  for (char& c : pieces.hex) c = ascii_lower(c);
  for (const std::uint8_t b : hex_decode(pieces.hex)) pieces.bytes += static_cast<char>(b);
  return pieces;
}

void expect_only_in_guarded_pages(pid_t agent, const KeyPieces& pieces, const char* when) {
  SCOPED_TRACE(when);
  ASSERT_EQ(process_state(agent), 'S') << "the agent is not waiting for a request";
  const Copies text = count_copies(agent, pieces.hex);
  const Copies bytes = count_copies(agent, pieces.bytes);
  ASSERT_GE(text.total, 1) << "no copy found: the search does not work";
  std::printf(
      "[ copies   ] agent %s: %d hex copies of the key (%d outside dump-excluded pages, %d outside locked), "
      "%d decoded (%d, %d)\n",
      when, text.total, text.not_dump_excluded, text.not_locked, bytes.total, bytes.not_dump_excluded,
      bytes.not_locked);
  // The one key the agent holds, and nothing left of the setup it came in.
  EXPECT_EQ(text.total, 1);
  EXPECT_EQ(text.not_dump_excluded + bytes.not_dump_excluded, 0);
  EXPECT_EQ(text.not_locked + bytes.not_locked, 0);
}

TEST(AgentMemory, TheKeyIsOnlyInTheAgentsLockedNoDumpPages) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  if (::geteuid() != 0) GTEST_SKIP() << "reading the agent's memory needs root";
  FundedWallet w;
  const KeyPieces pieces = pieces_of(wallet_field(read_file(w.path()), "private_key"));
  seal_wallet(w);
  // unlock's run ends before the agent answers a request: it has exited,
  // and its copies with it.
  const UnlockedAgent agent(w, {"--for", "2m"});
  ASSERT_EQ(agent.unlocked().status, 0) << agent.unlocked().err;
  expect_only_in_guarded_pages(agent.pid(), pieces, "after unlock");
  const ProcessResult paid = run_detached(w, {"send", "--fee", "10", w.recipient(), "5"});
  ASSERT_EQ(paid.status, 0) << paid.err;
  expect_only_in_guarded_pages(agent.pid(), pieces, "after a signature");
}

constexpr uid_t NOBODY = 65534;

// Runs program as NOBODY: setpriv from a root test.
ProcessSetup as_nobody(ProcessSetup setup) {
  std::vector<std::string> args = {"--reuid=" + std::to_string(NOBODY), "--regid=" + std::to_string(NOBODY),
                                   "--clear-groups", setup.program};
  args.insert(args.end(), setup.args.begin(), setup.args.end());
  setup.args = std::move(args);
  setup.program = find_program("setpriv");
  return setup;
}

struct Refusals {
  int mem_errno = 0;     // opening /proc/PID/mem; 0 when it opened
  int ptrace_errno = 0;  // PTRACE_ATTACH; 0 when it attached
};

// What a process of NOBODY without privileges meets when it tries to read
// pid's memory.
Refusals tried_by_nobody(pid_t pid) {
  const std::string mem = "/proc/" + std::to_string(pid) + "/mem";
  int results[2];
  if (::pipe(results) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(results[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(2);
    Refusals r;
    const int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
    r.mem_errno = fd < 0 ? errno : 0;
    if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) {
      r.ptrace_errno = errno;
    } else {
      (void)::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    }
    (void)!::write(results[1], &r, sizeof r);
    ::_exit(0);
  }
  ::close(results[1]);
  Refusals r{-1, -1};
  const bool got = ::read(results[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
  ::close(results[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!got) throw std::runtime_error("the unprivileged reader could not become uid 65534");
  return r;
}

std::string uid_line(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Uid:")) return line;
  }
  return "";
}

TEST(AgentMemory, AnotherProcessOfTheSameUserCannotReadTheAgent) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the agent as another, unprivileged user";
  if (find_program("setpriv").empty()) GTEST_SKIP() << "setpriv is not installed";
  FundedWallet w;
  seal_wallet(w);
  // The wallet's directory and files become NOBODY's, and unlock runs as
  // NOBODY: the agent it starts is an unprivileged process of that user.
  const ProcessResult owned = run_process(
      {find_program("chown"), {"-R", std::to_string(NOBODY) + ":" + std::to_string(NOBODY), w.dir()}, {}, "", ""});
  ASSERT_EQ(owned.status, 0) << owned.err;
  ProcessSetup unlock = w.setup({"--passphrase-file", PASSPHRASE_FILE, "unlock", "--for", "2m"}, agent_env());
  const ProcessResult unlocked = run_process(as_nobody(unlock));
  if (unlocked.status == 127 || unlocked.err.find("Permission denied") != std::string::npos) {
    GTEST_SKIP() << "uid 65534 cannot run the built wallet here: " << unlocked.err;
  }
  ASSERT_EQ(unlocked.status, 0) << unlocked.err;
  const std::map<std::string, std::string> fields = words_of(unlocked.out);
  const pid_t agent = static_cast<pid_t>(std::stol(fields.at("pid")));
  EXPECT_TRUE(uid_line(agent).starts_with("Uid:\t65534\t65534\t65534")) << uid_line(agent);

  // The reader is allowed a process of the same user that did not make
  // itself undumpable, so that a refusal below is the agent's doing.
  Process control(as_nobody({find_program("sleep"), {"60"}, {}, "", ""}));
  // Once setpriv has become NOBODY and run sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_file("/proc/" + std::to_string(control.pid()) + "/comm") != "sleep\n") {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "sleep did not start as uid 65534";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const Refusals allowed = tried_by_nobody(control.pid());
  control.send_signal(SIGKILL);
  if (allowed.mem_errno != 0 || allowed.ptrace_errno != 0) {
    ::kill(agent, SIGKILL);
    GTEST_SKIP() << "this system refuses every process of a user the memory of the user's other processes ("
                 << std::strerror(allowed.mem_errno) << "): the agent's own refusal cannot be seen";
  }
  const Refusals refused = tried_by_nobody(agent);
  EXPECT_EQ(refused.mem_errno, EACCES) << std::strerror(refused.mem_errno);
  EXPECT_EQ(refused.ptrace_errno, EPERM) << std::strerror(refused.ptrace_errno);
  // The agent goes as on every end: SIGTERM, key wiped, socket removed.
  ASSERT_EQ(::kill(agent, SIGTERM), 0);
  for (int i = 0; i < 250 && ::kill(agent, 0) == 0 && process_state(agent) != 'Z'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(::access(fields.at("socket").c_str(), F_OK), 0) << "the socket outlived its agent";
  // An agent that a reader could attach to may be left stopped.
  if (::kill(agent, 0) == 0 && process_state(agent) != 'Z') ::kill(agent, SIGKILL);
}

}  // namespace
}  // namespace talvorn::test_support
