// The ISO base-media muxer core shared by the MSMP4, MOV, MP4 and 3GP
// muxers: its descriptor and format-wide parameters, the instance context,
// the index buffer and index file layout, the box writers, the variants'
// header and movie-box writers, close and recovery.
#pragma once

#include <stdint.h>

#include "mw/fmt/fmt_context.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/mw_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

enum isomux_kind { ISOMUX_MSMP4 = 1, ISOMUX_MOV = 2, ISOMUX_MP4 = 3, ISOMUX_3GP = 4 };

#define ISOMUX_MAX_INST 2
#define ISOMUX_UDTA_ITEMS 5
#define ISOMUX_INST_SIZE 528u
#define ISOMUX_TAGS 23
#define ISOMUX_PS_MAX 64u

// Index buffer pages (36 KB).
#define ISOMUX_INDEX_BUF_SIZE 0x9000u
#define ISOMUX_PAGE_ENTRIES 1024u
#define ISOMUX_PG_AUDIO_SIZE 0x0000u
#define ISOMUX_PG_AUDIO_OFF 0x1000u
#define ISOMUX_PG_VIDEO_SIZE 0x2000u
#define ISOMUX_PG_VIDEO_OFF 0x3000u
#define ISOMUX_PG_SYNC 0x4000u
#define ISOMUX_PG_CTTS 0x5000u
#define ISOMUX_PG_EXTRA 0x7000u  // + n x 0x1000: sizes, + 0x800: offsets
#define ISOMUX_EXTRA_ENTRIES 512u

// Index file: the saved context, the saved instance, then the regions.
#define ISOMUX_IDX_CTX 0x000u
#define ISOMUX_IDX_CTX_SLOT 0x600u
#define ISOMUX_IDX_INST 0x600u
#define ISOMUX_IDX_INST_SLOT 0x400u
#define ISOMUX_IDX_REGIONS 0x1000u
#define ISOMUX_IDX_MAX_SIZE 0x3000000u  // the largest index file an implementation grants

// A composition-offset entry is its count word and its offset. The count
// is always 1; the word's top byte carries the sample's dependency byte,
// from which the close writes the dependency box (the count box gets the
// word without it).
static inline uint32_t isomux_ctts_count(uint32_t count, uint32_t dep) { return count | dep << 24; }
#define ISOMUX_CTTS_COUNT_MASK 0x00ffffffu

// Regions of the index file, in the order of the starts and positions.
enum { ISO_R_AUDIO_SIZE = 0, ISO_R_AUDIO_OFF, ISO_R_VIDEO_SIZE, ISO_R_VIDEO_OFF, ISO_R_SYNC, ISO_R_CTTS };

// Video box table indices.
enum {
  ISO_TAG_TKHD = 0,
  ISO_TAG_EDTS,
  ISO_TAG_TAPT,
  ISO_TAG_MDIA,
  ISO_TAG_MDHD,
  ISO_TAG_HDLR,
  ISO_TAG_MINF,
  ISO_TAG_VMHD,
  ISO_TAG_DHLR,
  ISO_TAG_DINF,
  ISO_TAG_STBL,
  ISO_TAG_STSD,
  ISO_TAG_PASP,
  ISO_TAG_CLAP,
  ISO_TAG_AVCC,
  ISO_TAG_BTRT,
  ISO_TAG_STTS,
  ISO_TAG_CTTS,
  ISO_TAG_STSC,
  ISO_TAG_STSZ,
  ISO_TAG_STCO,
  ISO_TAG_STSS,
  ISO_TAG_SDTP
};

typedef struct isomux_tag {
  uint8_t enabled;
  uint8_t flags;   // bit 0: mandatory
  uint8_t parent;  // 0xff: directly in the video trak
  uint8_t container;
  uint32_t base_size;
  uint32_t size;  // set by the movie-box size computation
} isomux_tag_t;
static_assert(sizeof(isomux_tag_t) == 12, "a video box table entry is twelve bytes");

