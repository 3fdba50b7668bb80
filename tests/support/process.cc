/*
 * Starts child processes with posix_spawn, feeds and captures them through memory files, and waits
 * for them with a time limit. The constructor of Process writes the input, builds the argument and
 * environment arrays and spawns; afterwards the output can be read at any time, while the child
 * runs or after its end. The exit status is collected once, in reap, and kept in _status, which
 * the other methods consult before they touch the pid. DevnodeProcess builds on this for a node
 * that reports its port on its first output line.
 */
#include "support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace talvorn::test_support {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(5);

[[noreturn]] void fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

Fd memory_file(const char* name) {
  // Close-on-exec keeps these descriptors out of the child; the copies that dup2 makes at 0, 1 and
  // 2 do not inherit the flag.
  Fd fd(::memfd_create(name, MFD_CLOEXEC));
  if (!fd.valid()) fail(errno, "memfd_create");
  return fd;
}

// The whole memory file, whatever the child's write offset.
std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (off_t offset = 0;;) {
    // The child's descriptor shares its file offset with this one, so a plain read would move the
    // place where the child writes next. pread leaves it alone.
    const ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    offset += n;
  }
}

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&_actions); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&_actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &_actions; }

 private:
  posix_spawn_file_actions_t _actions;
};

// As a shell reports it: a child killed by SIGKILL, signal 9, gives 137.
int decode_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

ExecVectors::ExecVectors(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env)
    : _argv_strings{program} {
  _argv_strings.insert(_argv_strings.end(), args.begin(), args.end());
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // A name in env drops the inherited entry here, whether it is to be replaced or removed; the
    // loop below adds back those with a value.
    if (env.count(text.substr(0, text.find('='))) == 0) _env_strings.push_back(text);
  }
  for (const auto& [name, value] : env) {
    if (value) _env_strings.push_back(name + "=" + *value);
  }
  // Pointers are taken only once both string lists are complete. A later push_back could move the
  // strings and leave the pointers dangling.
  for (std::string& arg : _argv_strings) _argv.push_back(arg.data());
  _argv.push_back(nullptr);
  for (std::string& entry : _env_strings) _envp.push_back(entry.data());
  _envp.push_back(nullptr);
}

Process::Process(const ProcessSetup& setup) : _out(memory_file("child-stdout")), _err(memory_file("child-stderr")) {
  // The input is written in full before the child exists, so a child that never reads cannot block
  // the test. The file must be rewound afterwards, since the child shares the offset and would
  // otherwise start at the end.
  const Fd in = memory_file("child-stdin");
  std::size_t written = 0;
  while (written < setup.input.size()) {
    const ssize_t n = ::write(in.get(), setup.input.data() + written, setup.input.size() - written);
    if (n < 0 && errno != EINTR) fail(errno, "write child input");
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  ::lseek(in.get(), 0, SEEK_SET);

  ExecVectors exec(setup.program, setup.args, setup.env);
  FileActions actions;
  ::posix_spawn_file_actions_adddup2(actions.get(), in.get(), 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), _out.get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), _err.get(), 2);
  if (!setup.cwd.empty()) ::posix_spawn_file_actions_addchdir_np(actions.get(), setup.cwd.c_str());
  // The child starts with no signal blocked, whatever the test thread had,
  // and with SIGPIPE at its default even where the test process, running the
  // wallet's main in process, has come to ignore it.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attr, &none);
  sigset_t pipe_default;
  sigemptyset(&pipe_default);
  sigaddset(&pipe_default, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attr, &pipe_default);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawn does not search PATH, so program has to be a path. It returns the error number
  // rather than setting errno.
  const int rc = ::posix_spawn(&_pid, exec.argv()[0], actions.get(), &attr, exec.argv(), exec.envp());
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) fail(rc, "spawn " + setup.program);
}

Process::~Process() {
  // A child not yet reaped is killed and waited for, so that neither a running process nor a
  // zombie outlives the object.
  if (!_status) {
    ::kill(_pid, SIGKILL);
    reap(true);
  }
}

std::string Process::out() const { return read_all(_out.get()); }
std::string Process::err() const { return read_all(_err.get()); }

bool Process::reap(bool block) {
  // Once reaped, the pid may belong to another process and must not be waited for again.
  if (_status) return true;
  int status = 0;
  for (;;) {
    const pid_t rc = ::waitpid(_pid, &status, block ? 0 : WNOHANG);
    if (rc == _pid) {
      _status = decode_status(status);
      return true;
    }
    // Happens only without block: the child is still running.
    if (rc == 0) return false;
    if (errno != EINTR) fail(errno, "waitpid");
  }
}

std::string Process::first_line(std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::string text = out();
    if (const std::size_t lf = text.find('\n'); lf != std::string::npos) return text.substr(0, lf);
    siginfo_t info{};
    // WNOWAIT leaves the ended child to be reaped later, so its status is not lost to this check.
    // si_pid stays 0 while the child runs.
    const bool ended =
        ::waitid(P_PID, static_cast<id_t>(_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == _pid;
    if (ended || Clock::now() > deadline) {
      throw std::runtime_error("no first line of output from " + std::to_string(_pid) + "; its stderr: " + err());
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

void Process::send_signal(int signo) const {
  if (!_status && ::kill(_pid, signo) != 0) fail(errno, "kill");
}

ProcessResult Process::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!reap(false)) {
    if (Clock::now() > deadline) {
      ::kill(_pid, SIGKILL);
      // Reaping sets _status, so the destructor will not signal this pid again.
      reap(true);
      throw std::runtime_error("process " + std::to_string(_pid) + " did not end in time; its stderr: " + err());
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  return {*_status, out(), err()};
}

ProcessResult run_process(const ProcessSetup& setup, std::chrono::milliseconds timeout) {
  Process process(setup);
  return process.wait(timeout);
}

namespace {

ProcessSetup node_setup(const std::string& binary, std::vector<std::string> args, EnvChanges env) {
  // Port 0 asks for a free port, so that nodes of parallel tests do not collide.
  args.insert(args.begin(), {"--port", "0"});
  return {binary, std::move(args), std::move(env), "", ""};
}

}  // namespace

DevnodeProcess::DevnodeProcess(const std::string& binary, std::vector<std::string> args, EnvChanges env)
    : _process(node_setup(binary, std::move(args), std::move(env))) {
  const std::string line = _process.first_line(std::chrono::seconds(30));
  // If the line is not a number stoi throws, and the already built _process member kills the node
  // as it is destroyed.
  _port = std::stoi(line);
}

// Returns the status as it is; a node that ends by the signal gives 128 + signo.
ProcessResult DevnodeProcess::stop(int signo) {
  _process.send_signal(signo);
  return _process.wait(std::chrono::seconds(30));
}

}  // namespace talvorn::test_support
