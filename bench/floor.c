/* The floor under the wallet's commands: a plain C program that makes the
 * same library calls and the same durable write as `show`, `createwallet` and
 * `send --fee` (whose sign_hash it recomputes and whose signature it verifies
 * before submitting, and whose payment it appends to the journal, as the
 * wallet does; it asks the kernel who holds the node's end of each connection
 * before it writes, as a wallet must before it sends a request there), and nothing
 * else (no command line, no checks beyond what the work itself needs). It
 * keeps the private key as any wallet must: core dumps off before the key is
 * read, and every buffer that holds it locked out of swap and core files, and
 * wiped before it is unmapped.
 * scripts/bench-startup.sh times it beside the wallet.
 *
 *   talvorn_floor show WALLET
 *   talvorn_floor createwallet WALLET PROVIDER
 *   talvorn_floor send WALLET PROVIDER PORT TO AMOUNT FEE
 *
 * Any failure prints a line on stderr and exits 1. */

#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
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
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { PK_BYTES = 2592, SK_BYTES = 4896, SIG_BYTES = 4627, MAX_TEXT = 1 << 20, MAX_REPLY = 1 << 16 };
/* Room for a wallet's text: its keys' hex and a few short lines. */
enum { WALLET_TEXT = 2 * (PK_BYTES + SK_BYTES) + 1024 };

typedef struct OqsSig OqsSig;
typedef OqsSig* SigNew(const char*);
typedef void SigFree(OqsSig*);
typedef int SigKeypair(const OqsSig*, uint8_t*, uint8_t*);
typedef int SigSign(const OqsSig*, uint8_t*, size_t*, const uint8_t*, size_t, const uint8_t*);
typedef int SigVerify(const OqsSig*, const uint8_t*, size_t, const uint8_t*, size_t, const uint8_t*);

static void die(const char* what) {
  fprintf(stderr, "error: %s: %s\n", what, errno != 0 ? strerror(errno) : "failed");
  exit(1);
}

static void* symbol(void* lib, const char* name) {
  void* fn = dlsym(lib, name);
  if (fn == NULL) die(name);
  return fn;
}

static void no_core_dumps(void) {
  const struct rlimit none = {0, 0};
  if (setrlimit(RLIMIT_CORE, &none) != 0 || prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) die("core dumps");
}

/* n bytes for the key, locked as they are mapped. */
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

static int format_wallet(char* out, const char* address, const char* pk_hex, const char* sk_hex, long long nonce) {
  return snprintf(out, WALLET_TEXT,
                  "# TALVORN mainnet local wallet. Keep this file private.\n"
                  "# Never commit it. Never paste the private key into RPC.\n"
                  "network=mainnet\nalgorithm=ml-dsa-87\naddress=%s\npublic_key=%s\nprivate_key=%s\nnext_nonce=%lld\n",
                  address, pk_hex, sk_hex, nonce);
}

static void write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) die("write");
    data += w;
    n -= (size_t)w;
  }
}

/* The wallet's save: under a lock file beside the wallet, a fresh temporary
 * file written, synced and read back, renamed over the wallet, and the
 * directory synced. The wallet here is a bare name in the working directory. */
static void durable_write(const char* path, const char* text, size_t n) {
  char lock_path[4096], tmp_path[4096];
  snprintf(lock_path, sizeof lock_path, ".%s.lock", path);
  int lock = open(lock_path, O_RDWR | O_CREAT | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) die("lock");
  uint8_t random[8];
  char suffix[17];
  if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random) die("getrandom");
  hex(random, sizeof random, suffix);
  snprintf(tmp_path, sizeof tmp_path, ".%s.tmp-%s", path, suffix);
  int fd = open(tmp_path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 || fchmod(fd, 0600) != 0) die("create");
  write_all(fd, text, n);
  if (fsync(fd) != 0) die("fsync");
  char* back = malloc(n);
  if (back == NULL || pread(fd, back, n, 0) != (ssize_t)n || memcmp(back, text, n) != 0) die("read back");
  explicit_bzero(back, n);
  free(back);
  if (rename(tmp_path, path) != 0) die("rename");
  int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0) die("fsync directory");
  close(dir);
  close(fd);
  close(lock);
}

/* The private key as bytes and as hex, in one secret mapping. */
typedef struct {
  uint8_t sk[SK_BYTES];
  char sk_hex[2 * SK_BYTES + 1];
} Keys;

static OqsSig* new_sig(void* lib) {
  OqsSig* sig = ((SigNew*)symbol(lib, "OQS_SIG_new"))("ML-DSA-87");
  if (sig == NULL) die("OQS_SIG_new");
  return sig;
}