extern isomux_tag_t isomux_mov_tags[ISOMUX_TAGS];
extern isomux_tag_t isomux_mp4_tags[ISOMUX_TAGS];

typedef struct isomux_udta_item {
  uint32_t in_use;
  uint32_t type;
  uint32_t size;
  uint8_t *data;  // a private copy; null: written as zeros
} isomux_udta_item_t;

typedef struct isomux_desc {
  uint8_t inited;
  uint8_t max_instances;
  uint16_t pad0;
  uint32_t kinds;  // bit 1 MSMP4, 2 MP4, 4 MOV, 8 3GP
  int16_t mutex;
  uint16_t pad1;
  struct ctx_fmt_isomux *instances;
  uint8_t unused[2];
  uint8_t cut_to_gop;
  uint8_t pad2;
  uint16_t tail_cut;
  uint8_t maker_ver;
  uint8_t maker_extra;
  uint16_t udta_reserve;
  uint8_t pano_flag, pano_value;
  uint8_t pad_flags;
  uint8_t extra_style;
  uint16_t pad3;
  uint32_t thumb_reserve;
  uint32_t movie_time_scale;
  uint32_t udta_total;
  isomux_udta_item_t udta[ISOMUX_UDTA_ITEMS];
} isomux_desc_t;

extern isomux_desc_t isomux_desc;

// The counters of the last complete group of frames.
typedef struct isomux_snapshot {
  uint32_t audio_frames, audio_page;
  uint32_t video_frames, video_page;
  uint32_t sync, sync_page;
  uint32_t extra_page[FMT_EXTRA_TRACK_MAX];
  uint32_t extra_samples[FMT_EXTRA_TRACK_MAX];
  uint32_t wpos[6];
  uint32_t extra_wpos[2][FMT_EXTRA_TRACK_MAX];
} isomux_snapshot_t;

typedef struct ctx_fmt_isomux {
  uint16_t slot;
  uint16_t in_use;
  uint8_t cut_to_gop, unused_byte, pad_flags, maker_ver, maker_extra;
  uint8_t maker_size;
  uint16_t udta_reserve;
  uint16_t tail_cut;
  uint8_t extra_style;
  uint8_t kind;     // isomux_kind
  uint32_t last_i;  // 1-based number of the last I or IDR sample
  isomux_snapshot_t snap;
  uint32_t sps_len;
  uint8_t sps[ISOMUX_PS_MAX];
  uint32_t pps_len;
  uint8_t pps[ISOMUX_PS_MAX];
  int16_t sps_pad, pps_pad;
  uint32_t ctime, mtime;
  uint32_t sync_samples;
  uint32_t sync_page;
  uint8_t flushed;        // any table page went to the index file
  uint8_t index_written;  // the full page set went there
  uint8_t snap_valid;
  uint8_t own_index_buf;  // open took the index buffer
  uint32_t audio_stsd_size, audio_stsz_size;
  uint32_t region[6];
  uint32_t msmp4_region[2];
  uint32_t extra_region[2][FMT_EXTRA_TRACK_MAX];  // [0] sizes, [1] chunk offsets
  uint32_t wpos[6];
  uint32_t msmp4_wpos[2];
  uint32_t extra_wpos[2][FMT_EXTRA_TRACK_MAX];
  uint32_t is_2997;  // one time-to-sample entry per frame
  uint32_t moov_size;
  uint32_t inserted;
  uint32_t reserved[38];
} ctx_fmt_isomux_t;
static_assert(sizeof(ctx_fmt_isomux_t) == ISOMUX_INST_SIZE, "the ISO muxer instance is 528 bytes");

// The core's operations; the variants bind their kind.
int fmt_isomux_init(int kind);
int fmt_isomux_set(void *h, uint32_t id, uint32_t value);
int fmt_isomux_get(void *h, uint32_t id, uint32_t *value);
int fmt_isomux_open(fmt_handle_t *h, int kind);
int fmt_isomux_process(void *h, uint32_t op, uint32_t budget, uint32_t unused);
int fmt_isomux_close(fmt_handle_t *h, int kind);
int fmt_isomux_recover(ctx_fmt_isomux_t *inst, ctx_format_t *ctx);

