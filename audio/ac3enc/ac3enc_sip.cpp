// AC-3 encoder test mode: a test host drives the encoder stage by stage and
// reads or writes its variables through packets of 16-bit words with a CRC
// (SIP packets). Every index, count and reply is checked against the
// variable and the buffers before anything is read or written, so a packet
// can reach nothing but the encoder's own variables.
#include <cstdio>
#include <cstring>

#include "ac3enc_internal.h"

namespace {

// One test variable: elements of `size` bytes; element e lies at
// base + (e / inner) * outer + (e % inner) * size.
struct sip_var_t {
  // Null marks a variable that locate refuses. The work memory entries stay null until
  // ac3enc_sip_enter_workmem fills them, and entry 32 gets its base per request in locate.
  void *base;
  uint16_t size;
  uint16_t inner;
  uint16_t outer;
  // Total number of elements over all blocks and channels; locate holds requests to it.
  uint16_t count;
  int16_t lo, hi;  // accepted written values (lo > hi: any)
};

ac3enc_state_t &S = ac3enc_st;

// clang-format off
#define SIP_ONE(f, lo, hi) {&S.f, sizeof(S.f), 1, 0, 1, lo, hi}
// Treats the block and channel array as one run of structures, so element e belongs to block e /
// AC3ENC_MAXCH and channel e % AC3ENC_MAXCH.
#define SIP_BC(f, lo, hi) \
  {&S.bc[0][0].f, sizeof(S.bc[0][0].f), 1, sizeof(ac3enc_blkch_t), AC3ENC_BLOCKS * AC3ENC_MAXCH, lo, hi}
// n is the number of entries per block: with n = 4, element 6 is entry 2 of block 1.
#define SIP_BK(f, n, lo, hi) \
  {&S.blk[0].f, uint16_t(sizeof(S.blk[0].f) / (n)), n, sizeof(ac3enc_blk_t), AC3ENC_BLOCKS * (n), lo, hi}
#define SIP_WM {nullptr, 0, 0, 0, 0, 1, 0}
// clang-format on

constexpr int NVARS = 48;
// The position in this table is the variable number in the low 7 bits of a command, so entries
// must keep their order. The ranges also guard later stages: ac3enc_masks, for one, loops up to
// endmant over a buffer of AC3ENC_NBINS entries.
sip_var_t ac3enc_sip_vars[NVARS] = {
    SIP_ONE(acmod, 0, 2),                 // 0
    SIP_WM,                               // 1 PSD of the slots
    SIP_ONE(test_blk, 0, 5),              // 2
    SIP_BC(blksw, 0, 1),                  // 3
    SIP_ONE(hdr_bits, 1, 0),              // 4
    SIP_ONE(test_ch, 0, 1),               // 5
    SIP_BC(chbwcod, 0, 60),               // 6
    SIP_BC(chexpstr, 0, 3),               // 7
    SIP_ONE(compr, 1, 0),                 // 8
    SIP_BK(csnroffst, 1, 0, 63),          // 9
    SIP_BC(stationary, 0, 1),             // 10
    SIP_BK(dynrng, 1, 1, 0),              // 11
    SIP_BK(dynrnge, 1, 0, 1),             // 12
    SIP_BC(nbands, 1, 0),                 // 13
    SIP_BC(endmant, 1, AC3ENC_NBINS),     // 14
    SIP_WM,                               // 15 exponent area
    SIP_WM,                               // 16 exponent area, through the reuse map
    SIP_WM,                               // 17 input scratch
    SIP_BK(fixed_bits, 1, 1, 0),          // 18
    SIP_ONE(frmsizecod, 0, 37),           // 19
    SIP_ONE(fscod, 0, 2),                 // 20
    SIP_BC(fsnroffst, 0, 15),             // 21
    SIP_BC(gainrng, 0, 3),                // 22
    SIP_WM,                               // 23 band masks of the slots
    SIP_BK(mant_bits, 1, 1, 0),           // 24
    SIP_BC(peak, 1, 0),                   // 25
    SIP_ONE(avail, 1, 0),                 // 26
    SIP_BK(mask_fresh, 1, 0, 1),          // 27
    SIP_BC(ndiffs, 0, AC3ENC_NBINS - 1),  // 28
    SIP_BC(nexpgrps, 0, 84),              // 29
    SIP_WM,                               // 30 input scratch (and the input)
    SIP_BC(energy, 1, 0),                 // 31
    SIP_WM,                               // 32 output buffer
    SIP_WM,                               // 33 exponent area, through the reuse map
    SIP_BK(remat_meas, 16, 1, 0),         // 34
    SIP_BK(rematflg, 4, 0, 1),            // 35
    SIP_BK(rematstr, 1, 0, 1),            // 36
    SIP_BK(skip_bits, 1, 1, 0),           // 37
    SIP_BK(skipl, 1, 0, 511),             // 38
    SIP_BK(skiple, 1, 0, 1),              // 39
    SIP_WM,                               // 40 spectral coefficients
    SIP_WM,                               // 41 quantised mantissas
    SIP_BC(onset, 0, 1),                  // 42
    SIP_WM,                               // 43 transform work area
    SIP_ONE(pad_bits, 1, 0),              // 44
    SIP_ONE(compr2, 1, 0),                // 45
    SIP_BK(dynrng2, 1, 1, 0),             // 46
    SIP_BK(dynrng2e, 1, 0, 1),            // 47
};

// Packet words.
enum {
  P_LEN,
  P_CMD,
  P_STATUS,
  P_DSIZE,
  P_WIDTH,
  P_I0,
  P_I1,
  P_I2,
  P_D0,
  P_D1,
  P_D2,
  P_TYPE,
  P_COUNT,
  P_DATA
};

// len is the packet's own first word and counts the whole packet, including the CRC in word len -
// 1.
struct packet_t {
  const uint16_t *w;
  int len;
  uint16_t cmd;
};

// sip_read and status_read build the full reply here and copy it out only once it is complete.
uint16_t reply_buf[AC3ENC_SIP_MAX_WORDS];

// Five words: length, command, status, a data size of 0 and the CRC of the first four. Without a
// request or a reply buffer nothing is sent.
void reply_short(const packet_t &p, uint16_t status)
{
  uint16_t *r = S.req ? S.req->test_reply : nullptr;
  if (!r)
    return;
  r[0] = 5;
  r[1] = p.cmd;
  r[2] = status;
  r[3] = 0;
  r[4] = ac3enc_crc16(r, 4, 0);
}

// A fatal packet error: the message, then the short reply with its status.
void refuse(const packet_t &p, const char *msg, uint16_t status)
{
  ac3enc_error(msg, 1);
  reply_short(p, status);
}

// The listed commands all carry variable 15 in their low 7 bits and differ in the bits above. With
// any other command, variable 15 is addressed directly, without the map.
bool uses_reuse_map(int v, uint16_t cmd)
{
  return v == 1 || v == 16 || v == 23 || v == 33 || cmd == 0xC80F || cmd == 0xCA0F || cmd == 0x888F ||
         cmd == 0x890F || cmd == 0x8A0F || cmd == 0x8A8F;
}

// Does no range check; callers pass elements that locate has accepted or that lie below the
// variable's count.
uint8_t *element(const sip_var_t &v, uint32_t e)
{
  uint8_t *b = static_cast<uint8_t *>(v.base);
  return b + (e / v.inner) * v.outer + (e % v.inner) * v.size;
}

// Elements that are not 4 bytes wide are read as signed 16-bit values, so uint16_t fields above
// 32767 come back negative; the low 16 bits are unchanged.
int32_t load(const sip_var_t &v, uint32_t e)
{
  const uint8_t *a = element(v, e);
  if (v.size == 4) {
    int32_t x;
    memcpy(&x, a, 4);
    return x;
  }
  int16_t x;
  memcpy(&x, a, 2);
  return x;
}

// For 16-bit elements only the low half of x is stored.
void keep(const sip_var_t &v, uint32_t e, int32_t x)
{
  uint8_t *a = element(v, e);
  if (v.size == 4) {
    memcpy(a, &x, 4);
  } else {
    int16_t h = int16_t(x);
    memcpy(a, &h, 2);
  }
}

// Position of a coded channel among the input pointers: acmod 1 reads input 1, otherwise channel 0
// reads input 0 and channel 1 reads input 2.
int chan_pos(int ch) { return S.acmod == 1 ? 1 : ch == 0 ? 0 : 2; }

// The configured test comes first because nch and acmod decide which inputs are looked at.
bool coded_inputs_ready()
{
  if (!S.configured)
    return false;
  for (int c = 0; c < S.nch; c++)
    if (!S.in[chan_pos(c)])
      return false;
  return true;
}

// The variable of a read or write and the first element; false with the
// reply sent when the request addresses anything outside the variable.
bool locate(const packet_t &p, bool write, sip_var_t *var, uint32_t *first, uint32_t count)
{
  int v = p.cmd & 0x7F;
  const uint16_t *w = p.w;
  uint16_t type = w[P_TYPE];
  if (v >= NVARS) {
    refuse(p, write ? "Unknown write variable in test mode." : "Unknown read variable in test mode.",
           AC3ENC_SIP_UNKNOWN);
    return false;
  }
  *var = ac3enc_sip_vars[v];
  if (v == 32) {
    // The output buffer of this call's request, as far as its frame reaches.
    var->base = type == 2 && S.req ? S.req->out : nullptr;
    // A count of 0 before configuration makes the check below refuse the request.
    var->count = S.configured ? uint16_t(S.frame_words) : 0;
  }
  if (!var->base || var->count == 0) {
    refuse(p, "Test mode attempt to access reserved data variable.", AC3ENC_SIP_REFUSED);
    return false;
  }
  uint64_t i0 = w[P_I0], i1 = w[P_I1], i2 = w[P_I2], d1 = w[P_D1], d2 = w[P_D2];
  // These two areas are laid out in rows of 256, so the packet's own last dimension is overridden.
  if (v == 40 || v == 41)
    d2 = 256;
  // Here i0 and i1 name a block and a channel, which are swapped for the slot holding that
  // channel's data. With slot 3, d2 = 256 and i2 = 5 the element becomes 3 * 256 + 5 = 773.
  if (uses_reuse_map(v, p.cmd)) {
    if (i0 >= AC3ENC_BLOCKS || i1 >= AC3ENC_MAXCH) {
      refuse(p, "Test mode buffer index out of range.", AC3ENC_SIP_RANGE);
      return false;
    }
    i0 = uint64_t(S.bc[i0][i1].reuse_map);
    i1 = 0;
    d1 = 1;
  }
  // Computed in 64 bits because the product of three 16-bit words can exceed 32 bits, and a
  // wrapped value could pass the range check. With d1 = 2, d2 = 256 and indices 1, 1, 10 it is 512
  // + 256 + 10 = 778.
  uint64_t e = d2 * d1 * i0 + d2 * i1 + i2;
  if (v == 30)
    e = i2;  // the scratch holds one block: the sample within it
  // Tests the end of the run, not just its start, so all count elements lie inside the variable.
  if (e + count > var->count) {
    refuse(p, "Test mode buffer index out of range.", AC3ENC_SIP_RANGE);
    return false;
  }
  *first = uint32_t(e);
  return true;
}

// type indexes the message table, so callers must have rejected types of 3 and above before
// calling this.
bool width_ok(const packet_t &p, uint16_t type, bool write)
{
  int width = p.w[P_WIDTH];
  static const char *msgs[2][3] = {{"pk_subs:bitpac_rj: cannot pack items longer than 16 bits",
                                    "pk_subs:bitpac_fract: cannot pack items longer than 48 bits",
                                    "pk_subs:bitpac: cannot pack items longer than 16 bits"},
                                   {"pk_subs:bitunp_rj: cannot unpack items longer than 16 bits",
                                    "pk_subs:bitunp_fract: cannot unpack items longer than 48 bits",
                                    "pk_subs:bitunp_lj: cannot unpack items longer than 16 bits"}};
  if (width > (type == 1 ? 48 : 16)) {
    refuse(p, msgs[write][type], AC3ENC_SIP_REFUSED);
    return false;
  }
  return true;
}

// The checks run from packet length to type, width, reply size and address; each failure has
// already sent its reply when the function returns.
void sip_read(const packet_t &p)
{
  const uint16_t *w = p.w;
  uint16_t type = w[P_TYPE];
  // The shortest request is the 13 header words plus the CRC.
  if (p.len < P_DATA + 1) {
    refuse(p, "Incorrect frame size for SIP read in test mode.", AC3ENC_SIP_REFUSED);
    return;
  }
  if (type >= 3) {
    refuse(p, "Incorrect data type for data read in test mode.", AC3ENC_SIP_REFUSED);
    return;
  }
  if (!width_ok(p, type, false))
    return;
  uint32_t count = w[P_COUNT];
  uint32_t width = w[P_WIDTH];
  // Rounds up to whole words: 5 items of 12 bits are 60 bits, so 4 words.
  uint32_t words = (width * count + 15) / 16;
  if (P_DATA + words + 1 > uint32_t(AC3ENC_SIP_MAX_WORDS)) {
    refuse(p, "Test mode reply exceeds the reply buffer.", AC3ENC_SIP_RANGE);
    return;
  }
  sip_var_t var;
  uint32_t first;
  if (!locate(p, false, &var, &first, count))
    return;
  uint16_t *r = reply_buf;
  // Clears what an earlier, longer reply left behind.
  memset(r, 0, sizeof(reply_buf));
  ac3enc_pk_t pk;
  ac3enc_pk_start(&pk, r + P_DATA, int(words), 0);
  for (uint32_t i = 0; i < count; i++) {
    int32_t x = load(var, first + i);
    if (type == 1) {
      // Type 1 packs the full 32-bit value as a fraction; types 0 and 2 take only its low 16 bits.
      bitpac_fract(&pk, &x, 1, int(width));
    } else {
      uint16_t h = uint16_t(x);
      if (type == 0)
        bitpac_rj(&pk, &h, 1, int(width));
      else
        bitpac(&pk, &h, 1, int(width));
    }
  }
  ac3enc_pk_flush(&pk);
  int len = int(P_DATA + words + 1);
  r[P_LEN] = uint16_t(len);
  r[P_CMD] = p.cmd;
  r[P_STATUS] = AC3ENC_SIP_OK;
  // The data size leaves out five words: length, command, status, the size itself and the CRC.
  r[P_DSIZE] = uint16_t(len - 5);
  // The width, indices, dimensions and type are echoed from the request.
  for (int i = P_WIDTH; i <= P_TYPE; i++)
    r[i] = w[i];
  r[P_COUNT] = uint16_t(count);
  r[len - 1] = ac3enc_crc16(r, len - 1, 0);
  if (S.req->test_reply)
    memcpy(S.req->test_reply, r, sizeof(uint16_t) * size_t(len));
}

// Rebuilds the reuse map from written strategies; false (map unchanged)
// when they ask for more slots than there are or reuse in block 0.
bool rebuild_reuse_map()
{
  // Built in a local array, so that a refusal halfway through leaves the state's map as it was.
  int16_t map[AC3ENC_BLOCKS][AC3ENC_MAXCH];
  int slot = 0;
  for (int b = 0; b < AC3ENC_BLOCKS; b++)
    for (int c = 0; c < S.nch; c++) {
      if (S.bc[b][c].chexpstr != 0) {
        if (slot >= AC3ENC_SLOTS) {
          ac3enc_error("dfpe: memory reuse map exceeds buffer allocation", 1);
          return false;
        }
        // Slots are numbered in order of block, then channel. With two channels, new exponents for
        // both in block 0 take slots 0 and 1; if only channel 1 sends new ones in block 1, it gets
        // slot 2 and channel 0 stays on slot 0.
        map[b][c] = int16_t(slot++);
      } else if (b == 0) {
        ac3enc_error("dfpe: trying to reuse exponents in block 0", 1);
        return false;
      } else {
        map[b][c] = map[b - 1][c];
      }
    }
  for (int b = 0; b < AC3ENC_BLOCKS; b++)
    for (int c = 0; c < S.nch; c++)
      S.bc[b][c].reuse_map = map[b][c];
  return true;
}

// Works in three steps: check the request, unpack and check all items, then store them. The
// success reply goes out only after the last store.
void sip_write(const packet_t &p)
{
  const uint16_t *w = p.w;
  uint16_t type = w[P_TYPE];
  if (p.len < P_DATA + 1) {
    refuse(p, "Incorrect frame size for SIP write in test mode.", AC3ENC_SIP_REFUSED);
    return;
  }
  if (type >= 3) {
    refuse(p, "Incorrect data type for data write in test mode.", AC3ENC_SIP_REFUSED);
    return;
  }
  if (!width_ok(p, type, true))
    return;
  uint32_t count = w[P_COUNT];
  uint32_t width = w[P_WIDTH];
  uint32_t words = (width * count + 15) / 16;
  // The extra word is the CRC, which must not be read as payload.
  if (P_DATA + words + 1 > uint32_t(p.len)) {
    refuse(p, "Test mode payload exceeds the packet.", AC3ENC_SIP_RANGE);
    return;
  }
  sip_var_t var;
  uint32_t first;
  if (!locate(p, true, &var, &first, count))
    return;
  int v = p.cmd & 0x7F;
  int32_t *in = nullptr;
  uint32_t in_stride = 0;
  // A type 1 write to variable 30 goes to the caller's input buffer as well as to the scratch.
  // Types 0 and 2 reach only the scratch.
  if (v == 30 && type == 1) {
    uint16_t blk = w[P_I0], ch = w[P_I1];
    // Checked before anything is unpacked, since locate ignores the block and channel for variable
    // 30.
    if (!S.configured || blk >= AC3ENC_BLOCKS || ch >= S.nch || !S.in[chan_pos(ch)]) {
      refuse(p, "Test mode buffer index out of range.", AC3ENC_SIP_RANGE);
      return;
    }
    in = S.in[chan_pos(ch)];
    in_stride = S.stride[chan_pos(ch)];
  }
  // Unpack and check every item first: nothing is written from a packet
  // that holds a value the variable cannot take.
  static int32_t items[AC3ENC_SIP_MAX_WORDS * 16];
  // Bit position in the payload, carried from one unpack call to the next.
  int32_t bit = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (type == 1) {
      bitunp_fract(w + P_DATA, &bit, &items[i], 1, int(width));
    } else {
      uint16_t h;
      if (type == 0)
        bitunp_rj(w + P_DATA, &bit, &h, 1, int(width));
      else
        bitunp_lj(w + P_DATA, &bit, &h, 1, int(width));
      // The word 0xFFFF becomes 65535 in a 4-byte variable and -1 in a 2-byte one; the range test
      // below sees that value.
      items[i] = var.size == 4 ? int32_t(h) : int16_t(h);
    }
    if (var.lo <= var.hi && (items[i] < var.lo || items[i] > var.hi)) {
      refuse(p, "Test mode value out of range of the variable.", AC3ENC_SIP_RANGE);
      return;
    }
  }
  int32_t saved[AC3ENC_BLOCKS * AC3ENC_MAXCH];
  // Variable 7 holds the exponent strategies, from which the reuse map is derived. All of them are
  // kept so that a set giving no valid map can be undone.
  if (v == 7)
    for (uint32_t i = 0; i < var.count; i++)
      saved[i] = load(var, i);
  for (uint32_t i = 0; i < count; i++)
    keep(var, first + i, items[i]);
  // rebuild_reuse_map has already reported the error, so only the old strategies and the reply
  // remain to be done.
  if (v == 7 && !rebuild_reuse_map()) {
    for (uint32_t i = 0; i < var.count; i++)
      keep(var, i, saved[i]);
    reply_short(p, AC3ENC_SIP_RANGE);
    return;
  }
  // Each block covers 256 samples per channel, spaced by the stride: block 1, offset 10 and stride
  // 2 start at (256 + 10) * 2 = 532. locate has held the offset plus count to the 256 of the
  // scratch, so the write stays within its block.
  if (in)
    for (uint32_t i = 0; i < count; i++)
      in[(uint32_t(w[P_I0]) * 256 + w[P_I2] + i) * in_stride] = items[i];
  reply_short(p, AC3ENC_SIP_OK);
}

