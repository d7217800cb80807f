// The tuning-tool class's command table: four groups (system and raw data;
// sensor, lens and tables; 3A; image pipeline) of handlers that move one
// parameter block between the host and a service. A get sends the block
// (zeros when the service fails); a set receives it whole before the
// service sees it, so a cut-short data phase changes nothing. Data phases
// of any size stay inside their areas: one that does not fit is refused
// with the error reply (a set's data is taken and dropped, so the host and
// the class stay in step; a get sends nothing in its place).
#include <string.h>

#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"
#include "usb/aaa/uaaa.h"

namespace {

constexpr int EP_OUT = 2, EP_IN = 3;
constexpr uint32_t CHUNK = 16384;  // the largest transfer of a data phase of any size
constexpr uint32_t VERSION_WORD = 0x00020004u, VERSION_SUB = 1;
constexpr uint32_t VIGNETTE_REC = 24, VIGNETTE_TABLE = 2048, VIGNETTE_TABLES = 4;

// The image-DSP memory report captured by command 1/10.
uint8_t idsp_report[UAAA_IDSP_REPORT_SIZE];

uint32_t mode_of(const uaaa_cmd_t *c) { return c->arg & 0xffu; }

int svc_get(uint32_t p, uint32_t mode, void *out, uint32_t len)
{
  const uaaa_svc_t *s = uaaa_services();
  return s && s->get ? s->get(p, mode, out, len) : -1;
}

int svc_set(uint32_t p, uint32_t mode, const void *in, uint32_t len)
{
  const uaaa_svc_t *s = uaaa_services();
  return s && s->set ? s->set(p, mode, in, len) : -1;
}

int finish(uaaa_reply_t *r, bool ok)
{
  if (ok) {
    uaaa_reply_ok(r);
    return 0;
  }
  uaaa_reply_error(r);
  return UAAA_HANDLER_ERROR;
}

bool send_bytes(const void *b, uint32_t len)
{
  uint32_t n = 0;
  return uaaa_send(EP_IN, b, len, &n) == 0 && n == len;
}

bool recv_bytes(void *b, uint32_t len)
{
  uint32_t n = 0;
  return uaaa_recv(EP_OUT, b, len, &n) == 0 && n == len;
}

// Sends len bytes from DRAM at p, CHUNK bytes at a time.
bool send_area(const uint8_t *p, uint32_t len)
{
  bool ok = true;
  for (uint32_t done = 0; done < len; done += CHUNK) {
    uint32_t n = len - done < CHUNK ? len - done : CHUNK;
    ok = send_bytes(p + done, n) && ok;
  }
  return ok;
}

// Takes and drops a set's data that has no room: the host sends it anyway.
void drop_data(uint32_t len)
{
  uint8_t *b = uaaa_data_buf();
  for (uint32_t done = 0; b && done < len; done += UAAA_DATA_BUF_SIZE) {
    uint32_t n = len - done < UAAA_DATA_BUF_SIZE ? len - done : UAAA_DATA_BUF_SIZE;
    if (!recv_bytes(b, n))
      return;
  }
}

// [addr, addr + len) inside the DSP's memory.
bool in_dsp_memory(uint32_t addr, uint32_t len)
{
  return addr >= MEMMAP_DSP_START && addr <= MEMMAP_DSP_END && len <= MEMMAP_DSP_END - addr + 1;
}

const uint8_t *dram(uint32_t addr) { return reinterpret_cast<const uint8_t *>(uintptr_t(addr)); }

// A get of N bytes of parameter P (of the command's mode).
template <uint32_t P, uint32_t N>
int get_block(const uaaa_cmd_t *c, uaaa_reply_t *r)
{
  uint8_t *b = uaaa_data_buf();
  if (!b)
    return finish(r, false);
  if (svc_get(P, mode_of(c), b, N) < 0)
    memset(b, 0, N);
  return finish(r, send_bytes(b, N));
}

// A set of N bytes of parameter P; Checked: the service's result counts.
template <uint32_t P, uint32_t N, bool Checked = true>
int set_block(const uaaa_cmd_t *c, uaaa_reply_t *r)
{
  uint8_t *b = uaaa_data_buf();
  if (!b || !recv_bytes(b, N))
    return finish(r, false);
  int rc = svc_set(P, mode_of(c), b, N);
  return finish(r, !Checked || rc >= 0);
}

int ok_only(const uaaa_cmd_t *, uaaa_reply_t *r) { return finish(r, true); }
int error_only(const uaaa_cmd_t *, uaaa_reply_t *r) { return finish(r, false); }

// 0/1: the host's data into the raw-image work buffer.
int raw_set(const uaaa_cmd_t *c, uaaa_reply_t *r)
{
  const uint32_t len = c->size[0];
  uint8_t *raw = len <= UAAA_RAW_BUF_SIZE ? uaaa_raw_buf() : nullptr;
  if (!raw) {
    printk("usb_aaa: raw data of %u bytes refused (room %u)", unsigned(len), unsigned(UAAA_RAW_BUF_SIZE));
    drop_data(len);
    return finish(r, false);
  }
  bool ok = true;
  for (uint32_t done = 0; done < len && ok; done += CHUNK) {
    uint32_t n = len - done < CHUNK ? len - done : CHUNK;
    ok = recv_bytes(raw + done, n);
  }
  return finish(r, ok);
}

// 0/2: ready for a raw picture: raw JPEG mode, encoder idle.
int raw_mode_check(const uaaa_cmd_t *, uaaa_reply_t *r)
{
  const uaaa_svc_t *s = uaaa_services();
  bool ok = s && s->enc_op_mode && s->enc_state && s->enc_op_mode() == 5 && s->enc_state() == 0;
  return finish(r, ok);
}

// 0/3: the DSP's raw picture, no further than the picture itself.
int raw_get(const uaaa_cmd_t *c, uaaa_reply_t *r)
{
  uint32_t info[4] = {};  // address, pitch, width, height
  const uint32_t len = c->size[0];
  bool fits = svc_get(UAAA_P_RAW_PIC, 0, info, sizeof info) >= 0 && info[0] != 0 &&
              uint64_t(len) <= uint64_t(info[1]) * info[3] && in_dsp_memory(info[0], len);
  if (!fits) {
    printk("usb_aaa: %u bytes of the raw picture refused", unsigned(len));
    return finish(r, false);
  }
  return finish(r, send_area(dram(info[0]), len));
}

// 0/4: the preview's luma and chroma, each inside the DSP's memory.
int preview_get(const uaaa_cmd_t *c, uaaa_reply_t *r)
{
  uint32_t info[3] = {};  // luma, chroma, pitch
  bool fits = svc_get(UAAA_P_PREVIEW_PIC, 0, info, sizeof info) >= 0 && in_dsp_memory(info[0], c->size[0]) &&
              in_dsp_memory(info[1], c->size[1]);
  if (!fits) {
    printk("usb_aaa: the preview's %u + %u bytes refused", unsigned(c->size[0]), unsigned(c->size[1]));
    return finish(r, false);
  }
  bool luma = send_area(dram(info[0]), c->size[0]);
  bool chroma = send_area(dram(info[1]), c->size[1]);
  return finish(r, luma && chroma);
}

// 0/5: the image-DSP memory report captured by 1/10.
int idsp_report_get(const uaaa_cmd_t *c, uaaa_reply_t *r)
{
  uint8_t *b = uaaa_data_buf();
  if (!b || c->size[0] > sizeof idsp_report) {
    printk("usb_aaa: %u bytes of the memory report refused (%u)", unsigned(c->size[0]),
           unsigned(sizeof idsp_report));
    return finish(r, false);
  }
  memcpy(b, idsp_report, c->size[0]);
  return finish(r, send_bytes(b, c->size[0]));
}

// 1/0: the one-byte answer 2.
int value_two(const uaaa_cmd_t *, uaaa_reply_t *r)
{
  uint8_t *b = uaaa_data_buf();
  if (!b)
    return finish(r, false);
  b[0] = 2;
  return finish(r, send_bytes(b, 1));
}

uint16_t le16_at(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// 1/3: the sensor-mode record with the stabiliser's and the preview's fields.
int sensor_mode_get(const uaaa_cmd_t *, uaaa_reply_t *r)
{
  uint8_t *b = uaaa_data_buf();
  if (!b)
    return finish(r, false);
  uint8_t rec[32] = {}, dis[60] = {};
  uint32_t preview[3] = {};
  if (svc_get(UAAA_P_SENSOR_MODE, 0, rec, sizeof rec) >= 0) {
    (void)svc_get(UAAA_P_DIS_PARAMS, 0, dis, sizeof dis);
    (void)svc_get(UAAA_P_PREVIEW_PIC, 0, preview, sizeof preview);
  } else {
    memset(rec, 0, sizeof rec);
  }
  memcpy(rec + 8, dis + 6, 2);
  memcpy(rec + 10, dis + 8, 2);
  memcpy(rec + 16, dis + 22, 2);
  memcpy(rec + 18, dis + 24, 2);
  const uint16_t pitch = uint16_t(preview[2]);
  memcpy(rec + 20, &pitch, 2);
  memcpy(b, rec, sizeof rec);
  return finish(r, send_bytes(b, sizeof rec));
}

// 1/8: the argument word as an application event.
int post_event(const uaaa_cmd_t *c, uaaa_reply_t *r)
{
  const uaaa_svc_t *s = uaaa_services();
  if (s && s->post_event)
    (void)s->post_event(c->arg);
  return finish(r, s && s->post_event);
}

// 1/9: a window record whose words 1 and 2 become the raw-image work
// buffer's address, as the digital-zoom window.
int dzoom_window_set(const uaaa_cmd_t *, uaaa_reply_t *r)
{
  uint8_t *b = uaaa_data_buf();
  if (!b || !recv_bytes(b, 20))
    return finish(r, false);
  uint8_t *raw = uaaa_raw_buf();
  if (!raw)
    return finish(r, false);
  const uint32_t addr = uint32_t(reinterpret_cast<uintptr_t>(raw));
  memcpy(b + 4, &addr, 4);
  memcpy(b + 8, &addr, 4);
  return finish(r, svc_set(UAAA_P_DZOOM_WINDOW, 0, b, 20) >= 0);
}

// 1/10: captures the image-DSP memory report.
int idsp_capture(const uaaa_cmd_t *, uaaa_reply_t *r)
{
  if (svc_get(UAAA_P_IDSP_MEM, 0, idsp_report, sizeof idsp_report) < 0)
    memset(idsp_report, 0, sizeof idsp_report);
  return finish(r, true);
}

// 1/11: the first 26 bytes of the sensor timing record.
int timing_get(const uaaa_cmd_t *, uaaa_reply_t *r)
{
  uint8_t *b = uaaa_data_buf();
  if (!b)
    return finish(r, false);
  if (svc_get(UAAA_P_SENSOR_TIMING, 0, b, 28) < 0)
    memset(b, 0, 28);
  return finish(r, send_bytes(b, 26));
}

// 2/8: the white-balance preset of the argument word (no result).
int wb_preset(const uaaa_cmd_t *c, uaaa_reply_t *r)
{
  (void)svc_set(UAAA_P_WB_PRESET, c->arg, nullptr, 0);
  return finish(r, true);
}

// 2/16: a lens value inside the lens's range, else nothing changes.
int lens_value_set(const uaaa_cmd_t *, uaaa_reply_t *r)
{
  uint8_t *b = uaaa_data_buf();
  if (!b || !recv_bytes(b, 4))
    return finish(r, false);
  uint32_t v = 0;
  memcpy(&v, b, 4);
  uint8_t info[10] = {};
  if (svc_get(UAAA_P_LENS_INFO, 0, info, sizeof info) < 0)
    return finish(r, false);
  const uint16_t upper = le16_at(info + 4), lower = le16_at(info + 6);
  if (v < lower || v > upper) {
    printk("usb_aaa: lens value %u outside %u..%u", unsigned(v), unsigned(lower), unsigned(upper));
    return finish(r, false);
  }
  return finish(r, svc_set(UAAA_P_LENS_VALUE, 0, b, 4) >= 0);
}

// 3/2: the first byte of the bad-pixel correction set-up.
int bad_pixel_get(const uaaa_cmd_t *, uaaa_reply_t *r)
{
  uint8_t *b = uaaa_data_buf();
  if (!b)
    return finish(r, false);
  if (svc_get(UAAA_P_BAD_PIXEL, 0, b, 72) < 0)
    memset(b, 0, 72);
  return finish(r, send_bytes(b, 1));
}

// The mode's vignette record; true when it is enabled with its four tables.
bool vignette_tables(uint32_t mode, uint8_t *rec, uint8_t *tables[VIGNETTE_TABLES])
{
  if (svc_get(UAAA_P_VIGNETTE, mode, rec, VIGNETTE_REC) < 0) {
    memset(rec, 0, VIGNETTE_REC);
    return false;
  }
  bool all = rec[0] != 0;
  for (uint32_t i = 0; i < VIGNETTE_TABLES; i++) {
    uint32_t a = 0;
    memcpy(&a, rec + 8 + 4 * i, 4);
    tables[i] = reinterpret_cast<uint8_t *>(uintptr_t(a));
    all = all && a != 0;
  }
  return all;
}

// 3/6: the vignette record and, when enabled, its four tables.
int vignette_get(const uaaa_cmd_t *c, uaaa_reply_t *r)
{
  uint8_t *b = uaaa_data_buf();
  if (!b)
    return finish(r, false);
  uint8_t rec[VIGNETTE_REC];
  uint8_t *tables[VIGNETTE_TABLES];
  bool with = vignette_tables(mode_of(c), rec, tables);
  memcpy(b, rec, sizeof rec);
  bool ok = send_bytes(b, sizeof rec);
  if (with) {
    for (uint32_t i = 0; i < VIGNETTE_TABLES; i++)
      memcpy(b + i * VIGNETTE_TABLE, tables[i], VIGNETTE_TABLE);
    ok = send_bytes(b, VIGNETTE_TABLES * VIGNETTE_TABLE) && ok;
  }
  return finish(r, ok);
}

// 3/7: the record (the mode's current one is kept in its place) and, when
// enabled, its four tables; then the parameters are applied.
int vignette_set(const uaaa_cmd_t *c, uaaa_reply_t *r)
{
  uint8_t *b = uaaa_data_buf();
  if (!b || !recv_bytes(b, VIGNETTE_REC))
    return finish(r, false);
  uint8_t rec[VIGNETTE_REC];
  uint8_t *tables[VIGNETTE_TABLES];
  if (vignette_tables(mode_of(c), rec, tables)) {
    if (!recv_bytes(b, VIGNETTE_TABLES * VIGNETTE_TABLE))
      return finish(r, false);
    for (uint32_t i = 0; i < VIGNETTE_TABLES; i++)
      memcpy(tables[i], b + i * VIGNETTE_TABLE, VIGNETTE_TABLE);
  }
  return finish(r, svc_set(UAAA_P_VIGNETTE, mode_of(c), rec, VIGNETTE_REC) >= 0);
}

using E = uaaa_cmd_entry_t;
constexpr int32_t A = UAAA_ANY;

constexpr E GROUP0[] = {
    {0, ok_only, 0, {}},  {1, raw_set, 1, {A}},        {2, raw_mode_check, 0, {}},
    {3, raw_get, 1, {A}}, {4, preview_get, 2, {A, A}}, {5, idsp_report_get, 1, {A}},
};

constexpr E GROUP1[] = {
    {0, value_two, 1, {1}},
    {1, uaaa_cmd_version, 2, {4, 4}},
    {2, get_block<UAAA_P_SENSOR_INFO, 20>, 1, {20}},
    {3, sensor_mode_get, 1, {32}},
    {4, get_block<UAAA_P_GAIN_RANGE, 20>, 1, {20}},
    {5, get_block<UAAA_P_ADJ_TABLE, 398>, 1, {398}},
    {6, set_block<UAAA_P_ADJ_TABLE, 398>, 1, {398}},
    {7, ok_only, 0, {}},
    {8, post_event, 1, {4}},
    {9, dzoom_window_set, 1, {20}},
    {10, idsp_capture, 0, {}},
    {11, timing_get, 1, {26}},
    {12, get_block<UAAA_P_LENS_INFO, 10>, 1, {10}},
};

constexpr E GROUP2[] = {
    {0, get_block<UAAA_P_AAA_FLAGS, 8>, 1, {8}},
    {1, set_block<UAAA_P_PENDING8, 8>, 1, {8}},
    {2, get_block<UAAA_P_AWB_PARAMS, 20>, 1, {20}},
    {3, get_block<UAAA_P_AF_STAT_CFG, 20>, 1, {20}},
    {4, uaaa_cmd_echo, 0, {}},
    {5, get_block<UAAA_P_AAA_STATS, UAAA_AAA_STATS_SIZE>, 1, {int32_t(UAAA_AAA_STATS_SIZE)}},
    {6, get_block<UAAA_P_AAA_STAT_CFG, 76>, 1, {76}},
    {7, set_block<UAAA_P_AAA_STAT_CFG, 76, false>, 1, {76}},
    {8, wb_preset, 1, {4}},
    {9, get_block<UAAA_P_GAIN_DB, 2>, 1, {2}},
    {10, set_block<UAAA_P_GAIN_DB, 2>, 1, {2}},
    {11, get_block<UAAA_P_LENS_STATUS2, 16>, 1, {16}},
    {12, set_block<UAAA_P_IMG_CMD896, 8>, 1, {8}},
    {13, get_block<UAAA_P_LENS_STATUS, 28>, 1, {28}},
    {14, set_block<UAAA_P_IMG_CMD89D, 8>, 1, {8}},
    // No action is settled for 2/15: nothing is done, and the host is told.
    {15, error_only, 1, {4}},
    {16, lens_value_set, 1, {4}},
    {17, uaaa_cmd_echo, 0, {}},
    {18, uaaa_cmd_echo, 0, {}},
    {19, uaaa_cmd_echo, 0, {}},
    {20, uaaa_cmd_echo, 0, {}},
    {21, uaaa_cmd_echo, 0, {}},
    {22, uaaa_cmd_echo, 0, {}},
    {23, get_block<UAAA_P_AE_INFO, 14>, 1, {14}},
    {24, set_block<UAAA_P_AE_INFO, 14>, 1, {14}},
};

// The commands with two parameters declare the mode as a first one-byte
// parameter that has no data phase.
constexpr E GROUP3[] = {
    {0, get_block<UAAA_P_BLACK_LEVEL, 8>, 1, {8}},
    {1, set_block<UAAA_P_TILE_CFG, 8>, 1, {8}},
    {2, bad_pixel_get, 2, {1, 1}},
    {3, set_block<UAAA_P_BAD_PIXEL, 1>, 2, {1, 1}},
    {4, get_block<UAAA_P_IMG_CMD866_867, 6>, 2, {1, 6}},
    {5, set_block<UAAA_P_IMG_CMD866_867, 6>, 2, {1, 6}},
    {6, vignette_get, 2, {1, 24}},
    {7, vignette_set, 2, {1, 24}},
    {8, get_block<UAAA_P_COLOR_MATRIX, 18>, 1, {18}},
    {9, set_block<UAAA_P_COLOR_MATRIX, 18>, 1, {18}},
    {10, get_block<UAAA_P_GAMMA, 1540>, 1, {1540}},
    {11, set_block<UAAA_P_GAMMA, 1540>, 1, {1540}},
    {12, get_block<UAAA_P_RGB_TO_YUV, 24>, 1, {24}},
    {13, set_block<UAAA_P_RGB_TO_YUV, 24>, 1, {24}},
    {14, get_block<UAAA_P_CHANNEL_OFFSETS, 8>, 1, {8}},
    {15, set_block<UAAA_P_COLOR_PRESET, 8>, 1, {8}},
    {16, get_block<UAAA_P_LUMA_SHARPNESS, 11>, 1, {11}},
    {17, set_block<UAAA_P_LUMA_SHARPNESS, 11>, 1, {11}},
    {18, uaaa_cmd_echo, 1, {0}},
    {19, uaaa_cmd_echo, 1, {0}},
    {20, get_block<UAAA_P_CFA_NOISE, 10>, 1, {10}},
    {21, set_block<UAAA_P_CFA_NOISE, 10>, 1, {10}},
    {22, get_block<UAAA_P_DGAIN_SAT, 2>, 1, {2}},
    {23, set_block<UAAA_P_DGAIN_SAT, 2>, 1, {2}},
    {24, get_block<UAAA_P_CHROMA_MEDIAN, 1>, 1, {1}},
    {25, set_block<UAAA_P_CHROMA_MEDIAN, 1>, 1, {1}},
    {26, get_block<UAAA_P_LUMA_DIRECTION, 1>, 1, {1}},
    {27, set_block<UAAA_P_LUMA_DIRECTION, 1>, 1, {1}},
    {28, get_block<UAAA_P_RESAMPLER_BW, 2>, 1, {2}},
    {29, set_block<UAAA_P_RESAMPLER_BW, 2>, 1, {2}},
    {30, get_block<UAAA_P_CFA_LEAKAGE, 9>, 1, {9}},
    {31, error_only, 1, {9}},
};

template <size_t N>
constexpr bool indexed(const E (&t)[N])
{
  for (size_t i = 0; i < N; i++)
    if (t[i].index != i)
      return false;
  return true;
}
static_assert(indexed(GROUP0) && indexed(GROUP1) && indexed(GROUP2) && indexed(GROUP3),
              "each table is in index order");
static_assert(sizeof GROUP0 / sizeof(E) + sizeof GROUP1 / sizeof(E) + sizeof GROUP2 / sizeof(E) +
                      sizeof GROUP3 / sizeof(E) ==
                  76,
              "the four groups hold 76 commands");

}  // namespace

const uaaa_cmd_group_t uaaa_cmd_groups[4] = {
    {0, uint8_t(sizeof GROUP0 / sizeof(E) - 1), GROUP0},
    {1, uint8_t(sizeof GROUP1 / sizeof(E) - 1), GROUP1},
    {2, uint8_t(sizeof GROUP2 / sizeof(E) - 1), GROUP2},
    {3, uint8_t(sizeof GROUP3 / sizeof(E) - 1), GROUP3},
};

int uaaa_cmd_version(const uaaa_cmd_t *, uaaa_reply_t *r)
{
  uint8_t *b = uaaa_data_buf();
  if (!b)
    return finish(r, false);
  memcpy(b, &VERSION_WORD, 4);
  bool ok = send_bytes(b, 4);
  memcpy(b, &VERSION_SUB, 4);
  ok = send_bytes(b, 4) && ok;
  return finish(r, ok);
}
