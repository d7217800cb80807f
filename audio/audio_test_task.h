// The audio test task and its queue.
#pragma once

#include <stdint.h>

#include "audio/audio_msg.h"

int audio_test_task_create(void);
int audio_test_task_delete(void);
// Returns once the test task is outside its locked section.
void audio_test_sync(void);
int audio_test_send(uint16_t code, uint32_t param1, uint32_t param2);
int audio_test_receive(audio_msg_t **out);
int audio_test_hook(int x);
