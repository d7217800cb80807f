// The peripheral task: runs the clients of interrupt-side drivers (the UART
// receive callbacks) in task context. Handlers post an event of a few words
// into the task's data queue; the task calls the client with its data.
#pragma once

#include <stdint.h>

#include "comsvc/uart/uart.h"
#include "platform/kernel/itron.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PERI_TASK_PRI 16
#define PERI_TASK_STACK_SIZE 0x400
#define PERI_TASK_QUEUE_WORDS 128

// Event types, the first word of an event in the queue.
#define PERI_EVENT_UART 1u  // client, received byte
#define PERI_EVENT_ADC 2u   // client, mask, values of channels 3, 2, 1, 0
#define PERI_EVENT_IR 3u    // client, code

typedef void (*peri_adc_client_t)(uint32_t mask, uint32_t v0, uint32_t v1, uint32_t v2, uint32_t v3);
typedef void (*peri_ir_client_t)(uint32_t code);

// The task's record: cleared at creation.
typedef struct peri_task_state {
  uint8_t stack[PERI_TASK_STACK_SIZE];
  VP_INT queue[PERI_TASK_QUEUE_WORDS];
  int16_t tsk_id;
  int16_t dtq_id;
} peri_task_state_t;

// Creates the data queue and the task "peri_task" and returns once the task
// runs (the caller sleeps until it is woken by it). 0, or -1 when the queue
// or the task cannot be created (printed).
int peri_task_init(void);

// From the UART receive interrupt: queues (PERI_EVENT_UART, client, byte)
// whole, or prints "peri_task_dispatch_uart() queue overflow!" and drops it.
// 0, or -1 when the event was dropped.
int peri_task_dispatch_uart(uart_rx_callback_t client, uint8_t byte);

// From the ADC sampler: the client gets (mask, values of channels 0..3).
// 0, or -1 with "peri_task_dispatch_adc() queue overflow!".
int peri_task_dispatch_adc(peri_adc_client_t client, uint32_t mask, const uint32_t values[4]);
// From the IR receiver's handler: the client gets the code. 0, or -1 with
// "peri_task_dispatch_ir() queue overflow!".
int peri_task_dispatch_ir(peri_ir_client_t client, uint32_t code);

// The record, for tests and the shell.
const peri_task_state_t *peri_task_state(void);

#ifdef __cplusplus
}
#endif
