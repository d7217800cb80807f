// Bit-stream objects: a bits ring paired with a ring of 16-byte frame
// descriptors, bound to one of 13 stream slots; and the IAV buffer pool the
// bits rings come from.
#pragma once

#include <stdint.h>

#define IAVOBJ_MAX 9
#define IAV_STREAM_SLOTS 13
#define IAVOBJ_EOS_SIZE 0xffffffu

enum iav_stream_slot_t : uint32_t {
  IAV_SLOT_VENC = 0,
  IAV_SLOT_AENC = 1,
  IAV_SLOT_JENC = 2,
  IAV_SLOT_VDEC = 3,
  IAV_SLOT_ADEC = 4,
  IAV_SLOT_JDEC = 5,
  IAV_SLOT_AAA = 6,
  IAV_SLOT_IMG2 = 7,
  IAV_SLOT_SPARE = 8,
  IAV_SLOT_VDEC2 = 9,
  IAV_SLOT_RAW = 10,
  IAV_SLOT_EXT1 = 11,
  IAV_SLOT_EXT2 = 12
};

typedef struct bits_info {
  uint32_t info0;  // -1: end of stream
  uint32_t info1;
  uint32_t addr;       // bits start
  uint32_t size_type;  // size << 8 | type
} bits_info_t;
static_assert(sizeof(bits_info_t) == 16, "a frame descriptor is 16 bytes");

typedef struct iavobj {
  uint32_t id;
  uint32_t bits_len, bits_base, bits_limit, bits_wp, bits_rp, bits_buf, bits_raw;
  uint32_t desc_len, desc_base, desc_limit, desc_wp, desc_rp, desc_buf, desc_raw;
  uint32_t total_desc_count;
  int32_t avail_desc_count;
} iavobj_t;
static_assert(sizeof(iavobj_t) == 68, "iavobj_t is 17 words");

typedef struct iav_sync {
  int16_t frame_mbx;
  uint16_t pad0;
  uint32_t frames;
  int16_t runout_mbx;
  uint16_t pad1;
  uint32_t runout_type;  // 1 bits bytes, 2 descriptors
  uint32_t runout_param;
} iav_sync_t;
static_assert(sizeof(iav_sync_t) == 20, "iav_sync_t is five words");

// Notification records.
enum {
  IAV_SYNC_VENC = 0,
  IAV_SYNC_AENC,
  IAV_SYNC_JENC,
  IAV_SYNC_VDEC,
  IAV_SYNC_ADEC,
  IAV_SYNC_JDEC,
  IAV_SYNCS
};
#define TYPE_BITS_BUF_SIZE 1u
#define TYPE_DESC_BUF_NUM 2u

typedef struct iav_stream_tbl {
  int16_t pool_id;
  uint16_t pad;
  uint32_t slot[IAV_STREAM_SLOTS];
  uint32_t ext_use_count;
  uint32_t audio_enc_step, audio_dec_step;
} iav_stream_tbl_t;

typedef struct iavobj_bits_info {
  uint32_t bits_len, bits_base, bits_limit, desc_len, desc_base, desc_limit;
} iavobj_bits_info_t;

extern iav_stream_tbl_t iav_stream_tbl;
extern iavobj_t iavobj_tbl[IAVOBJ_MAX];
extern iav_sync_t iav_sync[IAV_SYNCS];

uint32_t iavobj_create(uint32_t bits_len, uint32_t desc_len);
int iavobj_delete(uint32_t id);
int iavobj_get_bits_info(uint32_t id, iavobj_bits_info_t *out);
uint32_t iavobj_get_bits_base(uint32_t id);
uint32_t iavobj_get_bits_limit(uint32_t id);
uint32_t iavobj_get_desc_base(uint32_t id);
uint32_t iavobj_get_desc_limit(uint32_t id);
int32_t iavobj_get_bits_len(uint32_t id);
int32_t iavobj_get_desc_len(uint32_t id);
uint32_t iavobj_get_bits_rp(uint32_t id);
uint32_t iavobj_get_bits_wp(uint32_t id);
uint32_t iavobj_get_checker_addr(uint32_t id, uint32_t offset);
uint32_t iavobj_get_next_checker_addr(uint32_t id, uint32_t addr);
bits_info_t *iavobj_peek_next_frame(uint32_t id, uint32_t n);
int iavobj_remove_next_frame(uint32_t id);
int32_t iavobj_get_unsaved_size(uint32_t id);
int32_t iavobj_get_undecoded_size(uint32_t id);
int32_t iavobj_get_avail_desc(uint32_t id);
uint32_t iavobj_get_desc_wp(uint32_t id);
int iavobj_update_desc_wp(uint32_t id);
uint32_t iavobj_get_desc_rp(uint32_t id);
int iavobj_update_desc_rp(uint32_t id);
uint32_t iavobj_get_desc_bits(uint32_t id);
int32_t iavobj_query_bits_space(uint32_t id);
int iavobj_update_bits_wp(uint32_t id, uint32_t size);
int iavobj_copy_desc(uint32_t id, uint32_t size);
int iavobj_copy_bits(uint32_t id, uint32_t start, uint32_t pic_num);
int iavobj_dsp_update_bits_rp(uint32_t id, uint32_t size);
void iavobj_dsp_update_desc(uint32_t id, const bits_info_t *info);
void iavobj_check_overlap(uint32_t id);
int iavobj_flush(uint32_t id);
int iavobj_set_frame_thres(int32_t mbx, uint32_t id, uint32_t frames);
int iavobj_clear_frame_thres(uint32_t id);
int iavobj_set_mem_runout(int32_t mbx, uint32_t id, uint32_t type, uint32_t param);
int iavobj_clear_mem_runout(uint32_t id);
int iavobj_set_ext_use_mode(uint32_t id);
int iav_set_stream_obj(uint32_t slot, uint32_t id);
int iav_set_mode_bits_obj(uint32_t mode, uint32_t step);
int iavobj_dump(uint32_t which);
// The id bound to a slot (0 = none); whether an id is bound to a slot.
uint32_t iav_slot_obj(uint32_t slot);
// The notification record serving an id (null when none), looked up in the
// order video encode, JPEG encode, audio encode, video decode, JPEG decode,
// audio decode.
iav_sync_t *iavobj_sync_of(uint32_t id);
iav_sync_t *iav_sync_rec(int which);
void iavobj_forget(void);

// The DSP buffer pool. iav_buf_alloc gives a block, or with raw_out a
// 32-byte aligned pointer into a block (raw_out: the block, which
// iav_buf_free takes); 0, or -1 when the pool cannot give it.
int iav_buf_pool_init(uint32_t size);
int iav_buf_alloc(void **out, void **raw_out, uint32_t size);
int iav_buf_free(void *raw);
uint32_t iav_buf_get_free_size(void);
