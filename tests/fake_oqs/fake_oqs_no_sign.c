/* A library that has three of the four entry points the wallet binds. */
#include <stddef.h>
#include <stdint.h>

typedef struct OQS_SIG OQS_SIG;

OQS_SIG* OQS_SIG_new(const char* name) {
  (void)name;
  return NULL;
}
void OQS_SIG_free(OQS_SIG* sig) { (void)sig; }
int OQS_SIG_keypair(const OQS_SIG* sig, uint8_t* pk, uint8_t* sk) {
  (void)sig, (void)pk, (void)sk;
  return -1;
}