// Fixed-layout checks of the status read and the configuration write.
bool layout_ok(const packet_t &p, bool write, int len, int dsize, int d2, int count)
{
  static const char *what[7] = {"frame size",       "data size", "data width",  "buffer index",
                                "buffer dimension", "data type", "payload size"};
  const uint16_t *w = p.w;
  // In the same order as the names above, since the index of the first failed test picks the word
  // for the message.
  bool ok[7] = {p.len == len,
                w[P_DSIZE] == dsize,
                w[P_WIDTH] == 16,
                w[P_I0] == 0 && w[P_I1] == 0 && w[P_I2] == 0,
                w[P_D0] == 1 && w[P_D1] == 1 && w[P_D2] == d2,
                w[P_TYPE] == 0,
                w[P_COUNT] == count};
  for (int i = 0; i < 7; i++)
    if (!ok[i]) {
      char msg[64];
      snprintf(msg, sizeof(msg), "Incorrect %s for SIP %s in test mode.", what[i], write ? "write" : "read");
      refuse(p, msg, AC3ENC_SIP_REFUSED);
      return false;
    }
  return true;
}

void status_read(const packet_t &p)
{
  // The request is 14 words, the header and CRC alone, with data size 14 - 5 = 9; it must ask for
  // exactly 21 words.
  if (!layout_ok(p, false, 14, 9, 21, 21))
    return;
  const ac3enc_info_t *inf = ac3enc_last_info();
  // Fills the first ten words; the remaining entries start at zero and are set below.
  uint16_t d[21] = {8,          inf->frame_words, 0,          inf->bwcode,    0,
                    inf->level, inf->lowest_gain, inf->compr, AC3ENC_VERSION, uint16_t(ac3enc_last_status())};
  for (int i = 0; i < 6; i++)
    d[10 + i] = S.pos_peak[i];
  d[16] = uint16_t(S.acmod);
  d[17] = uint16_t(S.fscod);
  d[18] = uint16_t(S.frmsizecod);
  d[19] = 0;
  // The two bits trade places: config bit 11 becomes bit 0 and config bit 10 becomes bit 1, so bit
  // 10 alone gives 2.
  d[20] = uint16_t(((S.config >> 11) & 1) + 2 * ((S.config >> 10) & 1));
  uint16_t *r = reply_buf;
  // 13 header words, 21 data words and the CRC make 35.
  int len = P_DATA + 21 + 1;
  r[P_LEN] = uint16_t(len);
  r[P_CMD] = p.cmd;
  r[P_STATUS] = AC3ENC_SIP_OK;
  r[P_DSIZE] = uint16_t(len - 5);
  for (int i = P_WIDTH; i <= P_TYPE; i++)
    r[i] = p.w[i];
  r[P_COUNT] = 21;
  memcpy(r + P_DATA, d, sizeof(d));
  r[len - 1] = ac3enc_crc16(r, len - 1, 0);
  if (S.req->test_reply)
    memcpy(S.req->test_reply, r, sizeof(uint16_t) * size_t(len));
}

