// Host port: 32-bit words exchanged with an external host over the serial
// data ports of the second audio port's block (chip/aud_port.h). A ring of
// DMA descriptors on channel 3 moves words from the receive port into
// slots; "hport_rx_task" cuts the word stream into messages (two sync
// words, a two-word header, the payload) and hands them to a consumer
// through a data queue. The transmit side sends a 40-byte header, and a
// buffer in chunks behind it, to the transmit port on channel 4. Nothing
// in the firmware starts the port; a product or a test does.
#pragma once

#include <stdint.h>

#include "peripheral/dma.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HPORT_RX_DMA_CH 3
#define HPORT_TX_DMA_CH 4
#define HPORT_RX_TASK_PRI 40
#define HPORT_RX_STACK 1024
#define HPORT_RX_SLOT_DONE 0x1u           // slot flag: a receive slot completed
#define HPORT_RX_STOP_REQ 0x80000000u     // slot flag: a stop was requested
#define HPORT_MSG_READY 0x1u              // message flag: a message was queued
#define HPORT_SHORT_WORDS 16u             // payload of a message without header bit 31
#define HPORT_HDR_LONG 0x80000000u        // header bit 31: a long message
#define HPORT_HDR_COUNT_MASK 0x7fffffffu  // a long message's count: half of it is words
#define HPORT_HDR_BYTES 40u               // the transmit header: ten words
#define HPORT_HDR_WORDS 10u               //
#define HPORT_HDR_CALLER_WORDS 8u         // words 2-9 of the header
#define HPORT_HDR_DATA 0x80000000u        // header word 1 bit 31: a buffer follows
#define HPORT_RX_DESC_CTRL 0x00b20007u    // receive slot descriptors
#define HPORT_RING_RX_CTRL 0x00b10007u    // hport_build_ring, receive form
#define HPORT_RING_TX_CTRL 0x00710007u    // hport_build_ring, transmit form
#define HPORT_TX_DESC_CTRL 0x00720003u    // transmit header and chunks
#define HPORT_STATUS_DONE 0x08400000u     // a completed descriptor's status, with its length
#define HPORT_TX_BUSY 0x1u                // transmit status (register 0x28): busy

// The receive side's geometry and sync words (the port's initialisation
// parameters).
typedef struct hport_rx_cfg {
  uint32_t slot_count;  // receive slots: a power of 2
  uint32_t slot_bytes;  // bytes per slot: a multiple of 4
  uint16_t sync1;       // the two words that start a message
  uint16_t sync2;
  uint32_t queue_len;  // message buffers each of the two queues holds
  uint32_t msg_bytes;  // size of the consumer's message buffers
} hport_rx_cfg_t;

// Prints "Initialize Host Port Rx Module"; creates the transmit semaphore,
// the slot and message flags and "hport_rx_task". 0, or -1.
int hport_rx_init(void);
// Takes the receive memory from the non-cached pool (slots, descriptors,
// status words, the two queue areas). 0, or -1 with the area's message.
int hport_alloc_rx(const hport_rx_cfg_t *cfg);
// hport_alloc_rx, then the receive ring, the two queues and the DMA
// callback; starts the ring on channel 3. 0, or -1 ("Host Port RX Memory
// initialization Error").
int hport_rx_mem_init(const hport_rx_cfg_t *cfg);
// Gives the receive memory back (after hport_rx_stop). 0, or -1 while the
// ring runs.
int hport_free_rx(void);
// Sets the stop bit in the receive descriptors and waits for the ring to
// stop (100 ms at most: "Wait Host Port DMA RX Descriptor Stop TimeOut
// !!!", -1); releases the receive task's wait.
int hport_rx_stop(void);
// A free message buffer (msg_bytes) for the parser, without waiting: 0, or
// -1 when the input queue is full.
int hport_give_buffer(void *buffer);
// The next parsed message buffer: 0, or -1 when none is queued; the wait
// form waits for the message flag first.
int hport_poll_message(void **buffer);
int hport_wait_message(void **buffer);
// Messages the parser has queued since the start.
uint32_t hport_rx_messages(void);

// Rings of either direction in memory of their own: count descriptors and
// status words (get_align_buf), slot i at base + i x slot_size; direction
// 1 reads the receive port (control 0xb10007), 0 writes the transmit port
// (0x710007). 0, or -1 ("get_align_buf failed").
int hport_build_ring(int direction, uint32_t base, uint32_t slot_size, uint32_t count);
// Starts the ring of a direction: channel 4 (0) or 3 (1). 0, or -1.
int hport_start_ring(int direction);
// Clears (run non-zero) or sets the stop bit of the first count transmit
// descriptors.
void hport_set_stop(int run, uint32_t count);
// Compares the receive ring's current status word with its descriptor's
// length | 0x8400000: a match clears it, a mismatch prints "status = 0x%X
// reg = 0x%X"; the index advances modulo the count. 0 on a match, else -1.
int hport_check_status(void);

// Prints "Initialize Host Port Tx Module".
int hport_tx_init(void);
// Stores the chunk size and the most chunks of a transfer, takes the
// transmit memory and sets header word 0. 0, or -1.
int hport_tx_setup(uint32_t chunk_size, uint32_t max_chunks, uint32_t header_word0);
int hport_tx_mem_init(void);
void hport_tx_mem_free(void);
void hport_dma_enable(void);
// The header alone, words 2-9 from the caller, word 1 without bit 31.
int hport_tx_header(const uint32_t words[HPORT_HDR_CALLER_WORDS]);
// The header (word 1 = size | bit 31) followed by size bytes of the buffer
// in chunks; -1 when they need more chunks than set up.
int hport_tx_data(const void *buffer, uint32_t size);
// Wait for the previous transfer, read the transmit status, start the
// port; the send form prints "Host Port Tx is busy...." when it reports
// busy.
int hport_tx_wait(void);
int hport_tx_send(void);
// Register 0x24 bit 2, set or cleared once.
void hport_port_on(void);
void hport_port_off(void);

#ifdef __cplusplus
}
#endif
