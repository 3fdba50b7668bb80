// The signing agent and its clients killed with SIGKILL in the middle of a
// request, then the next command: an agent that died leaves its client a
// clear error and its socket untrusted until the next unlock replaces it; a
// client that died leaves the agent serving. Either way the wallet file is
// what it was, byte for byte, and the journal holds every accepted payment.
// A request is caught in flight by stopping the agent (SIGSTOP) once its
// client has connected: the request then waits in the socket's queue.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/built_programs.h"
#include "support/interop.h"
#include "support/temp_dir.h"
#include "support/unlocked_agent.h"

namespace talvorn::test_support {
namespace {

// The inodes of the sockets listed in a /proc/net table, whose column
// column (from 0) holds them.
std::set<std::string> socket_inodes(const std::string& table_path, int column) {
  std::ifstream table(table_path);
  std::set<std::string> inodes;
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream words(line);
    std::string word;
    for (int i = 0; i <= column && (words >> word); ++i) {
    }
    inodes.insert(word);
  }
  return inodes;
}

enum class SocketKind { UNIX, TCP };

// Whether pid holds a socket of kind. A wallet's only Unix socket is its
// connection to the agent; its TCP ones go to the node.
bool holds_socket(pid_t pid, SocketKind kind) {
  std::set<std::string> inodes;
  if (kind == SocketKind::UNIX) {
    inodes = socket_inodes("/proc/net/unix", 6);
  } else {
    inodes = socket_inodes("/proc/net/tcp", 9);
    inodes.merge(socket_inodes("/proc/net/tcp6", 9));
  }
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    char target[64] = {};
    const std::string link = fds + "/" + entry->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) <= 0) continue;
    const std::string text(target);
    if (text.starts_with("socket:[") && inodes.count(text.substr(8, text.size() - 9)) != 0) found = true;
  }
  ::closedir(dir);
  return found;
}