void config_write(const packet_t &p)
{
  // 26 words are the 13 header words, 12 of payload and the CRC.
  if (!layout_ok(p, true, 26, 21, 12, 12))
    return;
  // Payload words 4 and 7, as the payload starts at word 13; the other payload words are not used
  // here.
  S.req_config = p.w[17];
  S.req_rate = p.w[20];
  ac3enc_load_params();
  ac3enc_configure();
  // Brings chbwcod, endmant and the allocation flags into line with the new bandwidth code, so
  // that stages run one by one find them set.
  if (S.configured)
    ac3enc_baie();
  reply_short(p, AC3ENC_SIP_OK);
}

void run_stage(const packet_t &p)
{
  // Bits 7 to 13 of the command; the top two bits, already 0 here, chose this function.
  int stage = (p.cmd >> 7) & 0x7F;
  if (stage > 25) {
    refuse(p, "Illegal requested function test", AC3ENC_SIP_REFUSED);
    return;
  }
  if (stage == 0) {
    // Cleared before and after the call, so init_done is 0 when the stage ends whatever
    // ac3enc_init leaves in it.
    S.init_done = 0;
    ac3enc_init();
    S.init_done = 0;
    reply_short(p, AC3ENC_SIP_OK);
    return;
  }
  // Every other stage works on a valid configuration; those that read the
  // input or write the frame need the request's buffers, and those of one
  // block or channel an existing one.
  int blk = S.test_blk, ch = S.test_ch;
  bool needs_input = stage == 1 || stage == 8 || stage >= 24;
  bool needs_output = stage >= 23;
  // Stage 0 has returned by now, so this means stages 1 to 7.
  bool per_channel = stage <= 7;
  bool per_block = per_channel || (stage >= 10 && stage <= 12) || (stage >= 20 && stage <= 22);
  // Comes before the index check, which relies on nch.
  if (!S.configured || (needs_input && !coded_inputs_ready()) || (needs_output && !S.out)) {
    refuse(p, "Test stage without configuration or buffers.", AC3ENC_SIP_REFUSED);
    return;
  }
  // Both indices are test variables that the host writes beforehand. The channel is tested against
  // nch because its write range allows 1 even when a single channel is coded.
  if ((per_block && (blk < 0 || blk >= AC3ENC_BLOCKS)) || (per_channel && (ch < 0 || ch >= S.nch))) {
    refuse(p, "Test mode buffer index out of range.", AC3ENC_SIP_RANGE);
    return;
  }
  switch (stage) {
  case 1: ac3enc_dc_block(blk, ch); break;
  case 2: ac3enc_peak_energy(blk, ch); break;
  case 3: ac3enc_gainrng(blk, ch); break;
  case 4: ac3enc_hp_filter(ch); break;
  case 5: ac3enc_transient(blk, ch); break;
  case 6: ac3enc_stationarity(blk, ch); break;
  // The transform follows the window for the same block and channel, so one packet runs both.
  case 7:
    ac3enc_window(blk, ch);
    ac3enc_mdct(blk, ch);
    break;
  case 8:
    for (int b = 0; b < AC3ENC_BLOCKS; b++)
      for (int c = 0; c < S.nch; c++)
        ac3enc_analyse_block(b, c);
    break;
  case 9: ac3enc_drc_profile(); break;
  case 10: ac3enc_rematrix_energy(blk); break;
  case 11: ac3enc_rematrix_decide(blk); break;
  case 12: ac3enc_rematrix_apply(blk); break;
  case 13: ac3enc_rematstr(); break;
  case 14: ac3enc_extract_exps(); break;
  case 15:
    ac3enc_select_chnewseg();
    ac3enc_assign_expstr();
    break;
  case 16: ac3enc_dfpe(); break;
  case 17: ac3enc_masks(); break;
  // The search reads the PSD, masks and mask_fresh that ac3enc_masks writes, so they are rebuilt
  // first. The bits available still come from an earlier stage 19.
  case 18:
    ac3enc_masks();
    ac3enc_gbita_e();
    break;
  case 19: ac3enc_xbitcnt(); break;
  case 20: ac3enc_normalise(blk); break;
  case 21:
    for (int c = 0; c < S.nch; c++)
      ac3enc_fmtexps(blk, c);
    break;
  case 22: ac3enc_grpmants(blk); break;
  // The frame is packed only if the status is still good after the header has been written.
  case 23:
    ac3enc_write_header();
    if (S.status == AC3ENC_OK)
      ac3enc_pack_frame();
    break;
  default:  // 24, 25
    // An error left by an earlier stage blocks a whole-frame encode.
    if (S.status != AC3ENC_OK) {
      refuse(p, "Error out_stat error in test code.", AC3ENC_SIP_REFUSED);
      return;
    }
    ac3enc_encode_frame();
    ac3enc_fill_info();
    break;
  }
  reply_short(p, AC3ENC_SIP_OK);
}

}  // namespace

