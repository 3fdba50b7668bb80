/* The floor under the wallet's two most frequent commands: a plain C program
 * that does what any program must do to answer `show` and `balance`, and
 * nothing else (no command line, no checks beyond what the work needs).
 *
 * show reads the wallet file, checks its public lines (the algorithm, the
 * public key's hex, the nonce) and recomputes the address from the key with
 * SHA3-512, as the wallet does at every load; balance does the same, then
 * asks the node on one loopback connection, after asking the kernel who
 * holds the node's end of that very connection, as a wallet must before it
 * sends a request there. The file holds the private key: core dumps go off
 * before it is read, and its text lives in memory locked as it is mapped and
 * wiped before it is unmapped.
 * scripts/bench-startup.sh times it beside the wallet; a test runs it against
 * the development node.
 *
 *   talvorn_floor show WALLET
 *   talvorn_floor balance WALLET PORT
 *
 * Any failure prints a line on stderr and exits 1. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <nettle/sha3.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { PK_BYTES = 2592, MAX_TEXT = 1 << 20, MAX_REPLY = 1 << 16 };

/* The public lines of a wallet file. */
typedef struct {
  char network[32];
  char algorithm[32];
  char address[129];
  char pk_hex[2 * PK_BYTES + 1];
  char nonce[32];
} Wallet;

static void die(const char* what) {
  fprintf(stderr, "error: %s: %s\n", what, errno != 0 ? strerror(errno) : "failed");
  exit(1);
}

static void no_core_dumps(void) {
  const struct rlimit none = {0, 0};
  if (setrlimit(RLIMIT_CORE, &none) != 0 || prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) die("core dumps");
}

/* n bytes for the file's text, locked as they are mapped. */
static void* secret_memory(size_t n) {
  void* p = mmap(NULL, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_LOCKED, -1, 0);
  if (p == MAP_FAILED) die("mmap");
  madvise(p, n, MADV_DONTDUMP);
  return p;
}

static void release_secret(void* p, size_t n) {
  explicit_bzero(p, n);
  munmap(p, n);
}

static void hex(const uint8_t* bytes, size_t n, char* out) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  out[2 * n] = '\0';
}

static int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static void unhex(const char* text, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) {
    int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) die("hex");
    out[i] = (uint8_t)(high << 4 | low);
  }
}

/* The address: SHA3-512 over the scheme id, a zero byte and the key. */
static void address_of(const uint8_t* pk, char* out) {
  static const uint8_t scheme[] = "ml-dsa-87";
  struct sha3_512_ctx ctx;
  uint8_t digest[SHA3_512_DIGEST_SIZE];
  sha3_512_init(&ctx);
  sha3_512_update(&ctx, sizeof scheme, scheme); /* with its NUL: the separator */
  sha3_512_update(&ctx, PK_BYTES, pk);
  sha3_512_digest(&ctx, sizeof digest, digest);
  hex(digest, sizeof digest, out);
}

/* The value of key in the wallet text, copied into out (cap bytes). */
static void field(const char* text, const char* key, char* out, size_t cap) {
  char needle[32];
  snprintf(needle, sizeof needle, "\n%s=", key);
  const char* at = strstr(text, needle);
  if (at == NULL) die(key);
  at += strlen(needle);
  size_t n = strcspn(at, "\r\n");
  if (n >= cap) die(key);
  memcpy(out, at, n);
  out[n] = '\0';
}

/* The wallet file read whole into secret memory, its public lines copied
 * out and checked, and its address checked against its key. */
static void read_wallet(const char* path, Wallet* w) {
  static uint8_t pk[PK_BYTES];
  char expected[129];
  no_core_dumps();
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size > MAX_TEXT) die("open wallet");
  size_t size = (size_t)st.st_size + 2;
  char* text = secret_memory(size);
  text[0] = '\n';
  if (read(fd, text + 1, (size_t)st.st_size) != st.st_size) die("read wallet");
  text[st.st_size + 1] = '\0';
  close(fd);
  field(text, "network", w->network, sizeof w->network);
  field(text, "algorithm", w->algorithm, sizeof w->algorithm);
  field(text, "address", w->address, sizeof w->address);
  field(text, "public_key", w->pk_hex, sizeof w->pk_hex);
  field(text, "next_nonce", w->nonce, sizeof w->nonce);
  release_secret(text, size);
  if (strcmp(w->algorithm, "ml-dsa-87") != 0) die("algorithm");
  if (strlen(w->pk_hex) != 2 * PK_BYTES) die("public_key");
  if (w->nonce[0] == '\0' || strspn(w->nonce, "0123456789") != strlen(w->nonce)) die("next_nonce");
  unhex(w->pk_hex, PK_BYTES, pk);
  address_of(pk, expected);
  if (strcmp(expected, w->address) != 0) die("address does not match the key");
}

