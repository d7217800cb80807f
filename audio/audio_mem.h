// Start-up of the audio memory.
#pragma once

int audio_heaps_create(void);
void audio_mem_forget(void);
