// What the audio tasks use of the DSP interface's bit-stream objects and
// encoder clock. The routines live in audio/avsync, which sits above the DSP
// interface; the tasks reach them through this header.
#pragma once

#include <stdint.h>

// Encode side (AENC): 0 with the write descriptor held and its data address
// in the context, or -1 with "AENC PCM FULL, Get Desriptor from IAV Failed.....".
int aenc_get_out_desc(void);
// Word 0 = frame number (time stamp word), word 3 size << 8; advance.
void aenc_commit_out_desc(uint32_t stamp, uint32_t size);
// The end descriptor: word 0 = -1, size field all ones. 0.
int aenc_put_end_desc(void);

// External codec side: the same over the EXTAUD object.
int extaud_get_out_desc(void);
void extaud_commit_out_desc(uint32_t stamp, uint32_t size);
int extaud_put_end_desc(void);
// Bytes behind one descriptor's data address of the object (its step).
uint32_t audio_bs_desc_room(void);

// The encoder's current time stamp (90 kHz).
uint32_t audio_enc_pts(void);

// Decode side (ADEC): the descriptor fetch in step with the video start
// point (skip and repeat requests served), the release of the taken
// descriptor and the codec-error notice to the decode task's client.
struct adec_desc_info;
int adec_get_desc_sync(uint32_t obj, struct adec_desc_info *info);
int adec_release_desc(uint32_t obj);
void adec_clear_info(struct adec_desc_info *info);
void adec_notify_codec_error(void);
// The time stamp of the descriptor handed out last, and of the last copied.
extern uint32_t adec_dec_cur_pts, adec_dec_last_pts;