static int show(const char* path) {
  static Wallet w;
  read_wallet(path, &w);
  printf("network=%s algorithm=%s address=%s next_nonce=%s pub_bytes=%d priv_printed=0\n", w.network, w.algorithm,
         w.address, w.nonce, PK_BYTES);
  return 0;
}

/* Who holds the node's end of this very connection, asked of the kernel by
 * its exact addresses and ports (one sock_diag query); dies on another user's
 * socket or a connection already gone. A socket still queued for accept()
 * may name no owner yet (uid 0 without an inode): asked again. */
static void check_peer(int sock) {
  struct sockaddr_in local, peer;
  socklen_t local_size = sizeof local, peer_size = sizeof peer;
  if (getsockname(sock, (struct sockaddr*)&local, &local_size) != 0 ||
      getpeername(sock, (struct sockaddr*)&peer, &peer_size) != 0) {
    die("getpeername");
  }
  for (;;) {
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) die("sock_diag");
    struct {
      struct nlmsghdr header;
      struct inet_diag_req_v2 request;
    } message = {
        .header = {.nlmsg_len = sizeof message, .nlmsg_type = SOCK_DIAG_BY_FAMILY, .nlmsg_flags = NLM_F_REQUEST},
        .request = {.sdiag_family = AF_INET,
                    .sdiag_protocol = IPPROTO_TCP,
                    .idiag_states = ~0U,
                    .id = {.idiag_sport = peer.sin_port,
                           .idiag_dport = local.sin_port,
                           .idiag_src = {peer.sin_addr.s_addr},
                           .idiag_dst = {local.sin_addr.s_addr},
                           .idiag_cookie = {INET_DIAG_NOCOOKIE, INET_DIAG_NOCOOKIE}}}};
    if (send(fd, &message, sizeof message, 0) != (ssize_t)sizeof message) die("sock_diag send");
    _Alignas(struct nlmsghdr) char buffer[1024];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    close(fd);
    const struct nlmsghdr* h = (const struct nlmsghdr*)buffer;
    if (n < (ssize_t)NLMSG_LENGTH(sizeof(struct inet_diag_msg)) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
      die("sock_diag answer");
    }
    const struct inet_diag_msg* s = NLMSG_DATA(h);
    if (s->idiag_state == 10 || s->id.idiag_dport != local.sin_port || s->id.idiag_dst[0] != local.sin_addr.s_addr) {
      die("connection gone");
    }
    if (s->idiag_uid != 0 || s->idiag_inode != 0) {
      if (s->idiag_uid != geteuid()) die("peer");
      return;
    }
    if (s->idiag_state != 1 && s->idiag_state != 3 && s->idiag_state != 8) return; /* closed: none can read */
    nanosleep(&(struct timespec){0, 20000}, NULL);
  }
}

/* One request on its own connection; the reply's first line into reply. */
static void call(int port, const char* line, char* reply) {
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((uint16_t)port)};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (sock < 0 || connect(sock, (struct sockaddr*)&addr, sizeof addr) != 0) die("connect");
  check_peer(sock);
  size_t n = strlen(line);
  for (size_t done = 0; done < n;) {
    ssize_t w = send(sock, line + done, n - done, MSG_NOSIGNAL);
    if (w < 0) die("send");
    done += (size_t)w;
  }
  size_t got = 0;
  for (;;) {
    ssize_t r = recv(sock, reply + got, MAX_REPLY - 1 - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) die("recv");
    got += (size_t)r;
    reply[got] = '\0';
    if (r == 0 || strchr(reply, '\n') != NULL || got == MAX_REPLY - 1) break;
  }
  close(sock);
  reply[strcspn(reply, "\r\n")] = '\0';
}

static int balance(const char* path, int port) {
  static Wallet w;
  static char line[256], reply[MAX_REPLY];
  read_wallet(path, &w);
  snprintf(line, sizeof line, "getbalance %s\n", w.address);
  call(port, line, reply);
  puts(reply);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "show") == 0) return show(argv[2]);
  if (argc == 4 && strcmp(argv[1], "balance") == 0) return balance(argv[2], atoi(argv[3]));
  fprintf(stderr,
          "usage: talvorn_floor show WALLET\n"
          "       talvorn_floor balance WALLET PORT\n");
  return 2;
}
