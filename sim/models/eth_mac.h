// Model of the Ethernet MAC and PHY (chip/eth.h). Frames go to and come from
// a back end (a TAP device, an in-process network); every frame either way
// can be captured to a pcap file. The caller drives it with virtual time:
// register accesses and polls carry the time now.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct eth_backend {
  void *ctx;
  // Sends one frame (no frame check sequence); 0 or -1.
  int (*send)(void *ctx, const uint8_t *frame, uint32_t len);
  // Takes one waiting frame into buf: its length, 0 when none waits.
  int (*recv)(void *ctx, uint8_t *buf, uint32_t room);
} eth_backend_t;

// Power-on state at time now_ns (the PHY's link comes 1 s later).
void eth_mac_model_reset(uint64_t now_ns);
// The back end (null: frames sent are dropped, none arrive).
void eth_mac_model_set_backend(const eth_backend_t *b);
// Captures every frame to a new pcap file at path. 0 or -1.
int eth_mac_model_pcap(const char *path);
void eth_mac_model_pcap_close(void);

uint32_t eth_mac_model_read(uint32_t off, uint64_t now_ns);
void eth_mac_model_write(uint32_t off, uint32_t v, uint64_t now_ns);
// Moves waiting frames into free receive descriptors.
void eth_mac_model_poll(uint64_t now_ns);
// Non-zero while an enabled status bit is set (the interrupt line).
int eth_mac_model_irq(void);

#ifdef __cplusplus
}
#endif
