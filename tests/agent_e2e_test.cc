// The signing agent end to end: unlock a sealed wallet with limits, pay
// through the agent without the passphrase against the development node,
// and every refusal of the agent, each of which signs nothing.

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/built_programs.h"
#include "support/interop.h"
#include "support/pty_process.h"
#include "support/temp_dir.h"
#include "support/unlocked_agent.h"
#include "support/wallet_files.h"

namespace talvorn::test_support {
namespace {

// One request line to the agent's socket, as any program of the user could
// send it, and the reply line ("" when none came).
std::string ask_agent(const std::string& socket_path, const std::string& line) {
  const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return "";
  const std::string data = line + "\n";
  if (::send(fd.get(), data.data(), data.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(data.size())) return "";
  std::string reply;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
  return reply.substr(0, reply.find('\n'));
}

std::string real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  std::string out = resolved == nullptr ? path : resolved;
  ::free(resolved);
  return out;
}

// A sign request for a transfer of w's key to its recipient, as the wallet
// would send it; sign_hash and scheme as the row gives them.
std::string sign_request(const FundedWallet& w, const std::string& public_key, const std::string& sign_hash,
                         const std::string& scheme, bool blind) {
  return "sign wallet=" + real_path(w.path()) + " network=mainnet from=" + w.address() + " public_key=" + public_key +
         " to=" + w.recipient() + " amount=5 fee=10 nonce=1 sign_hash=" + sign_hash +
         " scheme=" + (scheme.empty() ? "-" : scheme) + " blind_sign=" + (blind ? "1" : "0");
}

TEST(AgentE2e, ThreeSealedSendsWithinTheBudgetThenTheFourthIsRefused) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  FundedWallet w;
  seal_wallet(w);
  const UnlockedAgent agent(w, {"--for", "60", "--max-total", "1000"});
  ASSERT_EQ(agent.unlocked().status, 0) << agent.unlocked().err;
  EXPECT_EQ(agent.fields().at("max_total"), "1000");
  EXPECT_EQ(agent.fields().at("seconds_left"), "60");
  EXPECT_EQ(agent.fields().at("unlocked"), "1");
  // Where the documented rule puts it: beside the wallet, without XDG_RUNTIME_DIR.
  EXPECT_EQ(agent.socket(), real_path(w.path()) + ".agent/agent-" + w.address().substr(0, 32) + ".sock");
  struct stat st {};
  ASSERT_EQ(::stat(agent.socket().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Detached: a session of its own, and nothing of unlock's but /dev/null.
  EXPECT_EQ(::getsid(agent.pid()), agent.pid());
  const std::string fds = "/proc/" + std::to_string(agent.pid()) + "/fd";
  for (const std::string& fd : list_dir(fds)) {
    char target[256] = {};
    ASSERT_GT(::readlink((fds + "/" + fd).c_str(), target, sizeof target - 1), 0) << fd;
    const std::string what = target;
    if (fd == "0" || fd == "1" || fd == "2") {
      EXPECT_EQ(what, "/dev/null") << fd;
    } else {
      EXPECT_TRUE(what.starts_with("socket:") || what == "anon_inode:[signalfd]") << fd << " -> " << what;
    }
  }
  // Of unlock's environment only what the program needs to start: no RPC
  // token, no passphrase file's name, for the hours it holds the key.
  const std::string environ_text = read_file("/proc/" + std::to_string(agent.pid()) + "/environ");
  std::size_t at = 0;
  while (at < environ_text.size()) {
    const std::string entry = environ_text.substr(at, environ_text.find('\0', at) - at);
    at += entry.size() + 1;
    const std::string name = entry.substr(0, entry.find('='));
    EXPECT_TRUE(name == "XDG_RUNTIME_DIR" || name == "LD_LIBRARY_PATH" || name.ends_with("SAN_OPTIONS")) << entry;
  }
  // Each payment costs 250 + 50: three fit in 1000, a fourth does not.
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE("send " + std::to_string(i));
    const ProcessResult sent = run_detached(w, {"send", "--fee", "50", w.recipient(), "250"});
    ASSERT_EQ(sent.status, 0) << sent.err;
    EXPECT_EQ(accepted_nonce(sent.out), i) << sent.out;
  }
  const ProcessResult fourth = run_detached(w, {"send", "--fee", "50", w.recipient(), "250"});
  EXPECT_EQ(fourth.status, 1);
  EXPECT_EQ(fourth.err,
            "error: the agent refused to sign: the payment's amount and fee, 300, are more than the 100 left of "
            "--max-total 1000; nothing was signed\n");
  EXPECT_EQ(w.node_next_nonce(), 4);
  // The journal holds the agent's three signatures beside the payments,
  // and history lists the three payments alone.
  EXPECT_EQ(count_of(read_file(w.path() + ".journal"), " agent_signed "), 3u);
  const ProcessResult history = run_detached(w, {"history", "--sent"});
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(count_of(history.out, "\n"), 3u) << history.out;

  const ProcessResult status = run_detached(w, {"--json", "unlock", "--status"});
  ASSERT_EQ(status.status, 0) << status.err;
  for (const char* expected : {"\"spent\":900", "\"left\":100", "\"signatures\":3", "\"max_total\":1000"}) {
    EXPECT_TRUE(contains(status.out, expected)) << expected << " in " << status.out;
  }
  const ProcessResult locked = run_detached(w, {"lock"});
  ASSERT_EQ(locked.status, 0) << locked.err;
  EXPECT_EQ(words_of(locked.out).at("locked"), "1");
  EXPECT_TRUE(agent.ended_within(5000));
  EXPECT_NE(::access(agent.socket().c_str(), F_OK), 0) << "the socket outlived its agent";

  // Locked: the passphrase again, which nobody is there to type.
  const ProcessResult after = run_detached(w, {"send", "--fee", "50", w.recipient(), "1"});
  EXPECT_EQ(after.status, 1);
  EXPECT_TRUE(contains(after.err, NO_TERMINAL)) << after.err;
  EXPECT_EQ(w.node_next_nonce(), 4);
}

// A budget spent to the last unit ends the agent: nothing more could be paid.
TEST(AgentE2e, ASpentBudgetEndsTheAgent) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  FundedWallet w;
  seal_wallet(w);
  const UnlockedAgent agent(w, {"--max-total", "40"});
  ASSERT_EQ(agent.unlocked().status, 0) << agent.unlocked().err;
  ASSERT_EQ(run_detached(w, {"send", "--fee", "10", w.recipient(), "10"}).status, 0);
  EXPECT_TRUE(agent.running());
  const ProcessResult last = run_detached(w, {"send", "--fee", "10", w.recipient(), "10"});
  ASSERT_EQ(last.status, 0) << last.err;
  EXPECT_TRUE(agent.ended_within(5000)) << "the agent outlived its budget";
  EXPECT_NE(::access(agent.socket().c_str(), F_OK), 0) << "the socket outlived its agent";
  EXPECT_EQ(w.node_next_nonce(), 3);
}

// A refusal names the limit and signs nothing; the rows that end the agent
// also remove its socket.
TEST(AgentE2e, RefusalsSignNothing) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  struct Context {
    const FundedWallet& w;
    const UnlockedAgent& agent;
    std::string public_key;
  };
  struct Row {
    const char* name;
    std::vector<std::string> unlock = {};
    // The request: a send through the wallet when send is not empty, else
    // a line written to the socket by request.
    std::vector<std::string> send = {};
    std::function<std::string(const Context&)> request = nullptr;
    std::function<void(const Context&)> before = nullptr;
    std::string expected = {};
    bool ends = false;
    bool root_only = false;
  };
  const std::vector<Row> rows = {
      {.name = "a sign_hash that its scheme contradicts",
       .request =
           [](const Context& c) {
             return sign_request(c.w, c.public_key, std::string(64, '0'), "talvorn-tx-v1", false);
           },
       .expected = "the node's sign_hash does not match the transaction you asked for"},
      {.name = "no scheme, so nothing to prove",
       .request = [](const Context& c) { return sign_request(c.w, c.public_key, std::string(64, 'a'), "", false); },
       .expected = "the request names no sign_hash scheme, so its sign_hash cannot be proved"},
      {.name = "blind signing asked but not allowed",
       .request =
           [](const Context& c) {
             return sign_request(c.w, c.public_key, std::string(64, 'a'), "talvorn-tx-v9", true);
           },
       .expected = "blind signing is not allowed by this agent (unlock --allow-blind-sign): "},
      {.name = "above --max-amount",
       .unlock = {"--max-amount", "100"},
       .send = {"send", "--fee", "10", "RECIPIENT", "250"},
       .expected = "error: the agent refused to sign: the payment's amount and fee, 260, are above --max-amount 100; "
                   "nothing was signed\n"},
      {.name = "a payee not in the address book under --payees labelled",
       .unlock = {"--payees", "labelled"},
       .send = {"send", "--yes", "--fee", "10", "RECIPIENT", "5"},
       .expected = "is not in the address book, and --payees labelled pays only the payees named there; nothing "
                   "was signed\n"},
      {.name = "the wallet file replaced while the agent runs",
       .request =
           [](const Context& c) {
             return sign_request(c.w, c.public_key, std::string(64, 'a'), "talvorn-tx-v1", false);
           },
       .before =
           [](const Context& c) {
             // Another sealed key at the wallet's path.
             seal_wallet(c.w, "recipient");
             write_file(c.w.path(), read_file(c.w.dir() + "/recipient"));
           },
       .expected = "no longer holds the key this agent unsealed (it holds another key): the agent has ended and wiped "
                   "the key",
       .ends = true},
      {.name = "the deadline passed",
       .unlock = {"--for", "1s"},
       .send = {"send", "--fee", "10", "RECIPIENT", "5"},
       .before = [](const Context& c) { EXPECT_TRUE(c.agent.ended_within(5000)) << "the agent outlived --for"; },
       .expected = NO_TERMINAL,
       .ends = true},
      {.name = "a message for another address",
       .request =
           [](const Context& c) {
             return "message wallet=" + real_path(c.w.path()) + " network=mainnet address=" + std::string(128, 'b') +
                    " public_key=" + c.public_key + " text=hi";
           },
       .expected = "the message is not for this wallet's address, key and network"},
      {.name = "a message of both a text and a file",
       .request =
           [](const Context& c) {
             return "message wallet=" + real_path(c.w.path()) + " network=mainnet address=" + c.w.address() +
                    " public_key=" + c.public_key + " text=hi file_sha3_256=" + std::string(64, 'a') +
                    " file_name=a.txt";
           },
       .expected = "malformed message request"},
      {.name = "a message text that a terminal would not show as it is",
       .request =
           [](const Context& c) {
             return "message wallet=" + real_path(c.w.path()) + " network=mainnet address=" + c.w.address() +
                    " public_key=" + c.public_key + " text=hi%1B[2J";
           },
       .expected = "the message "},
      {.name = "a request from another uid",
       .request = [](const Context&) { return std::string("status"); },
       .expected = "error: this agent answers only its own user",
       .root_only = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.root_only && ::geteuid() != 0) {
      std::printf("skipped (only root can become another user): %s\n", row.name);
      continue;
    }
    FundedWallet w;
    seal_wallet(w);
    const UnlockedAgent agent(w, row.unlock);
    ASSERT_EQ(agent.unlocked().status, 0) << agent.unlocked().err;
    const Context context{w, agent, wallet_field(read_file(w.path()), "public_key")};
    if (row.before) row.before(context);
    const std::int64_t nonce_before = w.node_next_nonce();
    if (!row.send.empty()) {
      std::vector<std::string> args = row.send;
      for (std::string& arg : args) {
        if (arg == "RECIPIENT") arg = w.recipient();
      }
      const ProcessResult r = run_detached(w, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(contains(r.err, row.expected)) << r.err;
      EXPECT_EQ(w.node_next_nonce(), nonce_before) << "something was paid";
    } else if (row.root_only) {
      // The socket opened to everyone: the agent's own check alone stands.
      ASSERT_EQ(::chmod(w.dir().c_str(), 0711), 0);
      ASSERT_EQ(::chmod((real_path(w.path()) + ".agent").c_str(), 0711), 0);
      ASSERT_EQ(::chmod(agent.socket().c_str(), 0666), 0);
      int pipe_fds[2];
      ASSERT_EQ(::pipe(pipe_fds), 0);
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(pipe_fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const std::string reply = ask_agent(agent.socket(), "status");
        (void)!::write(pipe_fds[1], reply.data(), reply.size());
        ::_exit(0);
      }
      ::close(pipe_fds[1]);
      std::string reply;
      char buffer[4096];
      ssize_t n = 0;
      while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
      ::close(pipe_fds[0]);
      int status = 0;
      ::waitpid(child, &status, 0);
      EXPECT_EQ(reply, row.expected);
      EXPECT_FALSE(contains(reply, "signatures=")) << "the other user heard the agent's state";
    } else {
      const std::string reply = ask_agent(agent.socket(), row.request(context));
      EXPECT_TRUE(reply.starts_with("error: ") && contains(reply, row.expected)) << reply;
      EXPECT_TRUE(contains(reply, "nothing was signed")) << reply;
      EXPECT_FALSE(contains(reply, "signature=")) << reply;
    }
    if (row.ends) {
      EXPECT_TRUE(agent.ended_within(5000)) << "the agent still runs";
      EXPECT_NE(::access(agent.socket().c_str(), F_OK), 0) << "the socket outlived its agent";
    } else {
      EXPECT_TRUE(agent.running()) << "a refusal ended the agent";
    }
  }
}

// unlock's own refusals come before any passphrase is asked, and leave no agent.
TEST(AgentE2e, UnlockRefusesAPlainWalletAndASecondAgent) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  FundedWallet w;
  const ProcessResult plain = run_detached(w, {"unlock"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err,
            "error: wallet " + w.path() + " is not sealed: nothing to unlock (its key is used without a passphrase)\n");
  const ProcessResult none = run_detached(w, {"lock"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(words_of(none.out).at("locked"), "0");
  const ProcessResult no_status = run_detached(w, {"unlock", "--status"});
  EXPECT_EQ(no_status.status, 1);
  EXPECT_TRUE(contains(no_status.err, "no agent holds the key of")) << no_status.err;

  seal_wallet(w);
  for (const char* wrong : {"0", "13h", "5d", "-1", "1.5h", ""}) {
    SCOPED_TRACE(wrong);
    const ProcessResult r = run_detached(w, {"--passphrase-file", PASSPHRASE_FILE, "unlock", "--for", wrong});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "error: invalid --for")) << r.err;
  }
  // A limit that nothing could be paid under is no limit to start an agent with.
  for (const char* option : {"--max-amount", "--max-total"}) {
    const ProcessResult r = run_detached(w, {"--passphrase-file", PASSPHRASE_FILE, "unlock", option, "0"});
    EXPECT_EQ(r.status, 2) << option << ": " << r.err;
  }
  const UnlockedAgent first(w, {"--for", "2m"});
  ASSERT_EQ(first.unlocked().status, 0) << first.unlocked().err;
  EXPECT_EQ(first.fields().at("seconds_left"), "120");
  const UnlockedAgent second(w, {});
  EXPECT_EQ(second.unlocked().status, 1);
  EXPECT_TRUE(contains(second.unlocked().err, "an agent holds the key of " + w.path() + " already, until"))
      << second.unlocked().err;
  EXPECT_TRUE(first.running());
}

// A socket left behind by an agent that was killed is not trusted: a send
// asks for the passphrase, and the next unlock replaces it.
TEST(AgentE2e, AStaleSocketIsReplaced) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  FundedWallet w;
  seal_wallet(w);
  std::string socket;
  {
    const UnlockedAgent killed(w, {});
    ASSERT_EQ(killed.unlocked().status, 0) << killed.unlocked().err;
    socket = killed.socket();
    ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
    ASSERT_TRUE(killed.ended_within(5000));
  }
  ASSERT_EQ(::access(socket.c_str(), F_OK), 0) << "a killed agent cannot remove its socket";
  const ProcessResult send = run_detached(w, {"send", "--fee", "10", w.recipient(), "5"});
  EXPECT_EQ(send.status, 1);
  EXPECT_TRUE(contains(send.err, NO_TERMINAL)) << send.err;
  const UnlockedAgent next(w, {});
  ASSERT_EQ(next.unlocked().status, 0) << next.unlocked().err;
  EXPECT_EQ(next.socket(), socket);
  const ProcessResult paid = run_detached(w, {"send", "--fee", "10", w.recipient(), "5"});
  EXPECT_EQ(paid.status, 0) << paid.err;
}

