#include "app/agent_process.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include "app/agent_launch.h"
#include "app/agent_place.h"
#include "app/agent_protocol.h"
#include "app/agent_server.h"
#include "app/agent_socket.h"
#include "app/standard_streams.h"
#include "common/errors.h"
#include "common/no_core_dump.h"
#include "storage/key_ownership.h"

namespace talvorn {
namespace {

// The setup's lines and the key's: a few hundred bytes, and 9792 hex digits.
constexpr std::size_t MAX_SETUP_BYTES = 32768;

// Everything unlock wrote, until it shut its side, in locked pages.
SecretString read_setup(int fd) {
  SecretString text = SecretString::of_size(MAX_SETUP_BYTES);
  std::size_t got = 0;
  for (;;) {
    if (got == MAX_SETUP_BYTES) throw WalletError("the agent's setup is too long");
    const ssize_t n = ::read(fd, text.str().data() + got, MAX_SETUP_BYTES - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_os_error(errno, "read the agent's setup");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.str().resize(got);
  return text;
}

struct Unlocked {
  AgentSetup setup;
  std::shared_ptr<const SecretString> key;
};

Unlocked take_setup(int fd) {
  const SecretString text = read_setup(fd);
  const std::string_view all(text.str());
  // The key's line starts a line: a value may hold "key=" (a path), never
  // a raw line end.
  constexpr std::string_view KEY_LINE = "\nkey=";
  const std::size_t key_at = all.find(KEY_LINE);
  const std::optional<AgentSetup> setup =
      key_at == std::string_view::npos ? std::nullopt : parse_agent_setup(all.substr(0, key_at + 1));
  if (!setup) throw WalletError("the agent's setup does not read");
  std::string_view key = all.substr(key_at + KEY_LINE.size());
  if (key.ends_with('\n')) key.remove_suffix(1);
  return {*setup, std::make_shared<const SecretString>(key)};
}

// SIGTERM, SIGINT and SIGHUP end the agent through its loop, so that the
// socket goes and the key is wiped as on every other end.
Fd end_signals() {
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  if (::sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) throw_os_error(errno, "sigprocmask");
  Fd fd(::signalfd(-1, &ending, SFD_CLOEXEC));
  if (!fd.valid()) throw_os_error(errno, "signalfd");
  (void)::signal(SIGPIPE, SIG_IGN);
  return fd;
}

// The key signs once and its signature verifies before anyone relies on
// it: a key that is not the wallet's, or a library that cannot sign, fails
// unlock rather than the first payment.
void try_key(ClientState& state, const WalletRecord& wallet, const SecretString& key) {
  require_own_key(wallet, key.str());
  constexpr std::string_view PROBE = "talvorn agent self-test";
  const std::string signature = state.backend.sign(key.str(), PROBE);
  if (!state.backend.oqs().verify(wallet.public_key, PROBE, signature)) {
    throw WalletError("the key's signature does not verify with the wallet's public key");
  }
}

// The socket goes however the agent ends, once it was bound.
struct SocketRemoval {
  SocketRemoval(const AgentPlace& bound, const AgentListener& listening) : place(bound), listener(listening) {}
  const AgentPlace& place;
  const AgentListener& listener;
  SocketRemoval(const SocketRemoval&) = delete;
  SocketRemoval& operator=(const SocketRemoval&) = delete;
  ~SocketRemoval() { remove_socket(place, listener); }
};

int serve(Fd& setup_fd) {
  forbid_core_dumps();
  // Named for ps and top: exec'd through /proc/self/exe it would be "exe".
  (void)::prctl(PR_SET_NAME, "talvorn-agent", 0, 0, 0);
  Unlocked unlocked = take_setup(setup_fd.get());
  const AgentSetup& setup = unlocked.setup;
  // The library unlock loaded, by the name it was loaded by, which may be
  // relative: loaded before the agent leaves the working directory, and
  // refused when another would answer in its place.
  std::optional<LiboqsMlDsa87> oqs(setup.liboqs.empty() ? std::nullopt : std::optional(setup.liboqs));
  if (!setup.liboqs.empty() && oqs->library_name() != setup.liboqs) {
    throw WalletError("the agent found " + oqs->library_name() + ", not the liboqs unlock loaded (" + setup.liboqs +
                      ")");
  }
  // The agent holds no directory busy; its other paths are absolute.
  if (::chdir("/") != 0) throw_os_error(errno, "chdir /");
  WalletStore store(setup.wallet);
  TextRpcClient unused_rpc;  // the agent talks to no node
  const auto oqs_of = [&]() -> LiboqsMlDsa87& { return *oqs; };
  KeyBackend backend{
      .oqs = oqs_of,
      .sign = [oqs_of](std::string_view key, std::string_view message) { return oqs_of().sign(key, message); },
  };
  ClientState state(unused_rpc, store, std::move(backend));
  const WalletRecord wallet = store.load_public();
  if (wallet.address != setup.address || !wallet.sealed) {
    throw WalletError("the wallet file " + setup.wallet + " changed while it was unlocked");
  }
  (void)state.backend.oqs();
  try_key(state, wallet, *unlocked.key);
  const Fd signals = end_signals();
  const AgentPlace place = agent_place(setup.wallet, setup.address);
  const AgentListener listener = listen_at(place);
  AgentTerms terms{setup.wallet,
                   setup.address,
                   wallet.public_key,
                   place.path(),
                   setup.limits,
                   boot_clock_ms() + setup.limits.seconds * 1000,
                   std::time(nullptr) + setup.limits.seconds};
  const SocketRemoval removal(place, listener);
  AgentServer server(state, std::move(terms), unlocked.key);
  (void)send_line(setup_fd.get(), server.answer(AGENT_STATUS, boot_clock_ms()));
  // unlock has its answer: nothing more goes that way.
  setup_fd.reset();
  (void)server.serve(listener.fd, signals.get());
  return 0;
}

}  // namespace

int run_agent_process() {
  Fd setup_fd(AGENT_SETUP_FD);
  try {
    return serve(setup_fd);
  } catch (const Error& e) {
    // To unlock, which says it; and to standard error, which is /dev/null
    // then, but the terminal of whoever starts the mode by hand.
    (void)send_line(setup_fd.get(), error_reply(e.what()));
    write_notice(stderr, "error: " + std::string(e.what()));
    return 1;
  }
}

}  // namespace talvorn
