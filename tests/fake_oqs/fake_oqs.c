/* A stand-in for liboqs whose behaviour a test picks through the environment
 * variable FAKE_OQS_MODE: "ok" (default), "null_new", "keypair_fail",
 * "sign_status", "sign_zero", "sign_long", "verify_fail". It counts signature objects and
 * remembers the last message and secret key it was given, so tests can see
 * what the wallet passed in and that every object was freed. Built a second
 * time with FAKE_OQS_NO_VERIFY, as fake_oqs_no_verify: the four entry points
 * the wallet needs and no OQS_SIG_verify. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct OQS_SIG {
  int magic;
} OQS_SIG;

static long live_objects;
static long created_objects;
static unsigned char last_message[65536];
static size_t last_message_len;
static unsigned char last_secret[4896];

/* Leaves a file named by FAKE_OQS_LOADED_MARKER when the library is loaded,
 * so a test can tell whether a process searched for liboqs at all. */
__attribute__((constructor)) static void mark_loaded(void) {
  const char* marker = getenv("FAKE_OQS_LOADED_MARKER");
  if (marker == NULL) return;
  FILE* f = fopen(marker, "w");
  if (f != NULL) fclose(f);
}

static int mode_is(const char* mode) {
  const char* value = getenv("FAKE_OQS_MODE");
  return strcmp(value ? value : "ok", mode) == 0;
}

OQS_SIG* OQS_SIG_new(const char* name) {
  if (mode_is("null_new") || strcmp(name, "ML-DSA-87") != 0) return NULL;
  OQS_SIG* sig = malloc(sizeof *sig);
  sig->magic = 87;
  ++live_objects;
  ++created_objects;
  return sig;
}

void OQS_SIG_free(OQS_SIG* sig) {
  if (sig == NULL) return;
  --live_objects;
  free(sig);
}

int OQS_SIG_keypair(const OQS_SIG* sig, uint8_t* pk, uint8_t* sk) {
  if (sig == NULL || sig->magic != 87 || mode_is("keypair_fail")) return -1;
  for (int i = 0; i < 2592; ++i) pk[i] = (uint8_t)i;
  for (int i = 0; i < 4896; ++i) sk[i] = (uint8_t)(0xA0 + i % 16);
  return 0;
}

int OQS_SIG_sign(const OQS_SIG* sig, uint8_t* out, size_t* out_len, const uint8_t* msg, size_t msg_len,
                 const uint8_t* sk) {
  if (sig == NULL || sig->magic != 87 || *out_len != 4627) return -1;
  last_message_len = msg_len < sizeof last_message ? msg_len : sizeof last_message;
  memcpy(last_message, msg, last_message_len);
  memcpy(last_secret, sk, sizeof last_secret);
  if (mode_is("sign_status")) return -1;
  memset(out, 0x5c, 4627);
  *out_len = mode_is("sign_zero") ? 0 : mode_is("sign_long") ? 4628 : 4627;
  return 0;
}

#ifndef FAKE_OQS_NO_VERIFY
/* Accepts the signatures it makes (4627 bytes of 0x5c), unless the mode is
 * "verify_fail": a library whose signatures do not verify. */
int OQS_SIG_verify(const OQS_SIG* sig, const uint8_t* msg, size_t msg_len, const uint8_t* s, size_t s_len,
                   const uint8_t* pk) {
  (void)msg, (void)msg_len, (void)pk;
  if (sig == NULL || sig->magic != 87 || s_len != 4627 || mode_is("verify_fail")) return -1;
  for (size_t i = 0; i < s_len; ++i) {
    if (s[i] != 0x5c) return -1;
  }
  return 0;
}
#endif

long fake_oqs_live_objects(void) { return live_objects; }
long fake_oqs_created_objects(void) { return created_objects; }
size_t fake_oqs_last_message(const unsigned char** data) {
  *data = last_message;
  return last_message_len;
}
const unsigned char* fake_oqs_last_secret(void) { return last_secret; }