// The socket's place: a private XDG_RUNTIME_DIR's "talvorn", else the
// wallet's own directory; a directory that others may enter is refused.
TEST(AgentE2e, TheSocketIsWhereTheRuleSaysAndOnlyInAPrivateDirectory) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  FundedWallet w;
  seal_wallet(w);
  const TempDir runtime;
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0700), 0);
  const std::string name = "agent-" + w.address().substr(0, 32) + ".sock";
  const auto unlock_with = [&](const std::optional<std::string>& xdg) {
    ProcessSetup setup = w.setup({"--passphrase-file", PASSPHRASE_FILE, "unlock"}, {{"XDG_RUNTIME_DIR", xdg}});
    return run_process(setup);
  };
  {
    const ProcessResult r = unlock_with(runtime.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(words_of(r.out).at("socket"), runtime.path() + "/talvorn/" + name);
    struct stat st {};
    ASSERT_EQ(::stat((runtime.path() + "/talvorn").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // The same variable finds it; without it, the wallet looks beside itself.
    const ProcessResult status = run_process(w.setup({"unlock", "--status"}, {{"XDG_RUNTIME_DIR", runtime.path()}}));
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(run_detached(w, {"unlock", "--status"}).status, 1);
    EXPECT_EQ(run_process(w.setup({"lock"}, {{"XDG_RUNTIME_DIR", runtime.path()}})).status, 0);
  }
  ASSERT_EQ(::chmod(runtime.path().c_str(), 0755), 0);
  {
    const ProcessResult r = unlock_with(runtime.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(words_of(r.out).at("socket"), real_path(w.path()) + ".agent/" + name) << "an open XDG_RUNTIME_DIR used";
    EXPECT_EQ(run_detached(w, {"lock"}).status, 0);
  }
  ASSERT_EQ(::chmod((real_path(w.path()) + ".agent").c_str(), 0755), 0);
  const ProcessResult open_dir = unlock_with(std::nullopt);
  EXPECT_EQ(open_dir.status, 1);
  EXPECT_TRUE(
      contains(open_dir.err, "the agent's directory " + real_path(w.path()) +
                                 ".agent must be a directory of this user's with mode 0700: refusing to use it"))
      << open_dir.err;
  const ProcessResult send = run_detached(w, {"send", "--fee", "10", w.recipient(), "5"});
  EXPECT_EQ(send.status, 1);
  EXPECT_TRUE(contains(send.err, "warning: the agent's directory")) << send.err;
  EXPECT_TRUE(contains(send.err, NO_TERMINAL)) << send.err;
}

// A socket in the right place, listened on by another user (here bound by
// root, then listened on once the child has become uid 65534, which is whom
// SO_PEERCRED names): never trusted, whatever it answers.
TEST(AgentE2e, AnAgentOfAnotherUserIsNeverTrusted) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user, which this test needs";
  FundedWallet w;
  seal_wallet(w);
  const std::string dir = real_path(w.path()) + ".agent";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const std::string path = dir + "/agent-" + w.address().substr(0, 32) + ".sock";
  const Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    if (::listen(listener.get(), 8) != 0) ::_exit(3);
    // Whatever is asked, the answer an agent of this wallet would give.
    const std::string reply = "ok wallet=" + real_path(w.path()) + " signature=00\n";
    for (;;) {
      const int connection = ::accept(listener.get(), nullptr, nullptr);
      if (connection < 0) ::_exit(4);
      char buffer[65536];
      (void)!::read(connection, buffer, sizeof buffer);
      (void)!::write(connection, reply.data(), reply.size());
      ::close(connection);
    }
  }
  const ProcessResult status = run_detached(w, {"unlock", "--status"});
  const ProcessResult send = run_detached(w, {"send", "--fee", "10", w.recipient(), "5"});
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.err,
            "error: the agent socket " + path + " is served by uid 65534, not by this user: refusing to use it\n");
  EXPECT_EQ(send.status, 1);
  EXPECT_TRUE(contains(send.err,
                       "is served by uid 65534, not by this user: refusing to use it; the agent was not "
                       "asked"))
      << send.err;
  EXPECT_TRUE(contains(send.err, NO_TERMINAL)) << send.err;
  EXPECT_EQ(w.node_next_nonce(), 1);
}