// The instance pool: a free instance with the format-wide parameters
// copied in (null when none is free), and its return.
ctx_fmt_isomux_t *isomux_take_instance(int kind);
void isomux_give_back(ctx_fmt_isomux_t *in);
// At open: the context's index buffer (taken from the heap when it has
// none, then cleared) and the file's date and creation times from the
// clock. 0, or -1 (printed) when the heap has no buffer.
int isomux_open_index_and_clock(ctx_fmt_isomux_t *in, ctx_format_t *c);

// The table of a kind (MOV for MOV, the MP4 table otherwise).
isomux_tag_t *isomux_tags_of(int kind);
// Audio types of the movies.
#define ISOMUX_AUDIO_PCM 1u
#define ISOMUX_AUDIO_IMA 0x11u
#define ISOMUX_AUDIO_AAC 0xffu
// Sound whose tables count single samples: every encoder frame is one chunk
// of samples-per-frame samples of one size (IMA-ADPCM, 16-bit PCM), so the
// time-to-sample and sample-size boxes hold no per-frame entries.
static inline int isomux_audio_by_sample(const ctx_format_t *ctx)
{
  return ctx->audio_type == ISOMUX_AUDIO_IMA || ctx->audio_type == ISOMUX_AUDIO_PCM;
}
// Sound that gets a track in a file of the kind: AAC and IMA-ADPCM in
// every kind, PCM in MOV only. Other sound is not written at all.
static inline int isomux_audio_tracked(int kind, const ctx_format_t *ctx)
{
  return ctx->audio_type == ISOMUX_AUDIO_AAC || ctx->audio_type == ISOMUX_AUDIO_IMA ||
         (ctx->audio_type == ISOMUX_AUDIO_PCM && kind == ISOMUX_MOV);
}
// Video frame duration in 90 kHz ticks and audio frame duration.
double isomux_vdelta(const ctx_format_t *ctx);
double isomux_adelta(const ctx_format_t *ctx);

// Box writers: 0, or the first failing write's negative result.
typedef const mw_stream_ops_t *iso_ops_t;
int fmt_isomux_put_udta(iso_ops_t o, ctx_stream_t *s, ctx_fmt_isomux_t *in, ctx_format_t *c);
int fmt_isomux_put_mvhd(iso_ops_t o, ctx_stream_t *s, uint32_t ts, uint32_t ct, uint32_t mt, uint32_t dur,
                        uint32_t next_id);
int fmt_isomux_put_tapt(iso_ops_t o, ctx_stream_t *s, ctx_format_t *c);
int fmt_isomux_put_tkhd(iso_ops_t o, ctx_stream_t *s, uint32_t id, uint32_t ct, uint32_t mt, uint32_t dur,
                        uint32_t volume, uint32_t w, uint32_t h, uint32_t layer);
int fmt_isomux_put_video_edts(iso_ops_t o, ctx_stream_t *s, ctx_format_t *c, uint32_t seg_dur,
                              uint32_t whole_vdelta);
int fmt_isomux_put_mdhd(iso_ops_t o, ctx_stream_t *s, uint32_t ct, uint32_t mt, uint32_t ts, uint32_t dur);
// The media header with a language word (0 in MP4/MOV/3GP); fail_text is
// printed on a write failure.
int isomux_put_mdhd_lang(iso_ops_t o, ctx_stream_t *s, uint32_t ct, uint32_t mt, uint32_t ts, uint32_t dur,
                         uint16_t lang, const char *fail_text);
int fmt_isomux_put_hdlr(iso_ops_t o, ctx_stream_t *s, uint32_t type, uint32_t len, const char *name);
int fmt_isomux_put_dinf(iso_ops_t o, ctx_stream_t *s, uint32_t ref_type);
int fmt_isomux_put_video_minf(iso_ops_t o, ctx_stream_t *s, ctx_fmt_isomux_t *in, ctx_format_t *c,
                              uint32_t ref_type, uint32_t samples, uint32_t syncs);