bool within(int timeout_ms, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Which of a send's two requests to the agent is caught: whether it
// answers at all (status, before the node is asked), or the signature
// (after the node gave the sign_hash).
enum class Request { STATUS, SIGN };

// A send of w with the agent stopped (SIGSTOP) while request waits in its
// socket's queue; the agent stays stopped. For the signature, the node is
// stopped first, so that the send is held between its two requests to the
// agent.
std::unique_ptr<Process> send_caught_in(const FundedWallet& w, const UnlockedAgent& agent, Request request) {
  const pid_t first_stopped = request == Request::STATUS ? agent.pid() : w.node_pid();
  EXPECT_EQ(::kill(first_stopped, SIGSTOP), 0);
  ProcessSetup setup = w.setup({"send", "--fee", "10", w.recipient(), "5"}, agent_env());
  setup.args.insert(setup.args.begin(), setup.program);
  setup.program = find_program("setsid");
  auto send = std::make_unique<Process>(setup);
  if (request == Request::SIGN) {
    EXPECT_TRUE(within(30000, [&] { return holds_socket(send->pid(), SocketKind::TCP); })) << send->err();
    EXPECT_EQ(::kill(agent.pid(), SIGSTOP), 0);
    EXPECT_EQ(::kill(w.node_pid(), SIGCONT), 0);
  }
  EXPECT_TRUE(within(30000, [&] { return holds_socket(send->pid(), SocketKind::UNIX); })) << send->err();
  // The request is one write right after the connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return send;
}

// Every line of the journal whole (ended by its LF), and the payments the
// node accepted each recorded once.
void expect_journal_whole(const FundedWallet& w, std::int64_t accepted) {
  const std::string journal = read_file(w.path() + ".journal");
  EXPECT_TRUE(journal.ends_with('\n')) << "a torn last line";
  EXPECT_EQ(count_of(journal, " accepted "), static_cast<std::size_t>(accepted)) << journal;
  const ProcessResult history = run_detached(w, {"history", "--sent"});
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(count_of(history.out, "\n"), static_cast<std::size_t>(accepted)) << history.out;
}

// Killed while a send asks whether it answers, the agent is as good as
// none: the send wants the passphrase. Killed while a send waits for its
// signature, it leaves the send a clear error. Either way the socket it
// leaves is not trusted, and the next unlock replaces it.
TEST(AgentKills, AnAgentKilledMidRequestFailsNothingAndIsReplaced) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  struct Row {
    const char* name;
    Request request;
    std::string error;  // SOCKET stands for the agent's socket
  };
  const std::vector<Row> rows = {
      {"while the send asks whether it answers", Request::STATUS,
       "error: a passphrase is needed and there is no terminal to ask for it (use --passphrase-file)\n"},
      {"while the send waits for its signature", Request::SIGN,
       "error: the agent at SOCKET gave no signature (it ended or stalled before it answered): nothing was sent\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FundedWallet w;
    seal_wallet(w);
    std::string socket;
    {
      const UnlockedAgent agent(w, {"--for", "2m"});
      ASSERT_EQ(agent.unlocked().status, 0) << agent.unlocked().err;
      socket = agent.socket();
      const ProcessResult first = run_detached(w, {"send", "--fee", "10", w.recipient(), "5"});
      ASSERT_EQ(first.status, 0) << first.err;
      const std::string wallet_before = read_file(w.path());
      const std::string journal_before = read_file(w.path() + ".journal");

      std::unique_ptr<Process> send = send_caught_in(w, agent, row.request);
      ASSERT_EQ(::kill(agent.pid(), SIGKILL), 0);
      const ProcessResult failed = send->wait(std::chrono::seconds(30));
      EXPECT_EQ(failed.status, 1);
      std::string expected = row.error;
      if (const std::size_t at = expected.find("SOCKET"); at != std::string::npos) expected.replace(at, 6, socket);
      EXPECT_EQ(failed.err, expected);
      EXPECT_TRUE(agent.ended_within(5000));
      EXPECT_EQ(read_file(w.path()), wallet_before) << "the wallet file changed";
      EXPECT_EQ(read_file(w.path() + ".journal"), journal_before) << "a payment that was not sent was journalled";
      EXPECT_EQ(w.node_next_nonce(), 2);
    }
    // The dead agent's socket is still there, and not trusted: the
    // passphrase is asked for again, which nobody is there to type.
    ASSERT_EQ(::access(socket.c_str(), F_OK), 0) << "a killed agent cannot remove its socket";
    const ProcessResult untrusted = run_detached(w, {"send", "--fee", "10", w.recipient(), "5"});
    EXPECT_EQ(untrusted.status, 1);
    EXPECT_TRUE(contains(untrusted.err, NO_TERMINAL)) << untrusted.err;

    const UnlockedAgent next(w, {});
    ASSERT_EQ(next.unlocked().status, 0) << next.unlocked().err;
    EXPECT_EQ(next.socket(), socket);
    const ProcessResult paid = run_detached(w, {"send", "--fee", "10", w.recipient(), "5"});
    ASSERT_EQ(paid.status, 0) << paid.err;
    EXPECT_EQ(accepted_nonce(paid.out), 2) << paid.out;
    expect_journal_whole(w, 2);
  }
}

// A raw client of the agent's socket in a child of its own, which writes
// part and then waits to be killed; its pid once the part is written.
pid_t client_writing(const std::string& socket_path, const std::string& part) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    if (!part.empty() && ::send(fd, part.data(), part.size(), MSG_NOSIGNAL) < 0) ::_exit(1);
    (void)!::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  const bool wrote = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!wrote) {
    ::waitpid(child, nullptr, 0);
    throw std::runtime_error("the raw client could not write to " + socket_path);
  }
  return child;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(AgentKills, ClientsKilledMidRequestLeaveTheAgentServing) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  FundedWallet w;
  seal_wallet(w);
  const UnlockedAgent agent(w, {"--for", "5m"});
  ASSERT_EQ(agent.unlocked().status, 0) << agent.unlocked().err;
  const std::string half = "sign wallet=" + w.path() + " network=mainnet from=" + w.address();
  struct Row {
    const char* name;
    // Starts a client and kills it in the middle of its request; a client
    // left stalled, to be killed once the next send has paid, or 0.
    std::function<pid_t()> kill_one;
    // Whether the agent signed for the client that was killed.
    bool signed_for_it = false;
  };
  const std::vector<Row> rows = {
      {"half a request, then killed",
       [&] {
         kill_and_reap(client_writing(agent.socket(), half));
         return pid_t{0};
       }},
      {"connected, silent, then killed",
       [&] {
         kill_and_reap(client_writing(agent.socket(), ""));
         return pid_t{0};
       }},
      // The agent gives up on it after its read's time-out.
      {"half a request, stalled while the next send waits", [&] { return client_writing(agent.socket(), half); }},
      {"a send killed while it asks whether the agent answers",
       [&] {
         std::unique_ptr<Process> send = send_caught_in(w, agent, Request::STATUS);
         send->send_signal(SIGKILL);
         (void)send->wait(std::chrono::seconds(10));
         ::kill(agent.pid(), SIGCONT);
         return pid_t{0};
       }},
      {"a send killed while its signature request waits for the agent",
       [&] {
         std::unique_ptr<Process> send = send_caught_in(w, agent, Request::SIGN);
         send->send_signal(SIGKILL);
         (void)send->wait(std::chrono::seconds(10));
         ::kill(agent.pid(), SIGCONT);
         return pid_t{0};
       },
       true},
  };
  std::int64_t accepted = 0;
  std::size_t signatures = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string wallet_before = read_file(w.path());
    const pid_t stalled = row.kill_one();
    EXPECT_EQ(read_file(w.path()), wallet_before) << "the wallet file changed";
    if (row.signed_for_it) ++signatures;
    // The agent answers the next client, and its signature pays.
    const ProcessResult paid = run_detached(w, {"send", "--fee", "10", w.recipient(), "5"});
    if (stalled > 0) kill_and_reap(stalled);
    ASSERT_EQ(paid.status, 0) << paid.err;
    EXPECT_EQ(accepted_nonce(paid.out), ++accepted) << paid.out;
    ++signatures;
    EXPECT_TRUE(agent.running());
  }
  // A signature given to a client that died paid nothing, and says so in
  // the journal as agent_signed without an acceptance.
  EXPECT_EQ(count_of(read_file(w.path() + ".journal"), " agent_signed "), signatures);
  EXPECT_EQ(w.node_next_nonce(), accepted + 1);
  expect_journal_whole(w, accepted);
  const ProcessResult status = run_detached(w, {"unlock", "--status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(words_of(status.out).at("signatures"), std::to_string(signatures)) << status.out;
}

}  // namespace
}  // namespace talvorn::test_support