// signtx of a sealed wallet signs through the agent too, and SIGTERM ends
// the agent as lock does.
TEST(AgentE2e, SigntxThroughTheAgentThenSigtermEndsIt) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  FundedWallet w;
  seal_wallet(w);
  const UnlockedAgent agent(w, {"--max-amount", "100"});
  ASSERT_EQ(agent.unlocked().status, 0) << agent.unlocked().err;
  const ProcessResult prepared =
      run_detached(w, {"preparetx", "--yes", "--fee", "10", w.recipient(), "7", "--out", "tx"});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  const ProcessResult signed_tx = run_detached(w, {"signtx", "--yes", "tx"});
  ASSERT_EQ(signed_tx.status, 0) << signed_tx.err;
  const ProcessResult submitted = run_detached(w, {"submittx", "tx.signed"});
  EXPECT_EQ(submitted.status, 0) << submitted.err;
  EXPECT_EQ(w.node_next_nonce(), 2);
  ASSERT_EQ(::kill(agent.pid(), SIGTERM), 0);
  EXPECT_TRUE(agent.ended_within(5000));
  EXPECT_NE(::access(agent.socket().c_str(), F_OK), 0) << "the socket outlived its agent";
}

// What unlock hands the agent names the wallet and the library as the user
// gave them: a wallet path that holds "key=" and a liboqs named relative
// to the working directory (which the agent leaves) both still unlock.
TEST(AgentE2e, UnlockTakesAnyWalletPathAndARelativeLiboqs) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  const std::string provider_dir = std::string(OQS_PROVIDER).substr(0, std::string(OQS_PROVIDER).rfind('/'));
  const std::string provider_name = std::string(OQS_PROVIDER).substr(provider_dir.size() + 1);
  const struct {
    const char* name;
    std::string wallet_dir;  // below the test's directory
    std::string liboqs;      // "" for OQS_PROVIDER; relative names from the provider's directory
  } rows[] = {
      {"a wallet path with key= in it", "monkey=1/key=2", ""},
      {"a liboqs named relative to the working directory", "w", "./" + provider_name},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TempDir dir;
    const std::string wallet_dir = dir / row.wallet_dir;
    ASSERT_EQ(std::system(("mkdir -p '" + wallet_dir + "'").c_str()), 0);
    const std::string wallet = wallet_dir + "/w.wallet";
    write_file(dir / "pw", "agent test passphrase\n", 0600);
    const auto wallet_cli = [&](const std::vector<std::string>& args) {
      std::vector<std::string> full = {TALVORN_WALLET_BIN, "--wallet", wallet, "--passphrase-file", dir / "pw"};
      if (!row.liboqs.empty()) full.insert(full.end(), {"--liboqs", row.liboqs});
      full.insert(full.end(), args.begin(), args.end());
      return run_process({find_program("setsid"),
                          full,
                          {{"TALVORN_LIBOQS", std::string(OQS_PROVIDER)}, {"XDG_RUNTIME_DIR", std::nullopt}},
                          provider_dir,
                          ""});
    };
    ASSERT_EQ(wallet_cli({"createwallet"}).status, 0);
    const ProcessResult sealed = wallet_cli({"encryptwallet", "--new-passphrase-file", dir / "pw"});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    const ProcessResult unlocked = wallet_cli({"unlock", "--for", "30"});
    ASSERT_EQ(unlocked.status, 0) << unlocked.err;
    EXPECT_EQ(words_of(unlocked.out).at("unlocked"), "1");
    const ProcessResult status = wallet_cli({"unlock", "--status"});
    EXPECT_EQ(status.status, 0) << status.err;
    const ProcessResult locked = wallet_cli({"lock"});
    ASSERT_EQ(locked.status, 0) << locked.err;
    EXPECT_EQ(words_of(locked.out).at("locked"), "1");
  }
}

