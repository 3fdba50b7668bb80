// Requests per second that the development node answers: CLIENTS threads,
// each sending one request per connection as the wallet does, for SECONDS.
//
//   talvorn_devnode_load PORT CLIENTS SECONDS [REQUEST]
//
// Prints "clients=N requests=R seconds=S rps=X"; exits 1 on the first
// request that fails or is answered with an error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One request on a fresh connection; true when a reply line came back that
// is not an error.
bool one_request(int port, const std::string& line) {
  const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(sock, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  std::string reply;
  char buf[4096];
  while (ok) {
    const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
    if (reply.find('\n') != std::string::npos) break;
  }
  ::close(sock);
  return ok && !reply.empty() && reply.compare(0, 6, "error:") != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fputs("usage: talvorn_devnode_load PORT CLIENTS SECONDS [REQUEST]\n", stderr);
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int clients = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  const std::string line = std::string(argc == 5 ? argv[4] : "getinfo") + "\n";

  std::atomic<long> requests{0};
  std::atomic<bool> failed{false};
  const auto deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      while (!failed && Clock::now() < deadline) {
        if (!one_request(port, line)) {
          failed = true;
          return;
        }
        ++requests;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) {
    std::fputs("error: a request failed or was refused\n", stderr);
    return 1;
  }
  std::printf("clients=%d requests=%ld seconds=%.2f rps=%.0f\n", clients, requests.load(), elapsed,
              static_cast<double>(requests.load()) / elapsed);
  return 0;
}
