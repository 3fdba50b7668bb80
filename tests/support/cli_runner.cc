#include "support/cli_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "common/fd.h"

extern char** environ;

namespace talvorn::testing {
namespace {

[[noreturn]] void fail(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

std::vector<std::string> child_environment(const Env& overrides) {
  Env env{{"TALVORN_RPC_TOKEN", std::nullopt}, {"TALVORN_LIBOQS", std::nullopt}};
  for (const auto& [name, value] : overrides) env[name] = value;
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (env.count(text.substr(0, text.find('='))) == 0) out.push_back(text);
  }
  for (const auto& [name, value] : env) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Pipe {
  Fd read, write;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno, "pipe2");
    read = Fd(fds[0]);
    write = Fd(fds[1]);
  }
};

class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Reads both pipes to their end; false when the deadline passed first.
bool drain(Fd& out_pipe, Fd& err_pipe, RunResult& result) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (out_pipe.valid() || err_pipe.valid()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{out_pipe.get(), POLLIN, 0}, {err_pipe.get(), POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) fail(errno, "poll");
    for (auto [fd, text, pfd] : {std::tuple{&out_pipe, &result.out, fds[0]}, std::tuple{&err_pipe, &result.err, fds[1]}}) {
      if (!fd->valid() || pfd.revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd->get(), buf, sizeof buf);
      if (n > 0) {
        text->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd->reset();
      }
    }
  }
  return true;
}

}  // namespace

RunResult run_wallet(const std::vector<std::string>& args, const Env& env, const std::string& cwd) {
  std::vector<std::string> argv_strings{TALVORN_WALLET_BIN};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = child_environment(env);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);

  Pipe out, err;
  FileActions actions;
  ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1);
  ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
  ::posix_spawn_file_actions_addchdir_np(actions.get(), cwd.c_str());
  pid_t pid;
  const int rc = ::posix_spawn(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data());
  if (rc != 0) fail(rc, std::string("spawn ") + argv[0]);
  out.write.reset();
  err.write.reset();

  RunResult result;
  const bool ended = drain(out.read, err.read, result);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail(errno, "waitpid");
  }
  if (!ended) throw std::runtime_error("talvorn-wallet did not finish within a minute");
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace talvorn::testing
