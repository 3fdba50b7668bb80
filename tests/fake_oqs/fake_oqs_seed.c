/* A stand-in for liboqs with its random generator switches, whose key
 * generation draws from that generator as FAKE_OQS_DRAWS says: "seed"
 * (default: one 32-byte draw, as ML-DSA-87 does), "twice" (two 32-byte
 * draws), "short" (one 16-byte draw), "none" (no draw), or "bad_switch"
 * (one 32-byte draw, but switching back to "system" fails). The public key
 * repeats the bytes drawn, so a test sees what the library was given. It
 * records whether a custom generator was installed at each signature. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

typedef struct OQS_SIG {
  int magic;
} OQS_SIG;

typedef void (*random_fn)(uint8_t*, size_t);

static random_fn custom_random;
static int signed_with_custom;

static int draws_are(const char* mode) {
  const char* value = getenv("FAKE_OQS_DRAWS");
  return strcmp(value ? value : "seed", mode) == 0;
}

static void draw(uint8_t* out, size_t n) {
  if (custom_random != NULL) {
    custom_random(out, n);
  } else {
    memset(out, 0x11, n);
  }
}

OQS_SIG* OQS_SIG_new(const char* name) {
  if (strcmp(name, "ML-DSA-87") != 0) return NULL;
  OQS_SIG* sig = malloc(sizeof *sig);
  sig->magic = 87;
  return sig;
}

void OQS_SIG_free(OQS_SIG* sig) { free(sig); }

int OQS_SIG_keypair(const OQS_SIG* sig, uint8_t* pk, uint8_t* sk) {
  if (sig == NULL || sig->magic != 87) return -1;
  uint8_t seed[32] = {0};
  if (draws_are("twice")) {
    draw(seed, 32);
    draw(seed, 32);
  } else if (draws_are("short")) {
    draw(seed, 16);
  } else if (!draws_are("none")) {
    draw(seed, 32);
  }
  for (int i = 0; i < 2592; ++i) pk[i] = seed[i % 32];
  for (int i = 0; i < 4896; ++i) sk[i] = (uint8_t)(seed[i % 32] ^ 0x5a);
  return 0;
}

int OQS_SIG_sign(const OQS_SIG* sig, uint8_t* out, size_t* out_len, const uint8_t* msg, size_t msg_len,
                 const uint8_t* sk) {
  (void)msg, (void)msg_len, (void)sk;
  if (sig == NULL || *out_len != 4627) return -1;
  if (custom_random != NULL) signed_with_custom = 1;
  memset(out, 0x5c, 4627);
  return 0;
}

void OQS_randombytes_custom_algorithm(random_fn fn) { custom_random = fn; }

int OQS_randombytes_switch_algorithm(const char* name) {
  if (draws_are("bad_switch") || strcasecmp(name, "system") != 0) return -1;
  custom_random = NULL;
  return 0;
}

int fake_oqs_custom_random_installed(void) { return custom_random != NULL; }
int fake_oqs_signed_with_custom_random(void) { return signed_with_custom; }