int fmt_isomux_put_audio_stbl(iso_ops_t o, ctx_stream_t *s, ctx_fmt_isomux_t *in, ctx_format_t *c,
                              uint32_t frames);
// count size entries from the in-memory page, or once pages were flushed
// from the index file at region, through the copy buffer.
int fmt_isomux_put_sidx(iso_ops_t o, ctx_stream_t *s, ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t count,
                        const uint8_t *page, uint32_t region);
// count chunk offsets (native words, the inserted bytes added) likewise.
int fmt_isomux_put_offsets(iso_ops_t o, ctx_stream_t *s, ctx_fmt_isomux_t *in, ctx_format_t *c,
                           uint32_t count, const uint8_t *page, uint32_t region);
int fmt_movmux_put_misc_trak(iso_ops_t o, ctx_stream_t *s, ctx_fmt_isomux_t *in, ctx_format_t *c, uint32_t ct,
                             uint32_t mt, uint32_t dur, uint32_t samples, int with_dhlr, int track);

// Variants: header at open (short 0) or at close (short 1), movie-box size
// and writer.
int fmt_movmux_put_header(iso_ops_t o, ctx_stream_t *s, int short_flag);
int fmt_mp4mux_put_header(iso_ops_t o, ctx_stream_t *s, int short_flag);
int fmt_3gpmux_put_header(iso_ops_t o, ctx_stream_t *s, int short_flag);
uint32_t fmt_movmux_moov_size(ctx_fmt_isomux_t *in, ctx_format_t *c);
uint32_t fmt_mp4mux_moov_size(ctx_fmt_isomux_t *in, ctx_format_t *c);
int fmt_movmux_put_moov(ctx_fmt_isomux_t *in, ctx_format_t *c, iso_ops_t o, ctx_stream_t *s, uint32_t size);
int fmt_mp4mux_put_moov(ctx_fmt_isomux_t *in, ctx_format_t *c, iso_ops_t o, ctx_stream_t *s, uint32_t size);
uint32_t fmt_isomux_space_estimate(const uint32_t *rec);
// The variants' func slots: extension check, capability, space estimate.
int fmt_movmux_func(uint32_t cmd, uint32_t arg);
int fmt_mp4mux_func(uint32_t cmd, uint32_t arg);
int fmt_3gpmux_func(uint32_t cmd, uint32_t arg);

// By kind: header length, header writer, movie-box size and writer.
uint32_t isomux_header_len(int kind);
int isomux_put_header(int kind, iso_ops_t o, ctx_stream_t *s, int short_flag);
uint32_t isomux_moov_size(int kind, ctx_fmt_isomux_t *in, ctx_format_t *c);
int isomux_put_moov(int kind, ctx_fmt_isomux_t *in, ctx_format_t *c, iso_ops_t o, ctx_stream_t *s,
                    uint32_t size);

// Writes the context and the instance into their index-file slots.
int isomux_save_state(ctx_fmt_isomux_t *in, ctx_format_t *c);
// Writes the extra tracks' pages to their regions.
int isomux_flush_extra(ctx_fmt_isomux_t *in, ctx_format_t *c);
// The file position the process step counts from, and where it is.
void isomux_start_file(ctx_fmt_isomux_t *in, uint32_t pos);
uint32_t isomux_file_pos(ctx_fmt_isomux_t *in);

// Writes the DSP frame of size bytes at addr of the ring [base, limit) as
// one length-prefixed sample (the parameter sets of a key frame kept for
// avcC); *ref_idc gets the slice's nal_ref_idc. The bytes written, or a
// negative result.
int64_t isomux_write_video_sample(ctx_fmt_isomux_t *in, ctx_format_t *c, uintptr_t base, uintptr_t limit,
                                  uintptr_t addr, uint32_t size, int key, uint8_t *ref_idc);

// The cluster size of the active drive (0 without one).
uint32_t isomux_cluster_size(void);

#ifdef __cplusplus
}
#endif
