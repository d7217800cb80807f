// Audio clock objects: six cyclic handlers with a small record each, that
// send a tick to one audio task and, separately, watch one audio DMA ring
// and turn its progress into DMA messages. The tasks switch the duties on
// and off with the one-line setters.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct audio_clk_obj audio_clk_obj_t;
typedef void (*audio_clk_fn_t)(audio_clk_obj_t *obj);

struct audio_clk_obj {
  int16_t pool;     // pool the record came from
  int16_t cyc_id;   // kernel cyclic handler id
  uint32_t period;  // kernel ticks (ms)
  void (*callback)(intptr_t exinf);
  audio_clk_fn_t stop;
  audio_clk_fn_t start;
  uint32_t tick_on;
  uint32_t last_count;  // DMA completion count seen at the last run
  uint32_t watch_on;
};

#define AUDIO_CLK_OBJS 6

// Message codes the objects send.
#define AUDIO_CLK_TICK 0x6000u
#define AUDIO_CLK_EXTAUD_TICK 0x6700u
#define AUDIO_CLK_AOUT_DMA 0x5400u  // per completed descriptor, param1 = index
#define AUDIO_CLK_AOUT_DMA_STOP 0x5401u
#define AUDIO_CLK_AOUT_BEEP_END 0x5402u
#define AUDIO_CLK_AIN_DMA 0x5300u
#define AUDIO_CLK_AIN_DMA_STOP 0x5301u
#define AUDIO_CLK_EXTAUD_DMA 0x5700u
#define AUDIO_CLK_EXTAUD_DMA_STOP 0x5701u

// Where object obj's messages go (the tasks' interrupt-context senders:
// objects 0 and 4 to AOUT and ADEC, 1 to AIN and AENC, 2 AIN, 3 AOUT,
// 5 EXTAUD). Called in interrupt context; must not wait.
typedef void (*audio_clk_send_t)(int obj, uint32_t code, uint32_t param1);
void audio_clk_set_sender(audio_clk_send_t fn);

int create_audio_clk_obj(int pool, uint32_t period, void (*callback)(intptr_t), audio_clk_obj_t **out);
int delete_audio_clk_obj(audio_clk_obj_t *obj);
// Creates the six objects (0, 1, 2, 3, 5, 4), their duties off.
int audio_clk_init(void);
audio_clk_obj_t *audio_clk_obj(int n);

void adec_clk_on(void);
void adec_clk_off(void);
void aout_dma_watch_on(void);
void aout_dma_watch_off(void);
void aenc_clk_on(void);
void aenc_clk_off(void);
void ain_dma_watch_on(void);
void ain_dma_watch_off(void);
void ain_clk_on(void);
void ain_clk_off(void);
void ain_clk_watch_on(void);
void ain_clk_watch_off(void);
void aout_clk_on(void);
void aout_clk_off(void);
void aout_clk_watch_on(void);
void aout_clk_watch_off(void);
void beep_end_watch_on(void);
void beep_end_watch_off(void);
void extaud_clk_on(void);
void extaud_clk_off(void);
void extaud_dma_watch_on(void);
void extaud_dma_watch_off(void);

#ifdef __cplusplus
}
#endif