static int createwallet(const char* path, const char* provider) {
  void* lib = dlopen(provider, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) die(dlerror());
  no_core_dumps();
  static uint8_t pk[PK_BYTES];
  Keys* keys = secret_memory(sizeof *keys);
  uint8_t* sk = keys->sk;
  char* sk_hex = keys->sk_hex;
  OqsSig* sig = new_sig(lib);
  if (((SigKeypair*)symbol(lib, "OQS_SIG_keypair"))(sig, pk, sk) != 0) die("OQS_SIG_keypair");
  ((SigFree*)symbol(lib, "OQS_SIG_free"))(sig);
  static char pk_hex[2 * PK_BYTES + 1], address[129];
  hex(pk, PK_BYTES, pk_hex);
  hex(sk, SK_BYTES, sk_hex);
  address_of(pk, address);
  char* text = secret_memory(WALLET_TEXT);
  int n = format_wallet(text, address, pk_hex, sk_hex, 1);
  durable_write(path, text, (size_t)n);
  release_secret(text, WALLET_TEXT);
  release_secret(keys, sizeof *keys);
  printf("network=mainnet algorithm=ml-dsa-87 address=%s next_nonce=1 pub_bytes=%d priv_printed=0\nwallet_file=%s\n",
         address, PK_BYTES, path);
  return 0;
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

/* The wallet file read whole into secret memory (returned, with its size in
 * *size) and its address checked against its key. The key's hex is copied
 * out only for a caller that signs (sk_hex not NULL). */
static char* read_wallet(const char* path, size_t* size, char* address, char* pk_hex, char* sk_hex, char* nonce_text) {
  static uint8_t pk[PK_BYTES];
  char expected[129];
  no_core_dumps();
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_size > MAX_TEXT) die("open wallet");
  *size = (size_t)st.st_size + 2;
  char* text = secret_memory(*size);
  text[0] = '\n';
  if (read(fd, text + 1, (size_t)st.st_size) != st.st_size) die("read wallet");
  text[st.st_size + 1] = '\0';
  close(fd);
  field(text, "address", address, 129);
  field(text, "public_key", pk_hex, 2 * PK_BYTES + 1);
  if (sk_hex != NULL) field(text, "private_key", sk_hex, 2 * SK_BYTES + 1);
  field(text, "next_nonce", nonce_text, 32);
  unhex(pk_hex, PK_BYTES, pk);
  address_of(pk, expected);
  if (strcmp(expected, address) != 0) die("address does not match the key");
  return text;
}

static int show(const char* path) {
  static char address[129], pk_hex[2 * PK_BYTES + 1], nonce_text[32];
  size_t size;
  char* text = read_wallet(path, &size, address, pk_hex, NULL, nonce_text);
  release_secret(text, size);
  printf("network=mainnet algorithm=ml-dsa-87 address=%s next_nonce=%s pub_bytes=%d priv_printed=0\n", address,
         nonce_text, PK_BYTES);
  return 0;
}

/* Who holds the node's end of this very connection, asked of the kernel by
 * its exact addresses and ports (one sock_diag query); dies on another user's
 * socket or a connection already gone. A wallet must know whom it reached
 * before it sends a request (and a token) there. A socket still queued for
 * accept() may name no owner yet (uid 0 without an inode): asked again. */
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
  if (strncmp(reply, "error:", 6) == 0) {
    fprintf(stderr, "error: %s\n", reply);
    exit(1);
  }
}

/* The talvorn-tx-v1 hash of the transfer, which the wallet recomputes from the
 * fields it sent before it signs what the node returned. */
static void transfer_hash(const char* address, const char* pk_hex, const char* to, const char* amount, const char* fee,
                          long long nonce, char* out) {
  char nonce_text[32];
  snprintf(nonce_text, sizeof nonce_text, "%lld", nonce);
  const char* parts[] = {"mainnet", address, pk_hex, to, amount, fee, nonce_text};
  struct sha3_256_ctx ctx;
  sha3_256_init(&ctx);
  sha3_256_update(&ctx, sizeof "talvorn-tx-v1", (const uint8_t*)"talvorn-tx-v1"); /* with its NUL */
  for (size_t i = 0; i < sizeof parts / sizeof parts[0]; ++i) {
    if (i > 0) sha3_256_update(&ctx, 1, (const uint8_t*)"\n");
    sha3_256_update(&ctx, strlen(parts[i]), (const uint8_t*)parts[i]);
  }
  uint8_t digest[SHA3_256_DIGEST_SIZE];
  sha3_256_digest(&ctx, sizeof digest, digest);
  hex(digest, sizeof digest, out);
}