// A message proof is signed by the agent too (under the message context,
// outside the payment limits, which it does not spend), and after lock the
// passphrase is needed again.
TEST(AgentE2e, SignmessageThroughTheAgentMakesAProofThatHolds) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  FundedWallet w;
  seal_wallet(w);
  const UnlockedAgent agent(w, {"--max-total", "100"});
  ASSERT_EQ(agent.unlocked().status, 0) << agent.unlocked().err;
  const ProcessResult signed_text = run_detached(w, {"signmessage", "I hold this address. Nonce 4f1c"});
  ASSERT_EQ(signed_text.status, 0) << signed_text.err;
  write_file(w.dir() + "/proof.txt", signed_text.out);
  const ProcessResult verified = run_detached(w, {"verifymessage", w.dir() + "/proof.txt"});
  ASSERT_EQ(verified.status, 0) << verified.err;
  EXPECT_TRUE(contains(verified.out, "message_proof=valid network=mainnet address=" + w.address())) << verified.out;
  write_file(w.dir() + "/contract.txt", "terms\n");
  const ProcessResult signed_file = run_detached(w, {"signmessage", "--file", w.dir() + "/contract.txt"});
  ASSERT_EQ(signed_file.status, 0) << signed_file.err;
  write_file(w.dir() + "/contract.proof", signed_file.out);
  const ProcessResult file_verified =
      run_detached(w, {"verifymessage", "--file", w.dir() + "/contract.txt", w.dir() + "/contract.proof"});
  EXPECT_EQ(file_verified.status, 0) << file_verified.err;

  const ProcessResult status = run_detached(w, {"unlock", "--status"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(words_of(status.out).at("spent"), "0");
  EXPECT_EQ(words_of(status.out).at("signatures"), "0");
  const std::string journal = w.path() + ".journal";
  EXPECT_TRUE(::access(journal.c_str(), F_OK) != 0 || !contains(read_file(journal), " agent_signed "))
      << "a message is no payment";

  ASSERT_EQ(run_detached(w, {"lock"}).status, 0);
  EXPECT_TRUE(agent.ended_within(5000));
  const ProcessResult after = run_detached(w, {"signmessage", "again"});
  EXPECT_EQ(after.status, 1);
  EXPECT_TRUE(contains(after.err, NO_TERMINAL)) << after.err;
}

// On a terminal: unlock asks once, a send then asks nothing, and after lock
// the next send asks for the passphrase again.
TEST(AgentE2e, OnATerminalOnlyUnlockAndASendAfterLockAskForThePassphrase) {
  if (const char* why = missing_provider_or_node()) GTEST_SKIP() << why;
  FundedWallet w;
  seal_wallet(w);
  const std::string passphrase = read_file(w.dir() + "/" + PASSPHRASE_FILE);
  const auto on_terminal = [&](const std::vector<std::string>& args) {
    const ProcessSetup setup = w.setup(args, agent_env());
    return std::make_unique<PtyProcess>(setup.program, setup.args, setup.cwd, setup.env);
  };
  {
    const auto unlock = on_terminal({"unlock", "--for", "60"});
    unlock->expect("Passphrase: ");
    unlock->type(passphrase);
    const ProcessResult end = unlock->wait();
    ASSERT_EQ(end.status, 0) << end.out;
    EXPECT_TRUE(contains(end.out, "unlocked=1 ")) << end.out;
  }
  ASSERT_EQ(run_detached(w, {"unlock", "--status"}).status, 0) << "no agent after unlock on a terminal";
  {
    const auto send = on_terminal({"send", "--yes", "--fee", "10", w.recipient(), "5"});
    const ProcessResult end = send->wait();
    EXPECT_EQ(end.status, 0) << end.out;
    EXPECT_FALSE(contains(end.out, "assphrase")) << end.out;
    EXPECT_TRUE(contains(end.out, "accepted txid=")) << end.out;
  }
  ASSERT_EQ(run_detached(w, {"lock"}).status, 0);
  {
    const auto send = on_terminal({"send", "--yes", "--fee", "10", w.recipient(), "5"});
    send->expect("Passphrase: ");
    send->type(passphrase);
    const ProcessResult end = send->wait();
    EXPECT_EQ(end.status, 0) << end.out;
    EXPECT_TRUE(contains(end.out, "accepted txid=")) << end.out;
  }
  EXPECT_EQ(w.node_next_nonce(), 3);
}

}  // namespace
}  // namespace talvorn::test_support
