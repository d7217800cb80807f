// MQUEUE: queues of fixed three-word messages between tasks and from
// interrupt handlers to tasks. A queue is a ring in the "HEAP" pool plus one
// kernel event flag that carries the "space" and "message" wake-ups.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MQUEUE_MAX 16  // queues; ids 1..16

// Results besides 0. A wait that the kernel itself ends (rel_wai, a call
// from a context that cannot wait) gives the kernel's error code.
#define MQUEUE_E_FULL (-1)  // no-wait send on a full queue / poll receive on an empty one
#define MQUEUE_E_ID (-2)    // the id names no queue in use
#define MQUEUE_E_DLT (-3)   // the queue was deleted while the caller waited in it

// Event flag bits of a queue.
#define MQUEUE_FLG_SPACE 0x1u  // space became free
#define MQUEUE_FLG_MSG 0x2u    // a message arrived

// One message: by convention a code and two parameters.
typedef struct mqueue_msg {
  uint32_t code;
  uint32_t param;
  uint32_t target;
} mqueue_msg_t;
static_assert(sizeof(mqueue_msg_t) == 12, "a message is three words");

typedef struct mqueue {
  int16_t id;  // 0: free slot
  uint16_t flgid;
  uint32_t capacity;   // messages
  uint32_t count;      // messages queued
  uint8_t *start;      // ring
  uint8_t *end;        // start + 12 * capacity
  uint8_t *rd;         // oldest message
  uint8_t *wr;         // behind the newest message
  uint32_t nsnd_wait;  // senders waiting for space
  uint32_t nrcv_wait;  // receivers waiting for a message
} mqueue_t;

// Clears the table (system start).
void mqueue_init(void);

// Id 1..16, or 0 when no slot, flag or ring memory is left (or capacity < 1).
int cre_mqueue(int capacity);
// 0, or MQUEUE_E_ID. Tasks waiting in the queue fail with MQUEUE_E_DLT.
int del_mqueue(int id);

// Task context. snd waits for space; psnd gives MQUEUE_E_FULL on a full
// queue; fsnd replaces the newest message of a full queue.
int snd_mqueue(int id, uint32_t w0, uint32_t w1, uint32_t w2);
int psnd_mqueue(int id, uint32_t w0, uint32_t w1, uint32_t w2);
int fsnd_mqueue(int id, uint32_t w0, uint32_t w1, uint32_t w2);

// Interrupt context. isnd on a full queue prints that it would wait and
// drops the message (MQUEUE_E_FULL); ipsnd drops it silently; ifsnd
// replaces the newest message.
int isnd_mqueue(int id, uint32_t w0, uint32_t w1, uint32_t w2);
int ipsnd_mqueue(int id, uint32_t w0, uint32_t w1, uint32_t w2);
int ifsnd_mqueue(int id, uint32_t w0, uint32_t w1, uint32_t w2);

// Task context. rcv waits for a message; prcv gives MQUEUE_E_FULL on an
// empty queue. The out-words are written only on success.
int rcv_mqueue(int id, uint32_t *w0, uint32_t *w1, uint32_t *w2);
int prcv_mqueue(int id, uint32_t *w0, uint32_t *w1, uint32_t *w2);

#ifdef __cplusplus
}
#endif
