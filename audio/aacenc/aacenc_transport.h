// Transports around the core's raw frames (raw, ADIF, ADTS, LATM and LATM
// inside LOAS), the front end's header bit writer and the version record.
#pragma once

#include <cstdint>

struct aacenc_version_t {
  int32_t major;
  int32_t minor;
  int32_t revision;
  char date[12];
};

// 0, or 1 for a null pointer.
int aacenc_get_version(aacenc_version_t *out);

// Sampling-frequency index of a rate by the nearest-rate thresholds (15 when
// none), and the rate of an index (-1 for none).
int32_t aacenc_sf_index(int32_t rate);
int32_t aacenc_sf_rate(int32_t index);

struct aacenc_hdr_writer_t {
  uint8_t *buf;
  int32_t size;       // bytes of the buffer: nothing is stored beyond
  int32_t len;        // bytes completed
  int32_t bit_count;  // bits waiting in the accumulator
  uint32_t acc;       // waiting bits from the most significant bit down
  int32_t overflow;   // a byte fell beyond the buffer
};

void aacenc_hdr_writer_open(aacenc_hdr_writer_t *w, uint8_t *buf, int32_t size, int32_t start_bit);
// Appends the n (at most 25) low bits of value.
void aacenc_hdr_write(aacenc_hdr_writer_t *w, int n, uint32_t value);
// To the next byte boundary keeping the rest of the byte in the buffer.
void aacenc_hdr_align_keep(aacenc_hdr_writer_t *w);
// To the next byte boundary with zero bits; returns their number.
int aacenc_hdr_align_zero(aacenc_hdr_writer_t *w);
int32_t aacenc_hdr_bits(const aacenc_hdr_writer_t *w);

enum {
  AACENC_TP_RAW = 0,
  AACENC_TP_ADIF = 1,
  AACENC_TP_ADTS = 2,
  AACENC_TP_LATM = 3,
  AACENC_TP_LOAS = 4,
};

struct aacenc_tp_config_t {
  int32_t object_type;  // 2 for AAC-LC
  int32_t sample_rate;
  int32_t channels;
  int32_t bit_rate;
  int32_t frame_length;     // 1024
  int32_t mux_interval_ms;  // LATM: how often the stream configuration is repeated
};

struct aacenc_tp_t {
  int32_t format;
  int32_t frame_count;
  int32_t header_bits;
  int32_t mux_period;
  int32_t mux_countdown;
  int32_t buffer_fullness;
  aacenc_tp_config_t cfg;
};

void aacenc_tp_init_raw(aacenc_tp_t *tp);
int aacenc_tp_init_adif(aacenc_tp_t *tp, const aacenc_tp_config_t *cfg);
int aacenc_tp_init_adts(aacenc_tp_t *tp, const aacenc_tp_config_t *cfg);
// loas 1 wraps each LATM frame in the LOAS sync layer.
int aacenc_tp_init_latm(aacenc_tp_t *tp, const aacenc_tp_config_t *cfg, int loas);
// What precedes a frame and needs no length (the ADIF header of the first
// frame); 0 or 2.
int aacenc_tp_begin_frame(aacenc_tp_t *tp, aacenc_hdr_writer_t *w);
// The length-dependent header and the payload itself (a raw data block of
// payload_bits, a multiple of 8); 0, or 2 when the transport cannot carry it.
int aacenc_tp_end_frame(aacenc_tp_t *tp, const uint8_t *payload, int32_t payload_bits,
                        aacenc_hdr_writer_t *w);
int32_t aacenc_tp_header_bits(const aacenc_tp_t *tp);
int32_t aacenc_tp_max_payload(const aacenc_tp_t *tp);