// Copies the current work area pointers into the variable table, so it must run after they are set
// and again if they change. Until then requests for these variables are refused.
void ac3enc_sip_enter_workmem()
{
  struct entry_t {
    int v;
    void *base;
    uint16_t size, count;
    int16_t lo, hi;
  } entries[] = {
      // Exponents are 0 to 24 and their PSD values 3072 - 128 x exponent.
      {1, S.psd, 2, AC3ENC_SLOTS * AC3ENC_NBINS, 0, 3072},
      {15, S.exps, 2, 2 * AC3ENC_BLOCKS * AC3ENC_NBINS, 0, 24},
      {16, S.exps, 2, 2 * AC3ENC_BLOCKS * AC3ENC_NBINS, 0, 24},
      {17, S.scratch, 4, 256, 1, 0},
      {23, S.masks, 2, AC3ENC_SLOTS * 50, 1, 0},
      {30, S.scratch, 4, 256, 1, 0},
      {33, S.exps, 2, 2 * AC3ENC_BLOCKS * AC3ENC_NBINS, 0, 24},
      {40, S.coefs, 4, AC3ENC_BLOCKS * AC3ENC_MAXCH * 256, 1, 0},
      {41, S.mants, 2, AC3ENC_BLOCKS * AC3ENC_MAXCH * 256, 1, 0},
      {43, S.work, 4, 672, 1, 0},
  };
  // Setting inner to the full count makes e / inner 0 for each valid element, so the address is
  // simply base + e * size and outer plays no part.
  for (const entry_t &e : entries)
    ac3enc_sip_vars[e.v] = {e.base, e.size, e.count, 0, e.count, e.lo, e.hi};
}

