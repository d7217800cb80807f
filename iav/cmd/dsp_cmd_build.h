// What the command builders share: the record under construction, the field
// tables the log walks, and the send that picks the destination.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "base/byteorder.h"
#include "iav/cmd/dsp_cmd.h"

namespace dspcmd {

// A command record: written field by field at the offsets of its layout.
struct rec {
  uint8_t b[128] = {};
  void u8(uint32_t off, uint32_t v) { b[off] = uint8_t(v); }
  void u16(uint32_t off, uint32_t v) { put_le16(b + off, uint16_t(v)); }
  void u32(uint32_t off, uint32_t v) { put_le32(b + off, v); }
};

// Caller record reads (byte-wise, so the record need not be aligned).
inline uint32_t in8(const void *p, uint32_t off) { return static_cast<const uint8_t *>(p)[off]; }
inline uint32_t in16(const void *p, uint32_t off) { return get_le16(static_cast<const uint8_t *>(p) + off); }
inline uint32_t in32(const void *p, uint32_t off) { return get_le32(static_cast<const uint8_t *>(p) + off); }

enum width : uint8_t { W8 = 1, W16 = 2, W32 = 4 };
enum fmt : uint8_t { HEX, DEC };

// One logged field: name, offset, width, element count (arrays print with
// their index), print format.
struct field {
  const char *name;
  uint8_t off;
  uint8_t width;
  uint8_t count;
  uint8_t fmt;
};
constexpr field H8(const char *n, uint8_t o, uint8_t c = 1) { return {n, o, W8, c, HEX}; }
constexpr field H16(const char *n, uint8_t o, uint8_t c = 1) { return {n, o, W16, c, HEX}; }
constexpr field H32(const char *n, uint8_t o, uint8_t c = 1) { return {n, o, W32, c, HEX}; }
constexpr field D8(const char *n, uint8_t o, uint8_t c = 1) { return {n, o, W8, c, DEC}; }
constexpr field D16(const char *n, uint8_t o, uint8_t c = 1) { return {n, o, W16, c, DEC}; }
constexpr field D32(const char *n, uint8_t o, uint8_t c = 1) { return {n, o, W32, c, DEC}; }

enum route : uint8_t {
  DEFAULT_OR_RING,  // the default list while the default configuration is on
  RING,             // run-time command: always the ring
  RESET,            // the reset operation: the ring is emptied first
  DIRECT            // straight into the command area (timer mode)
};
enum log_switch : uint8_t { LOG_CMD, LOG_IDSP, LOG_NONE };

struct desc {
  uint32_t code;
  uint8_t size;
  route where;
  log_switch log;
  const char *header;  // "%s" takes "#" or "[default_cmd]:"; null: no header
  const field *fields;
  uint8_t nfields;
};

template <size_t N>
constexpr const field *fields_of(const field (&f)[N])
{
  return f;
}

// A field table made of a shared head and a command's own tail.
template <size_t N, size_t M>
struct field_table {
  field f[N + M];
};
template <size_t N, size_t M>
constexpr field_table<N, M> join(const field (&head)[N], const field (&tail)[M])
{
  field_table<N, M> t{};
  for (size_t i = 0; i < N; i++)
    t.f[i] = head[i];
  for (size_t i = 0; i < M; i++)
    t.f[N + i] = tail[i];
  return t;
}

// The AAA statistics tile layout (offsets 4-61) that the setup command and
// both debug commands begin with.
inline constexpr field AAA_TILE_FIELDS[] = {H8("ae_awb_enb", 4),
                                            H8("histogram_enb", 5),
                                            H8("af_enb", 6),
                                            H32("data_fifo_base", 8),
                                            H32("data_fifo_limit", 12),
                                            D16("ae_awb_tile_num_col", 16),
                                            D16("ae_awb_tile_num_row", 18),
                                            D16("ae_awb_tile_col_start", 20),
                                            D16("ae_awb_tile_row_start", 22),
                                            D16("ae_awb_tile_width", 24),
                                            D16("ae_awb_tile_height", 26),
                                            H32("ae_awb_pix_min_value", 28),
                                            H32("ae_awb_pix_max_value", 32),
                                            H16("ae_awb_tile_rgb_shift", 36),
                                            H16("ae_awb_tile_y_shift", 38),
                                            H16("ae_awb_tile_min_max_shift", 40),
                                            D16("af_tile_num_col", 42),
                                            D16("af_tile_num_row", 44),
                                            D16("af_tile_col_start", 46),
                                            D16("af_tile_row_start", 48),
                                            D16("af_tile_width", 50),
                                            D16("af_tile_height", 52),
                                            D16("af_tile_active_width", 54),
                                            D16("af_tile_active_height", 56),
                                            H16("af_tile_focus_value_shift", 58),
                                            H16("af_tile_y_shift", 60)};

// Stores the code word (unless already set), sends, logs and returns the
// result (also kept in last_result).
int issue(const desc &d, rec &r);
// Logs the field lines of a record that was sent by other means.
void log_fields(const desc &d, const rec &r);
bool log_on(log_switch s);

// Bits base and limit, descriptor base and limit of a bit-stream object, as
// DSP addresses.
uint32_t obj_bits_base(uint32_t id);
uint32_t obj_bits_limit(uint32_t id);
uint32_t obj_desc_base(uint32_t id);
uint32_t obj_desc_limit(uint32_t id);

// Copies n bytes into a parameter buffer, cleans the cache over it and gives
// its DSP address.
uint32_t to_param_buf(uint8_t *buf, const void *src, uint32_t n);

}  // namespace dspcmd

#define DSP_DESC(var, code, size, where, log, header, flds) \
  constexpr dspcmd::desc var = {code, size, where, log, header, flds, uint8_t(sizeof(flds) / sizeof(flds[0]))}
