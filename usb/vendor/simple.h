// The simple class: vendor control requests answered from a 256-byte
// buffer, and a bulk protocol that stores a block of up to 16384 bytes
// from the host and gives it back.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIMPLE_SIG 0x67023a45u
#define SIMPLE_CHECK 0x98fdc5bau  // the complement of the signature
#define SIMPLE_READ 0xabcu        // camcorder to host
#define SIMPLE_WRITE 0x123u       // host to camcorder
#define SIMPLE_MAX 16384u

typedef struct simple_cmd {
  uint32_t signature;
  uint32_t code;
  uint32_t length;
  uint32_t check;
} simple_cmd_t;
static_assert(sizeof(simple_cmd_t) == 16, "simple_cmd_t is 16 bytes");

int simple_class_init(void);
int simple_class_start(void);
int simple_class_terminate(void);
void simple_vendor_request(uintptr_t setup);

#ifdef __cplusplus
}
#endif