// Takes one packet from the current request and hands it to a stage, a write or a read. S.req and
// its test_packet must be set, as both are used without a check.
void ac3enc_test_packet()
{
  const uint16_t *w = S.req->test_packet;
  packet_t p{w, w[P_LEN], w[P_CMD]};
  // This call's request supplies the buffers the stages work on.
  if (S.req->in && S.req->stride)
    for (int i = 0; i < 6; i++) {
      S.in[i] = S.req->in[i];
      S.stride[i] = S.req->stride[i];
    }
  else
    memset(S.in, 0, sizeof(S.in));
  S.out = S.req->out;
  // Comes before the CRC, which would otherwise run over a length the packet merely claims. A
  // length equal to the limit is refused too.
  if (p.len >= AC3ENC_SIP_MAX_WORDS) {
    reply_short(p, AC3ENC_SIP_TOO_LONG);
    return;
  }
  // Also keeps len - 1 from going below zero in the CRC step.
  if (p.len < 5) {
    refuse(p, "Test packet too short.", AC3ENC_SIP_REFUSED);
    return;
  }
  // The last word holds the CRC of all the words before it.
  if (ac3enc_crc16(w, p.len - 1, 0) != w[p.len - 1]) {
    refuse(p, "Test packet crc failed", AC3ENC_SIP_REFUSED);
    return;
  }
  // Without the coefficient area the work memory is not in place, so no command of any kind is
  // run.
  if (!S.coefs) {
    refuse(p, "Test mode attempt to access reserved data variable.", AC3ENC_SIP_REFUSED);
    return;
  }
  // The top two bits select the action: 0 runs a stage, 2 writes and 3 reads; 1 is refused.
  switch (p.cmd >> 14) {
  case 0: run_stage(p); break;
  case 2:
    // The low 7 bits are 127, beyond the variable table, so this command cannot clash with a
    // variable's number.
    if (p.cmd == 0x807F)
      config_write(p);
    else
      sip_write(p);
    break;
  case 3:
    if (p.cmd == 0xC07F)
      status_read(p);
    else
      sip_read(p);
    break;
  default: refuse(p, "Illegal test number for test mode.", AC3ENC_SIP_REFUSED); break;
  }
}
