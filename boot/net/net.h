// The boot loader's network: the Ethernet MAC driver and a minimal IPv4
// stack (ARP, ICMP echo, UDP) for ping and the TFTP network boot. Without
// the Ethernet strap every operation returns NET_NO_ETH.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NET_NO_ETH (-999)

// Reads the address settings from the parameter block, resets the MAC and
// sets up its rings; nothing without the strap. 0, -1 or NET_NO_ETH.
int net_init(void);
// Polls the PHY's auto-negotiation-complete bit, in 100 ms steps: 0, -1.
int net_wait_link(uint32_t timeout_ms);
// One ICMP echo to ip: 0, -1 no ARP answer, -2 no echo reply.
int net_ping(const uint8_t ip[4], uint32_t timeout_ms);
// Local UDP port (port, or the next of a counter from 1024) and the
// server's MAC by ARP: 0 or -1.
int tftp_open(const uint8_t server_ip[4], uint16_t port);
int udp_send(uint16_t dest_port, const uint8_t *data, uint32_t len);
int udp_recv(uint16_t *src_port, uint8_t *buf, uint32_t len, uint32_t timeout_ms);
void tftp_close(void);
// Stops the MAC before a jump into a loaded image.
void net_shutdown_hook(void);
// The network boot: dsp, RAM disk and pri by TFTP, then the hand-over.
int net_boot(const char *cmdline);

// Processes the frames the MAC has received (the receive interrupt's
// handler; the waits call it too).
void net_rx(void);
// Input of one received frame (Ethernet header on), as the receive path
// hands it on.
void net_input(const uint8_t *frame, uint32_t len);

// One TFTP file from the open connection into [dst, dst + room): the bytes
// received, -1 on a time-out or a server error, -2 when the file passes
// room. The console shows the Part's dots and messages.
int tftp_get(const char *file, uint8_t *dst, uint32_t room);

#ifdef __cplusplus
}
#endif