/* The payment journal's line for an accepted payment: appended beside the
 * wallet and synced, as the wallet records it. */
static void journal_append(const char* wallet_path, const char* to, const char* amount, const char* fee,
                           long long nonce, const char* sign_hash, const char* reply) {
  static char path[4096], line[1024];
  snprintf(path, sizeof path, "%s.journal", wallet_path);
  time_t now = time(NULL);
  struct tm utc;
  gmtime_r(&now, &utc);
  char when[32];
  strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  int n = snprintf(line, sizeof line, "%s accepted to=%s amount=%s fee=%s nonce=%lld sign_hash=%s reply=%.200s\n", when,
                   to, amount, fee, nonce, sign_hash, reply);
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) die("open journal");
  if (n < 0 || write(fd, line, (size_t)n) != n || fsync(fd) != 0) die("write journal");
  close(fd);
}

static int send_transfer(const char* path, const char* provider, int port, const char* to, const char* amount,
                         const char* fee) {
  static char address[129], pk_hex[2 * PK_BYTES + 1];
  static char nonce_text[32], reply[MAX_REPLY], sign_hash[256];
  static char line[2 * 32768], sig_hex[2 * SIG_BYTES + 1];
  static uint8_t signature[SIG_BYTES];

  Keys* keys = secret_memory(sizeof *keys);
  uint8_t* sk = keys->sk;
  char* sk_hex = keys->sk_hex;
  size_t size;
  char* text = read_wallet(path, &size, address, pk_hex, sk_hex, nonce_text);
  release_secret(text, size);
  long long nonce = atoll(nonce_text);

  snprintf(line, sizeof line, "tx_build %s %s %s %s %s %lld\n", address, pk_hex, to, amount, fee, nonce);
  call(port, line, reply);
  const char* at = strstr(reply, "sign_hash=");
  if (at == NULL) die("sign_hash");
  at += strlen("sign_hash=");
  size_t n = strcspn(at, " ");
  if (n >= sizeof sign_hash) die("sign_hash");
  memcpy(sign_hash, at, n);
  sign_hash[n] = '\0';
  char expected[2 * SHA3_256_DIGEST_SIZE + 1];
  transfer_hash(address, pk_hex, to, amount, fee, nonce, expected);
  if (strcmp(expected, sign_hash) != 0) die("sign_hash does not match the transfer");

  void* lib = dlopen(provider, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) die(dlerror());
  unhex(sk_hex, SK_BYTES, sk);
  OqsSig* sig = new_sig(lib);
  size_t sig_len = sizeof signature; /* liboqs takes it as the buffer's size */
  if (((SigSign*)symbol(lib, "OQS_SIG_sign"))(sig, signature, &sig_len, (const uint8_t*)sign_hash, n, sk) != 0) {
    die("OQS_SIG_sign");
  }
  /* The signature is checked against the public key before it goes out. */
  static uint8_t pk[PK_BYTES];
  unhex(pk_hex, PK_BYTES, pk);
  if (((SigVerify*)symbol(lib, "OQS_SIG_verify"))(sig, (const uint8_t*)sign_hash, n, signature, sig_len, pk) != 0) {
    die("OQS_SIG_verify");
  }
  ((SigFree*)symbol(lib, "OQS_SIG_free"))(sig);
  hex(signature, sig_len, sig_hex);

  snprintf(line, sizeof line, "sendtx_signed_hash %s %s %s %s %s %lld %s\n", address, pk_hex, to, amount, fee, nonce,
           sig_hex);
  call(port, line, reply);
  text = secret_memory(WALLET_TEXT);
  n = (size_t)format_wallet(text, address, pk_hex, sk_hex, nonce + 1);
  durable_write(path, text, n);
  release_secret(text, WALLET_TEXT);
  release_secret(keys, sizeof *keys);
  journal_append(path, to, amount, fee, nonce, sign_hash, reply);
  puts(reply);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "show") == 0) return show(argv[2]);
  if (argc == 4 && strcmp(argv[1], "createwallet") == 0) return createwallet(argv[2], argv[3]);
  if (argc == 8 && strcmp(argv[1], "send") == 0) {
    return send_transfer(argv[2], argv[3], atoi(argv[4]), argv[5], argv[6], argv[7]);
  }
  fprintf(stderr,
          "usage: talvorn_floor show WALLET\n"
          "       talvorn_floor createwallet WALLET PROVIDER\n"
          "       talvorn_floor send WALLET PROVIDER PORT TO AMOUNT FEE\n");
  return 2;
}
