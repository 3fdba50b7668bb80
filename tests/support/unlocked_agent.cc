/*
 * Seals a wallet, starts its signing agent by running unlock, and ends the agent when the test
 * object goes away. seal_wallet has to run first, because it writes the passphrase file that the
 * constructor passes to unlock. The words unlock prints are kept as a map, and the pid found there
 * drives the liveness checks and the final kill.
 */
#include "support/unlocked_agent.h"

#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/interop.h"
#include "support/temp_dir.h"

namespace talvorn::test_support {

EnvChanges agent_env() { return {{"XDG_RUNTIME_DIR", std::nullopt}}; }

void seal_wallet(const FundedWallet& w, const std::string& name) {
  write_file(w.dir() + "/" + PASSPHRASE_FILE, "agent test passphrase\n");
  const ProcessResult r = w.run(
      {"--passphrase-file", PASSPHRASE_FILE, "encryptwallet", "--new-passphrase-file", PASSPHRASE_FILE}, {}, name);
  if (r.status != 0) throw std::runtime_error("encryptwallet failed: " + r.err);
}

ProcessResult run_detached(const FundedWallet& w, const std::vector<std::string>& args, const std::string& name) {
  ProcessSetup setup = w.setup(args, agent_env(), name);
  // The wallet binary becomes the first argument of setsid, so it must be inserted before program
  // is overwritten below.
  setup.args.insert(setup.args.begin(), setup.program);
  setup.program = find_program("setsid");
  if (setup.program.empty()) throw std::runtime_error("setsid is not installed");
  return run_process(setup);
}

std::map<std::string, std::string> words_of(const std::string& line) {
  std::map<std::string, std::string> words;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t end = line.find_first_of(" \n", at);
    if (end == std::string::npos) end = line.size();
    const std::string word = line.substr(at, end - at);
    // Splits at the first '=', so "socket=/a=b" gives socket the value "/a=b". Words without '=',
    // including the empty ones between two spaces, are skipped, and a repeated key keeps its last
    // value.
    if (const std::size_t eq = word.find('='); eq != std::string::npos) words[word.substr(0, eq)] = word.substr(eq + 1);
    at = end + 1;
  }
  return words;
}

UnlockedAgent::UnlockedAgent(const FundedWallet& w, const std::vector<std::string>& args, const std::string& name)
    : _w(w), _name(name) {
  std::vector<std::string> full = {"--passphrase-file", PASSPHRASE_FILE, "unlock"};
  full.insert(full.end(), args.begin(), args.end());
  _unlocked = run_detached(w, full, name);
  // After a failed unlock the map stays empty: pid() is then -1, running() is false and the
  // destructor does nothing, while socket() throws.
  if (_unlocked.status == 0) _fields = words_of(_unlocked.out);
}

pid_t UnlockedAgent::pid() const {
  const auto it = _fields.find("pid");
  return it == _fields.end() ? -1 : static_cast<pid_t>(std::stol(it->second));
}

bool UnlockedAgent::running() const {
  // Signal 0 only asks whether the process exists. The check on pid() comes first because kill
  // treats 0 and negative numbers as groups of processes.
  if (pid() <= 0 || ::kill(pid(), 0) != 0) return false;
  // A zombie (its parent, unlock, gone and not yet reaped by init) has ended.
  try {
    const std::string stat = read_file("/proc/" + std::to_string(pid()) + "/stat");
    // The state letter follows the command name in parentheses, which may itself contain ')', so
    // the last one counts: "42 (a) b) Z 1" gives Z.
    const std::size_t close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) != "Z";
  } catch (const std::exception&) {
    return false;
  }
}

bool UnlockedAgent::ended_within(int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    // Tested only after running(), so even a timeout of 0 looks at the process once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

UnlockedAgent::~UnlockedAgent() {
  if (!running()) return;
  // An exception leaving a destructor would terminate the whole test program.
  try {
    (void)run_detached(_w, {"lock"}, _name);
  } catch (const std::exception&) {
    // Killed below.
  }
  if (!ended_within(5000)) ::kill(pid(), SIGKILL);
}

}  // namespace talvorn::test_support
