// Card model: registers, the command state machines of SD memory, MMC and
// SDIO cards, the data blocks against the image file, timing and faults.
#define _FILE_OFFSET_BITS 64

#include "sim/models/sdcard.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/byteorder.h"
#include "base/sdmmc.h"
#include "base/sector.h"
#include "sim/models/gpio_model.h"
#include "sim/models/intc_model.h"
#include "sim/models/sdhc.h"
#include "chip/sdhc.h"

namespace {

// Simulates SD, MMC and SDIO cards whose sectors live in an image file. sdcard_open takes an entry
// of the static card array, checks the image and builds the identity registers; insertion and
// power changes then restart the volatile state. On the bus, sdcard_bus_command runs the state
// machine and leaves st, mode and addr behind, and sdcard_bus_read or sdcard_bus_write moves one
// block at a time according to them. Errors collect in pending until a status response reports and
// clears them. Injected faults and a planned removal take effect inside these same bus calls.
constexpr uint64_t SDSC_MAX = 4ull << 30;  // CSD 1.0 reaches 4 GB with 2 KB blocks
constexpr uint64_t MMC_BYTE_MODE_MAX = 2ull << 30;
constexpr uint64_t SDHC_UNIT = CSD2_C_SIZE_UNIT;
constexpr uint32_t OCR_VOLTAGES = SDMMC_OCR_27_36;
constexpr uint32_t OCR_MMC_DUAL = 0x80;  // MMC: 1.70-1.95 V as well
// Function f has its CIS at 0x1000 + f x 0x400, so that of function 2 starts at 0x1800.
constexpr uint32_t CIS_BASE = 0x1000;    // CIS area of the common register space
constexpr uint32_t CIS_STRIDE = 0x400;   // one function's CIS
constexpr uint32_t CIS_END = 0x18000;
constexpr uint32_t WRITE_BUFFER_BLOCKS = 32;  // the card's write buffer: 16 KB

// Card states: those of the status's CURRENT_STATE, and the inactive state
// that has no code (the card answers nothing in it).
enum state : uint8_t {
  IDLE = SDMMC_STATE_IDLE,
  READY = SDMMC_STATE_READY,
  IDENT = SDMMC_STATE_IDENT,
  STBY = SDMMC_STATE_STBY,
  TRAN = SDMMC_STATE_TRAN,
  DATA = SDMMC_STATE_DATA,
  RCV = SDMMC_STATE_RCV,
  PRG = SDMMC_STATE_PRG,
  DIS = SDMMC_STATE_DIS,
  BTST = SDMMC_STATE_BTST,
  INA,
};

// What the data lines carry next.
enum xfer : uint8_t {
  X_NONE,
  X_READ,       // sectors from the image
  X_WRITE,      // sectors to the image
  X_REG_READ,   // regbuf (switch status, EXT_CSD, SCR, SD status, bus test)
  X_BUSTEST_W,  // MMC bus test pattern from the host
  X_IO_READ,    // SDIO extended read
  X_IO_WRITE,
};

// index has SDCARD_APP_CMD added for an application command. An entry whose count is 0 or less is
// free.
struct cmd_fault {
  int index;
  int fault;
  uint32_t status;
  int count;
};

// write selects the direction and is compared as a truth value. A count of 0 or less marks a free
// entry here too.
struct sector_fault {
  uint32_t sector;
  int write;
  int fault;
  int count;
};

constexpr int MAX_FAULTS = 8;

}  // namespace

// The configuration, identity registers and capacity are set up by sdcard_open. mem_reset and
// power_on_reset restart the memory and I/O state, while the statistics and injected faults
// outlast a power cycle.
struct sdcard {
  bool in_use;
  sdcard_config_t cfg;
  int fd;
  uint64_t capacity;  // bytes addressable by the host
  uint32_t sectors;
  bool memory;  // has memory (all kinds but SDIO)
  bool sdio;    // has I/O functions
  bool mmc;
  bool high_capacity;  // block addressing
  uint8_t cid[16];
  uint8_t csd[16];
  uint8_t ext_csd[512];
  int slot;  // -1 when out of a slot
  int index;

  // Memory part.
  bool powered;
  state st;
  // 0 means that no address has been assigned yet; a select with address 0 therefore never selects
  // a card.
  uint16_t rca;
  bool app_cmd;
  uint32_t pending;  // error bits reported in the next R1, then cleared
  int init_polls;
  bool ready;
  uint32_t blocklen;
  int width;  // card-side bus width
  bool hs;
  xfer mode;
  uint32_t addr;       // next sector (or register-space address for SDIO)
  uint32_t cmd_start;  // first sector of the read or write command
  bool multi;
  bool over_read;  // a multiple read went past the last sector
  uint32_t regpos, reglen;
  uint8_t regbuf[512];
  uint8_t bustest[8];
  bool bustest_read;  // the register read is the bus test's answer
  uint32_t pre_erase;

  // I/O part.
  bool io_ready;
  int io_polls;
  bool io_selected;
  uint8_t cccr[256];
  uint8_t fbr[8][256];
  uint8_t cis[8][CIS_STRIDE];
  uint32_t cis_len[8];
  int io_fn;  // function of an extended transfer
  bool io_inc;

  // Faults and observation.
  cmd_fault cmd_faults[MAX_FAULTS];
  sector_fault sec_faults[MAX_FAULTS];
  uint32_t fail_above_hz;
  uint32_t remove_after;  // 0: off; n: leave after n more blocks
  sdcard_stats_t stats;
};

namespace {

sdcard cards[SDCARD_MAX];
// Kept in step with the card's own slot field by sdcard_insert and sdcard_remove: slots[c->slot]
// is c, or the field is -1.
sdcard *slots[SDCARD_SLOTS];

// ---- Register builders ------------------------------------------------------------------

// Stores value into bits [start + width - 1 : start] of a 128-bit big-endian register.
void put_bits(uint8_t *reg, int start, int width, uint32_t value);

void put_field(uint8_t *reg, sdmmc_field f, uint32_t value) { put_bits(reg, f.start, f.width, value); }

void put_bits(uint8_t *reg, int start, int width, uint32_t value)
{
  // Goes bit by bit, so a field may cross byte borders. Bit 0 is the lowest bit of reg[15] and bit
  // 127 the highest of reg[0].
  for (int i = 0; i < width; i++) {
    int bit = start + i;
    uint8_t &byte = reg[15 - bit / 8];
    uint8_t mask = uint8_t(1u << (bit % 8));
    byte = (value >> i) & 1 ? byte | mask : byte & ~mask;
  }
}

uint8_t crc7(const uint8_t *data, int len)
{
  uint8_t crc = 0;
  for (int i = 0; i < len; i++) {
    uint8_t d = data[i];
    for (int b = 0; b < 8; b++) {
      crc <<= 1;
      // Data goes in from its highest bit. After the shift, bit 7 of crc holds the bit that fell
      // out of the 7-bit remainder; where it differs from the data bit, the polynomial x^7 + x^3 +
      // 1 is applied as 0x09.
      if (((d << b) ^ crc) & 0x80)
        crc ^= 0x09;
    }
  }
  return crc & 0x7f;
}

// The CRC covers the first 15 bytes and sits above an end bit that is always 1. It has to run
// after the last field change, and again whenever a field is changed later.
void seal(uint8_t *reg) { reg[15] = uint8_t(crc7(reg, 15) << 1 | 1); }

// Reads mmc and high_capacity, so both must be settled first. The serial number contains the
// card's index, which tells two open cards apart.
void build_cid(sdcard &c)
{
  memset(c.cid, 0, sizeof c.cid);
  if (c.mmc) {
    put_field(c.cid, CID_MID, 0x15);
    put_field(c.cid, MMC_CID_CBX, 1);  // BGA
    put_field(c.cid, MMC_CID_OID, 0x01);
    const char *pnm = "SIMMMC";
    // The first character goes into the highest byte of the name field and each further one 8 bits
    // lower.
    for (int i = 0; i < MMC_CID_PNM_LEN; i++)
      put_bits(c.cid, CID_PNM_TOP - 8 * i, 8, uint8_t(pnm[i]));
    put_field(c.cid, MMC_CID_PRV, 0x41);  // 4.1
    put_field(c.cid, MMC_CID_PSN, 0x4d4d0000u + uint32_t(c.index));
    put_field(c.cid, MMC_CID_MDT_MONTH, 1);  // January 2010
    // The MMC year field counts from 1997, so 13 means 2010; the SD field below counts from 2000
    // and holds 10.
    put_field(c.cid, MMC_CID_MDT_YEAR, 13);
  } else {
    put_field(c.cid, CID_MID, 0x42);
    put_field(c.cid, CID_OID, 0x4353);  // "CS"
    const char *pnm = c.high_capacity ? "SIMHC" : "SIMSC";
    for (int i = 0; i < CID_PNM_LEN; i++)
      put_bits(c.cid, CID_PNM_TOP - 8 * i, 8, uint8_t(pnm[i]));
    put_field(c.cid, CID_PRV, 0x10);  // 1.0
    put_field(c.cid, CID_PSN, 0x53440000u + uint32_t(c.index));
    put_field(c.cid, CID_MDT_YEAR, 10);  // 2010
    put_field(c.cid, CID_MDT_MONTH, 1);
  }
  seal(c.cid);
}

// C_SIZE, C_SIZE_MULT and READ_BL_LEN of a CSD 1.0 for the largest capacity
// at most size bytes.
void small_geometry(uint64_t size, uint32_t *c_size, uint32_t *mult, uint32_t *bl_len)
{
  *bl_len = size > (2ull << 30) ? 11 : size > (1ull << 30) ? 10 : 9;
  // For 128 MB and 512-byte blocks there are 262144 blocks. The multiplier rises to 4, where
  // 262144 >> 6 = 4096 units remain, so C_SIZE is 4095 and the capacity comes out exact.
  uint64_t blocks = size >> *bl_len;
  *mult = 0;
  while (*mult < 7 && (blocks >> (*mult + 2)) > 4096)
    (*mult)++;
  // A tail smaller than one unit is cut off. The 64 KB minimum in sdcard_open leaves at least 32
  // units, so the subtraction below cannot wrap.
  uint64_t units = blocks >> (*mult + 2);
  *c_size = uint32_t(std::min<uint64_t>(units, 4096) - 1);
}

// Besides the register this sets capacity and sectors, which the address checks and build_ext_csd
// rely on. kind-dependent flags such as high_capacity must be set before the call.
void build_csd(sdcard &c, uint64_t size)
{
  memset(c.csd, 0, sizeof c.csd);
  uint8_t *r = c.csd;
  put_field(r, CSD_TAAC, CSD_TAAC_1MS);
  put_field(r, CSD_NSAC, 0x00);
  put_field(r, CSD_TRAN_SPEED, CSD_TRAN_SPEED_25MHZ);
  put_field(r, CSD_CCC, c.mmc ? 0x0f5 : 0x5b5);
  put_field(r, CSD_READ_BL_PARTIAL, 1);
  put_field(r, CSD_ERASE_BLK_EN, 1);
  put_field(r, CSD_SECTOR_SIZE, 0x7f);
  put_field(r, CSD_R2W_FACTOR, 2);
  put_field(r, CSD_TMP_WRITE_PROTECT, c.cfg.write_protect ? 1 : 0);
  if (c.high_capacity && !c.mmc) {
    put_field(r, CSD_STRUCTURE, CSD_STRUCTURE_SD_V2);
    put_field(r, CSD_READ_BL_LEN, 9);
    // The image size is rounded down to whole units, and the capacity is computed back from the
    // field, so the model never accepts a sector beyond what the register announces.
    uint32_t c_size = uint32_t(size / SDHC_UNIT) - 1;
    put_field(r, CSD2_C_SIZE, c_size);
    put_field(r, CSD_WRITE_BL_LEN, 9);
    c.capacity = uint64_t(c_size + 1) * SDHC_UNIT;
  } else {
    uint32_t c_size, mult, bl_len;
    if (c.mmc && c.high_capacity) {
      c_size = 0xfff, mult = 7, bl_len = 9;  // capacity in EXT_CSD SEC_COUNT
      c.capacity = size / SECTOR_SIZE * SECTOR_SIZE;
    } else {
      small_geometry(size, &c_size, &mult, &bl_len);
      c.capacity = uint64_t(c_size + 1) << (mult + 2) << bl_len;
    }
    put_field(r, CSD_STRUCTURE, c.mmc ? CSD_STRUCTURE_MMC : 0);
    if (c.mmc)
      put_field(r, CSD_SPEC_VERS, c.cfg.mmc_spec_vers ? c.cfg.mmc_spec_vers : 4);
    put_field(r, CSD_READ_BL_LEN, bl_len);
    put_field(r, CSD_C_SIZE, c_size);
    put_field(r, CSD_VDD_R_CURR_MIN, 7);
    put_field(r, CSD_VDD_R_CURR_MAX, 6);
    put_field(r, CSD_VDD_W_CURR_MIN, 7);
    put_field(r, CSD_VDD_W_CURR_MAX, 6);
    put_field(r, CSD_C_SIZE_MULT, mult);
    put_field(r, CSD_WRITE_BL_LEN, bl_len);
  }
  // Has to follow the last put_field, as the CRC covers all of them.
  seal(r);
  c.sectors = uint32_t(c.capacity / SECTOR_SIZE);
}

void build_ext_csd(sdcard &c)
{
  uint8_t *e = c.ext_csd;
  memset(e, 0, sizeof c.ext_csd);
  e[EXT_CSD_REV] = 2;
  e[EXT_CSD_STRUCTURE] = 2;
  e[EXT_CSD_CARD_TYPE] = EXT_CSD_CARD_TYPE_26 | EXT_CSD_CARD_TYPE_52;
  // A byte-addressed card reports 0 here and leaves its capacity to the CSD. The sector count
  // comes from build_csd, which must have run.
  put_le32(e + EXT_CSD_SEC_COUNT, c.high_capacity ? c.sectors : 0);
}

// The built-in CIS of a function.
uint32_t builtin_cis(const sdcard &c, int fn, uint8_t *out)
{
  // Writes a chain of tuples, each a code, a length and that many body bytes, and returns the
  // bytes used. out needs room for the whole chain, as nothing checks it here.
  uint32_t n = 0;
  auto put = [&](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
      out[n++] = b;
  };
  // An unset block size becomes 256 for function 0 and 512 for the others.
  uint16_t bs = c.cfg.sdio_block_size[fn] ? c.cfg.sdio_block_size[fn] : fn == 0 ? 256 : 512;
  if (fn == 0) {
    put({CISTPL_MANFID, 4, 0x96, 0x02, 0x47, 0x53});
    put({CISTPL_FUNCID, 2, CISTPL_FUNCID_SDIO, 0x00});
    out[n++] = CISTPL_FUNCE;
    out[n++] = 4;
    // n stays at the start of the 4-byte body while its parts are placed by offset, and moves on
    // only afterwards.
    out[n] = CISTPL_FUNCE_FN0;
    put_le16(out + n + CISTPL_FUNCE_FN0_BLKSIZE, bs);
    out[n + 3] = 0x32;  // MAX_TRAN_SPEED: 25 Mbit/s
    n += 4;
    const char *strs[] = {"Camsim", "SDIO model"};
    out[n++] = CISTPL_VERS_1;
    // The length byte is reserved here and filled in once the strings are in place.
    uint32_t len_at = n++;
    put({1, 0});
    for (const char *s : strs) {
      size_t l = strlen(s) + 1;
      memcpy(out + n, s, l);
      n += uint32_t(l);
    }
    out[n++] = 0xff;  // end of the strings
    // Counts what follows the length byte: 2 version bytes, 7 and 11 bytes of strings with their
    // terminators and the end mark, 21 in all.
    out[len_at] = uint8_t(n - len_at - 1);
  } else {
    put({CISTPL_FUNCID, 2, CISTPL_FUNCID_SDIO, 0x00});
    out[n++] = CISTPL_FUNCE;
    out[n++] = CISTPL_FUNCE_FUNC_LEN;
    uint8_t body[CISTPL_FUNCE_FUNC_LEN] = {CISTPL_FUNCE_FUNC};
    put_le16(body + CISTPL_FUNCE_FUNC_BLKSIZE, bs);
    memcpy(out + n, body, sizeof body);
    n += sizeof body;
  }
  out[n++] = CISTPL_END;
  return n;
}

void build_sdio(sdcard &c)
{
  int nfn = c.cfg.sdio_functions > 0 ? std::min(c.cfg.sdio_functions, int(SDIO_MAX_FUNCS)) : 1;
  // The clamped count is written back because the register and command code checks function
  // numbers against cfg, and these index fbr and cis.
  c.cfg.sdio_functions = nfn;
  memset(c.cccr, 0, sizeof c.cccr);
  memset(c.fbr, 0, sizeof c.fbr);
  c.cccr[SDIO_CCCR_REV] = 0x32;     // CCCR 1.20, SDIO 2.00
  c.cccr[SDIO_CCCR_SD_REV] = 0x02;  // SD physical layer 2.00
  c.cccr[SDIO_CCCR_CAPS] = SDIO_CAP_SDC | SDIO_CAP_SMB | SDIO_CAP_S4MI;
  for (int fn = 0; fn <= nfn; fn++) {
    // Function 1 gets 0x1400, stored as the bytes 0x00, 0x14, 0x00.
    uint32_t ptr = CIS_BASE + uint32_t(fn) * CIS_STRIDE;
    // Function 0 has its pointer in the CCCR, the others in their own FBR.
    uint8_t *p = fn == 0 ? &c.cccr[SDIO_CCCR_CIS_PTR] : &c.fbr[fn][SDIO_FBR_CIS_PTR];
    put_le16(p, uint16_t(ptr));  // 24 bits, little-endian
    p[2] = uint8_t(ptr >> 16);
    if (c.cfg.cis[fn] && c.cfg.cis_len[fn]) {
      // A supplied CIS longer than one stride is cut, so it cannot run into the next function's
      // area.
      c.cis_len[fn] = std::min<uint32_t>(c.cfg.cis_len[fn], CIS_STRIDE);
      memcpy(c.cis[fn], c.cfg.cis[fn], c.cis_len[fn]);
    } else {
      c.cis_len[fn] = builtin_cis(c, fn, c.cis[fn]);
    }
    // 0xff is also the end tuple's code, so a host that walks past the supplied bytes finds the
    // chain closed.
    memset(c.cis[fn] + c.cis_len[fn], 0xff, CIS_STRIDE - c.cis_len[fn]);
  }
}

// ---- Card state -------------------------------------------------------------------------

// The memory part after CMD0 or power-on. A combo card keeps the relative
// address it shares with its I/O part.
void mem_reset(sdcard &c)
{
  c.st = IDLE;
  if (!c.sdio)
    c.rca = 0;
  c.app_cmd = false;
  c.pending = 0;
  c.init_polls = 0;
  c.ready = false;
  c.blocklen = SECTOR_SIZE;
  c.width = 1;
  c.hs = false;
  c.mode = X_NONE;
  c.over_read = false;
  c.bustest_read = false;
  // These are the two bytes that the MMC switch command can change; the rest of EXT_CSD stays as
  // built.
  if (c.mmc) {
    c.ext_csd[EXT_CSD_BUS_WIDTH] = EXT_CSD_BUS_WIDTH_1;
    c.ext_csd[EXT_CSD_HS_TIMING] = 0;
  }
}

void power_on_reset(sdcard &c)
{
  // Cleared here because mem_reset keeps the address of a card with an I/O part.
  c.rca = 0;
  mem_reset(c);
  c.io_ready = false;
  c.io_polls = 0;
  c.io_selected = false;
  c.cccr[SDIO_CCCR_IO_ENABLE] = c.cccr[SDIO_CCCR_IO_READY] = c.cccr[SDIO_CCCR_INT_ENABLE] = 0;
  c.cccr[SDIO_CCCR_BUS_IF] = 0;
  c.cccr[SDIO_CCCR_HIGH_SPEED] = 0;
}

// The polls are compared with >, so with the default of 3 the card becomes ready on the fourth
// one.
int ready_after(const sdcard &c) { return c.cfg.ready_after > 0 ? c.cfg.ready_after : 3; }

// before is the state in which the command arrived, which is what the response reports. The call
// also consumes the pending errors, so it may run only once per response.
uint32_t status_word(sdcard &c, state before)
{
  uint32_t s = c.pending | (uint32_t(before) << SDMMC_R1_STATE_SHIFT);
  if (c.st == TRAN || c.st == RCV || before == TRAN)
    s |= SDMMC_R1_READY_FOR_DATA;
  if (c.app_cmd)
    s |= SDMMC_R1_APP_CMD;
  c.pending = 0;
  return s;
}

void r1(sdcard &c, sdcard_resp_t *r, state before) { r->bits[0] = status_word(c, before); }

// Long response from a 16-byte register (CRC byte dropped).
void r2(const uint8_t *reg, sdcard_resp_t *r)
{
  r->long_resp = 1;
  // bits[0] takes bytes 11-14, bits[1] bytes 7-10, bits[2] bytes 3-6 and bits[3] bytes 0-2. Bit 8
  // of the register thus lands in bit 0 of bits[0].
  r->bits[0] = get_be32(reg + 11);
  r->bits[1] = get_be32(reg + 7);
  r->bits[2] = get_be32(reg + 3);
  r->bits[3] = get_be32(reg) >> 8;
}

// Sector of a data address, or false with ADDRESS_ERROR / OUT_OF_RANGE.
bool sector_of(sdcard &c, uint32_t arg, uint32_t *sector)
{
  uint32_t s = arg;
  // A byte address of 1024 is sector 2, while 1000 is refused as misaligned. A high-capacity card
  // takes the argument as the sector number.
  if (!c.high_capacity) {
    if (arg % SECTOR_SIZE) {
      c.pending |= SDMMC_R1_ADDRESS_ERROR;
      return false;
    }
    s = arg / SECTOR_SIZE;
  }
  if (s >= c.sectors) {
    c.pending |= SDMMC_R1_OUT_OF_RANGE;
    return false;
  }
  *sector = s;
  return true;
}

// Copies the data, so callers may pass a local buffer of up to the 512 bytes of regbuf.
// sdcard_bus_read returns the card to the transfer state after the last byte.
void start_reg_read(sdcard &c, const uint8_t *data, uint32_t len)
{
  memcpy(c.regbuf, data, len);
  c.reglen = len;
  c.regpos = 0;
  c.mode = X_REG_READ;
  c.st = DATA;
}

// SD SWITCH_FUNC status (64 bytes) for a mode-and-functions argument.
void sd_switch(sdcard &c, uint32_t arg)
{
  uint8_t s[SD_SWITCH_STATUS_LEN] = {};
  bool hs_ok = !c.cfg.no_high_speed;
  put_be16(s + SD_SWITCH_MAX_CURRENT, 200);  // mA
  // Supported functions: group 1 default, high speed (when it has it) and
  // 15; group 2 default and 15; groups 3-6 their defaults and 15.
  uint16_t hs = 1u << SD_SWITCH_FUNC_HIGH_SPEED;
  // Bit n of a support word stands for function n of the group, so 0x8001 names functions 0 and
  // 15.
  put_be16(s + sd_switch_support_at(1), uint16_t(0x8001u | (hs_ok ? hs : 0)));
  for (int g = 2; g <= 6; g++)
    put_be16(s + sd_switch_support_at(g), 0x8001u);
  uint32_t g1 = arg & SD_SWITCH_GROUP_MASK;
  uint32_t g2 = (arg >> SD_SWITCH_GROUP2_SHIFT) & SD_SWITCH_GROUP_MASK;
  // A request for no change reports the function in use, a supported one reports itself, and
  // anything else yields the no-change code as a refusal.
  uint8_t r1n = g1 == SD_SWITCH_NO_CHANGE ? uint8_t(c.hs ? SD_SWITCH_FUNC_HIGH_SPEED : SD_SWITCH_FUNC_DEFAULT)
                : (g1 == SD_SWITCH_FUNC_DEFAULT || (g1 == SD_SWITCH_FUNC_HIGH_SPEED && hs_ok))
                    ? uint8_t(g1)
                    : SD_SWITCH_NO_CHANGE;
  uint8_t r2n = g2 == SD_SWITCH_NO_CHANGE || g2 == SD_SWITCH_FUNC_DEFAULT ? 0 : SD_SWITCH_NO_CHANGE;
  s[sd_switch_result_at(1)] |= uint8_t(r1n << sd_switch_result_shift(1));
  s[sd_switch_result_at(2)] |= uint8_t(r2n << sd_switch_result_shift(2));
  s[SD_SWITCH_VERSION] = 0x00;
  // A query gets the same answer as a real switch but changes nothing. One refused group keeps the
  // other from switching as well.
  if ((arg & SD_SWITCH_MODE_SET) && r1n != SD_SWITCH_NO_CHANGE && r2n != SD_SWITCH_NO_CHANGE)
    c.hs = r1n == SD_SWITCH_FUNC_HIGH_SPEED;
  start_reg_read(c, s, sizeof s);
}

// ---- SDIO register space -----------------------------------------------------------------

// One register of function fn; false for an address without a register.
bool io_read(sdcard &c, int fn, uint32_t addr, uint8_t *out)
{
  if (fn == 0) {
    if (addr < SDIO_CCCR_SIZE) {
      *out = c.cccr[addr];
      return true;
    }
    if (addr < sdio_fbr(SDIO_MAX_FUNCS + 1)) {
      int f = int(addr >> SDIO_FBR_SHIFT);
      if (f > c.cfg.sdio_functions)
        return false;
      *out = c.fbr[f][addr & 0xff];
      return true;
    }
    if (addr >= CIS_BASE && addr < CIS_END) {
      uint32_t f = (addr - CIS_BASE) / CIS_STRIDE;
      // The CIS area is larger than the functions need; addresses past the last function's CIS
      // read as 0xff instead of failing.
      if (f > uint32_t(c.cfg.sdio_functions)) {
        *out = 0xff;
        return true;
      }
      *out = c.cis[f][(addr - CIS_BASE) % CIS_STRIDE];
      return true;
    }
    return false;
  }
  // An I/O function's own registers: 256 bytes of scratch storage.
  if (addr >= SDIO_CCCR_SIZE)
    return false;
  *out = c.fbr[fn][addr];  // FBR storage doubles as the function's registers
  return true;
}

// False only where there is no register. A write to a read-only register returns true and is
// dropped, so the host sees no error for it.
bool io_write(sdcard &c, int fn, uint32_t addr, uint8_t v)
{
  if (fn == 0) {
    switch (addr) {
    case SDIO_CCCR_IO_ENABLE:  // the functions are ready at once
      // Drops bits of functions that the card lacks and bit 0: with two functions the mask is
      // 0x06.
      c.cccr[SDIO_CCCR_IO_ENABLE] = v & uint8_t(((1u << (c.cfg.sdio_functions + 1)) - 1) & ~1u);
      c.cccr[SDIO_CCCR_IO_READY] = c.cccr[SDIO_CCCR_IO_ENABLE];
      return true;
    case SDIO_CCCR_INT_ENABLE: c.cccr[SDIO_CCCR_INT_ENABLE] = v; return true;
    case SDIO_CCCR_IO_ABORT:  // RES resets the I/O part
      // The host must poll and select the I/O part again. io_polls keeps its count, so a part that
      // was ready becomes ready on the next poll that names a voltage.
      if (v & SDIO_IO_ABORT_RES)
        c.io_ready = false, c.io_selected = false;
      return true;
    case SDIO_CCCR_BUS_IF: c.cccr[SDIO_CCCR_BUS_IF] = v & SDIO_BUS_IF_MASK; return true;
    case SDIO_CCCR_FN0_BLKSIZE:
    case SDIO_CCCR_FN0_BLKSIZE + 1:
    case SDIO_CCCR_HIGH_SPEED: c.cccr[addr] = v; return true;
    default:
      if (addr < 0x100)
        return true;  // read-only registers ignore writes
      // Within an FBR only the two block size bytes are stored; the other offsets accept the write
      // and ignore it.
      if (addr < 0x800 && int(addr >> 8) <= c.cfg.sdio_functions) {
        uint32_t off = addr & 0xff;
        if (off == SDIO_FBR_BLKSIZE || off == SDIO_FBR_BLKSIZE + 1)
          c.fbr[addr >> 8][off] = v;
        return true;
      }
      return false;
    }
  }
  if (addr >= 0x100)
    return false;
  c.fbr[fn][addr] = v;
  return true;
}

void r5(sdcard &c, sdcard_resp_t *r, uint8_t flags, uint8_t data)
{
  // The flags end up in bits 8-15 of the response and the data byte in bits 0-7.
  flags |= c.io_selected ? SDIO_R5_STATE_CMD : 0;
  r->bits[0] = uint32_t(flags) << 8 | data;
}

int io_command(sdcard &c, uint32_t index, uint32_t arg, sdcard_resp_t *r)
{
  switch (index) {
  case SDMMC_CMD_IO_SEND_OP_COND: {
    uint32_t ocr = OCR_VOLTAGES;
    // An argument without a voltage is only an inquiry and does not count as a poll.
    if (arg & SDMMC_OCR_VOLTAGE_MASK) {
      if (!c.cfg.never_ready && ++c.io_polls > ready_after(c))
        c.io_ready = true;
    }
    uint32_t w = ocr | uint32_t(c.cfg.sdio_functions) << SDIO_R4_NFUNC_SHIFT |
                 (c.memory ? SDIO_R4_MEMORY : 0);
    if (c.io_ready)
      w |= SDIO_R4_READY;
    r->bits[0] = w;
    return SDCARD_BUS_OK;
  }
  case SDMMC_CMD_IO_RW_DIRECT: {
    // An unselected I/O part does answer, with the illegal-command flag, unlike a memory part,
    // which stays silent.
    if (!c.io_selected) {
      r5(c, r, SDIO_R5_ILLEGAL_COMMAND, 0);
      return SDCARD_BUS_OK;
    }
    int fn = int((arg >> SDIO_ARG_FN_SHIFT) & SDIO_ARG_FN_MASK);
    uint32_t addr = (arg >> SDIO_ARG_ADDR_SHIFT) & SDIO_ARG_ADDR_MASK;
    if (fn > c.cfg.sdio_functions) {
      r5(c, r, SDIO_R5_FUNCTION_NUMBER, 0);
      return SDCARD_BUS_OK;
    }
    uint8_t v = 0;
    bool ok = true;
    if (arg & SDIO_ARG_WRITE) {
      ok = io_write(c, fn, addr, uint8_t(arg & SDIO_ARG_DATA_MASK));
      // Read-after-write returns what the register holds, which can differ from the byte sent
      // where io_write masks or ignores it.
      if (ok && (arg & SDIO_ARG_RAW))
        io_read(c, fn, addr, &v);
    } else {
      ok = io_read(c, fn, addr, &v);
    }
    r5(c, r, ok ? 0 : SDIO_R5_OUT_OF_RANGE, v);
    return SDCARD_BUS_OK;
  }
  case SDMMC_CMD_IO_RW_EXTENDED: {
    if (!c.io_selected) {
      r5(c, r, SDIO_R5_ILLEGAL_COMMAND, 0);
      return SDCARD_BUS_OK;
    }
    int fn = int((arg >> SDIO_ARG_FN_SHIFT) & SDIO_ARG_FN_MASK);
    if (fn > c.cfg.sdio_functions) {
      r5(c, r, SDIO_R5_FUNCTION_NUMBER, 0);
      return SDCARD_BUS_OK;
    }
    // Only the function, start address and direction are noted here. The data moves in
    // sdcard_bus_read or sdcard_bus_write, whose len sets the amount, so the count in the argument
    // is not needed.
    c.io_fn = fn;
    c.io_inc = (arg & SDIO_ARG_INCREMENT) != 0;
    c.addr = (arg >> SDIO_ARG_ADDR_SHIFT) & SDIO_ARG_ADDR_MASK;
    c.mode = (arg & SDIO_ARG_WRITE) ? X_IO_WRITE : X_IO_READ;
    r5(c, r, 0, 0);
    return SDCARD_BUS_OK;
  }
  default: return SDCARD_BUS_NO_RESPONSE;
  }
}

// ---- Memory commands ----------------------------------------------------------------------

// A command that is not legal now: no response, ILLEGAL_COMMAND in the next R1.
int illegal(sdcard &c)
{
  // Stays pending because there is no response to carry it; a later status response shows it once.
  c.pending |= SDMMC_R1_ILLEGAL_COMMAND;
  c.app_cmd = false;
  return SDCARD_BUS_NO_RESPONSE;
}

int app_command(sdcard &c, uint32_t index, uint32_t arg, sdcard_resp_t *r, state before)
{
  switch (index) {
  case SDMMC_ACMD_SET_BUS_WIDTH:
    if (c.st != TRAN)
      return illegal(c);
    c.width = (arg & 3) == SDMMC_ACMD6_BUS_4BIT ? 4 : 1;
    r1(c, r, before);
    return SDCARD_BUS_OK;
  case SDMMC_ACMD_SD_STATUS: {
    if (c.st != TRAN)
      return illegal(c);
    uint8_t s[64] = {};
    s[0] = c.width == 4 ? 0x80 : 0x00;  // DAT_BUS_WIDTH
    r1(c, r, before);
    start_reg_read(c, s, sizeof s);
    return SDCARD_BUS_OK;
  }
  case SDMMC_ACMD_SEND_NUM_WR_BLOCKS: {
    if (c.st != TRAN)
      return illegal(c);
    uint32_t n = c.stats.blocks_written;
    uint8_t s[4];
    put_be32(s, n);
    r1(c, r, before);
    start_reg_read(c, s, sizeof s);
    return SDCARD_BUS_OK;
  }
  case SDMMC_ACMD_SET_WR_BLK_ERASE_COUNT:
    if (c.st != TRAN)
      return illegal(c);
    c.pre_erase = arg & 0x7fffff;
    r1(c, r, before);
    return SDCARD_BUS_OK;
  case SDMMC_ACMD_SD_SEND_OP_COND:
    if (c.st != IDLE && c.st != READY)
      return illegal(c);
    // A high-capacity card stays busy for a host that does not say it
    // supports high capacity.
    if ((arg & SDMMC_OCR_VOLTAGE_MASK) && (!c.high_capacity || (arg & SDMMC_OCR_HCS))) {
      if (!c.cfg.never_ready && ++c.init_polls > ready_after(c)) {
        c.ready = true;
        c.st = READY;
      }
    }
    // The capacity bit is given together with the ready bit; until then the host sees the voltages
    // alone.
    r->bits[0] = OCR_VOLTAGES | (c.ready ? SDMMC_OCR_BUSY | (c.high_capacity ? SDMMC_OCR_HCS : 0) : 0);
    c.app_cmd = false;
    return SDCARD_BUS_OK;
  case SDMMC_ACMD_SET_CLR_CARD_DETECT:
    if (c.st != TRAN)
      return illegal(c);
    r1(c, r, before);
    return SDCARD_BUS_OK;
  case SDMMC_ACMD_SEND_SCR: {
    if (c.st != TRAN)
      return illegal(c);
    uint8_t scr[8] = {0x02, 0x35, 0x80, 0x00};  // SD 2.00, 1- and 4-bit
    r1(c, r, before);
    start_reg_read(c, scr, sizeof scr);
    return SDCARD_BUS_OK;
  }
  default: return -1;  // not an application command: handled as the ordinary one
  }
}

int mem_command(sdcard &c, uint32_t index, uint32_t arg, sdcard_resp_t *r)
{
  // Kept because many cases change c.st before or after they build the response, which has to show
  // the old state.
  state before = c.st;
  bool was_app = c.app_cmd;
  if (was_app && !c.mmc) {
    int rc = app_command(c, index, arg, r, before);
    // Cleared only after the call, so that an application command's status still carries the
    // APP_CMD bit. The prefix is used up even when the command turns out to be an ordinary one.
    c.app_cmd = false;
    // -1 means that the index is no application command and falls through to the switch, so the
    // SDCARD_BUS_ codes must not be negative.
    if (rc >= 0)
      return rc;
  }
  c.app_cmd = false;
  switch (index) {
  case SDMMC_CMD_GO_IDLE_STATE: mem_reset(c); return SDCARD_BUS_NO_RESPONSE;
  case SDMMC_CMD_SEND_OP_COND:
    if (!c.mmc || (c.st != IDLE && c.st != READY))
      return illegal(c);
    // Each MMC poll counts, whatever its argument, unlike the SD and I/O polls, which need a
    // voltage.
    if (!c.cfg.never_ready && ++c.init_polls > ready_after(c)) {
      c.ready = true;
      c.st = READY;
    }
    r->bits[0] = OCR_VOLTAGES | OCR_MMC_DUAL | (c.ready ? SDMMC_OCR_BUSY : 0) |
                 (c.high_capacity ? SDMMC_OCR_SECTOR_MODE : 0);
    return SDCARD_BUS_OK;
  case SDMMC_CMD_ALL_SEND_CID:
    if (c.st != READY)
      return illegal(c);
    r2(c.cid, r);
    c.st = IDENT;
    return SDCARD_BUS_OK;
  case SDMMC_CMD_SEND_RELATIVE_ADDR:
    // The host chooses an MMC card's address, while an SD card chooses its own below and reports
    // it.
    if (c.mmc) {
      if (c.st != IDENT)
        return illegal(c);
      c.rca = uint16_t(arg >> SDMMC_RCA_SHIFT);
      c.st = STBY;
      r1(c, r, before);
      return SDCARD_BUS_OK;
    }
    if (c.st != IDENT && c.st != STBY)
      return illegal(c);
    // Chosen once and then kept, so a repeated command gives the same address. The card with index
    // 1 gets 0x2345.
    if (c.rca == 0)
      c.rca = uint16_t(0x1234 + c.index * 0x1111);
    c.st = STBY;
    {
      // The response has 16 bits for status: three error bits are moved down from the upper half
      // and the low bits stay in place. Fetching the word clears all pending errors, including
      // those that do not fit.
      uint32_t s = status_word(c, before);
      r->bits[0] = uint32_t(c.rca) << SDMMC_RCA_SHIFT |
                   (s & SDMMC_R1_COM_CRC_ERROR ? SDMMC_R6_COM_CRC_ERROR : 0) |
                   (s & SDMMC_R1_ILLEGAL_COMMAND ? SDMMC_R6_ILLEGAL_COMMAND : 0) |
                   (s & SDMMC_R1_ERROR ? SDMMC_R6_ERROR : 0) | (s & SDMMC_R6_STATUS_LOW);
    }
    return SDCARD_BUS_OK;
  case SDMMC_CMD_SET_DSR:
    if (c.st != STBY)
      return illegal(c);
    return SDCARD_BUS_NO_RESPONSE;
  case SDMMC_CMD_SWITCH:
    if (c.st != TRAN)
      return illegal(c);
    if (c.mmc) {  // SWITCH: write a byte of EXT_CSD
      uint32_t access = (arg >> MMC_SWITCH_ACCESS_SHIFT) & 3, idx = (arg >> MMC_SWITCH_INDEX_SHIFT) & 0xff,
               val = (arg >> MMC_SWITCH_VALUE_SHIFT) & 0xff;
      // Just the bus width and timing bytes can be written. For any other request the error is set
      // before r1 runs, so this command's own response already shows it.
      if (access == MMC_SWITCH_ACCESS_WRITE_BYTE && (idx == EXT_CSD_BUS_WIDTH || idx == EXT_CSD_HS_TIMING)) {
        c.ext_csd[idx] = uint8_t(val);
        if (idx == EXT_CSD_BUS_WIDTH)
          c.width = val == EXT_CSD_BUS_WIDTH_8 ? 8 : val == EXT_CSD_BUS_WIDTH_4 ? 4 : 1;
        else
          c.hs = val == 1;
      } else {
        c.pending |= SDMMC_R1_SWITCH_ERROR;
      }
      r1(c, r, before);
      r->busy_ns = 50 * VTIME_US;  // DAT0 busy while the card switches
      return SDCARD_BUS_OK;
    }
    r1(c, r, before);
    sd_switch(c, arg);  // SWITCH_FUNC
    return SDCARD_BUS_OK;
  case SDMMC_CMD_SELECT_CARD:
    // Address 0 deselects, even on a card that has not been given an address.
    if (uint16_t(arg >> SDMMC_RCA_SHIFT) == c.rca && c.rca != 0) {
      if (c.st != STBY && c.st != TRAN)
        return illegal(c);
      r1(c, r, before);
      r->busy_ns = 10 * VTIME_US;
      c.st = TRAN;
    } else {
      if (c.st == TRAN || c.st == DATA)
        c.st = STBY;
      return SDCARD_BUS_NO_RESPONSE;  // a deselected card does not answer
    }
    return SDCARD_BUS_OK;
  case SDMMC_CMD_SEND_IF_COND:
    // One command number with two meanings: EXT_CSD read for MMC, interface condition for SD.
    if (c.mmc) {  // SEND_EXT_CSD
      if (c.st != TRAN)
        return illegal(c);
      r1(c, r, before);
      start_reg_read(c, c.ext_csd, sizeof c.ext_csd);
      return SDCARD_BUS_OK;
    }
    // SEND_IF_COND
    if (c.st != IDLE || c.cfg.sd_v1)
      return illegal(c);
    r->bits[0] = (arg & SD_IF_COND_VHS_MASK) |
                 (c.cfg.cmd8_bad_pattern ? 0x55 : (arg & SD_IF_COND_PATTERN_MASK));
    return SDCARD_BUS_OK;
  case SDMMC_CMD_SEND_CSD:
  case SDMMC_CMD_SEND_CID:
    // Legal in standby only, so a host has to read these registers before selecting the card or
    // after deselecting it.
    if (c.st != STBY || uint16_t(arg >> SDMMC_RCA_SHIFT) != c.rca)
      return illegal(c);
    r2(index == SDMMC_CMD_SEND_CSD ? c.csd : c.cid, r);
    return SDCARD_BUS_OK;
  case SDMMC_CMD_STOP_TRANSMISSION:
    if (c.st != DATA && c.st != RCV)
      return illegal(c);
    // Built before the out-of-range bit is added below, which is what defers that bit to the next
    // status.
    r1(c, r, before);
    // The read ahead past the last sector ran while the stop was on its
    // way: OUT_OF_RANGE comes too late for this response and shows in the
    // status of the next command (cleared once it has been read).
    if (c.over_read)
      c.pending |= SDMMC_R1_OUT_OF_RANGE;
    c.over_read = false;
    // The stop programs what the buffer still holds: nothing when the
    // last block filled it (it was programmed after that block).
    if (c.mode == X_WRITE && (c.addr - c.cmd_start) % WRITE_BUFFER_BLOCKS != 0)
      r->busy_ns = c.cfg.write_busy_ns;
    // Cleared after the busy check above, which still needs the mode. A write stopped after 40
    // blocks leaves 8 in the buffer and is busy; one stopped after 64 is not.
    c.mode = X_NONE;
    c.st = TRAN;
    return SDCARD_BUS_OK;
  case SDMMC_CMD_SEND_STATUS:
    // Before the card has an address there is nothing the argument could match, so the command is
    // illegal in these states.
    if (c.st == IDLE || c.st == READY || c.st == IDENT || uint16_t(arg >> SDMMC_RCA_SHIFT) != c.rca)
      return illegal(c);
    r1(c, r, before);
    return SDCARD_BUS_OK;
  case SDMMC_CMD_BUSTEST_R:
    if (!c.mmc || c.st != BTST)
      return illegal(c);
    r1(c, r, before);
    {
      uint8_t pat[8] = {};
      for (int i = 0; i < 8; i++)
        pat[i] = uint8_t(~c.bustest[i]);
      start_reg_read(c, pat, sizeof pat);
      // Tells sdcard_bus_read to shape the answer by the host's bus width and to skip the width
      // check, because the test runs before the card's width is switched.
      c.bustest_read = true;
    }
    return SDCARD_BUS_OK;
  case SDMMC_CMD_GO_INACTIVE_STATE: c.st = INA; return SDCARD_BUS_NO_RESPONSE;
  case SDMMC_CMD_SET_BLOCKLEN:
    if (c.st != TRAN)
      return illegal(c);
    // A high-capacity card accepts any length and stays at 512; a byte-addressed card reports an
    // error for anything else.
    if (arg != SECTOR_SIZE && !c.high_capacity)
      c.pending |= SDMMC_R1_BLOCK_LEN_ERROR;
    else
      c.blocklen = SECTOR_SIZE;
    r1(c, r, before);
    return SDCARD_BUS_OK;
  case SDMMC_CMD_READ_SINGLE_BLOCK:
  case SDMMC_CMD_READ_MULTIPLE_BLOCK:
  case SDMMC_CMD_WRITE_BLOCK:
  case SDMMC_CMD_WRITE_MULTIPLE_BLOCK: {
    if (c.st != TRAN)
      return illegal(c);
    bool write = index == SDMMC_CMD_WRITE_BLOCK || index == SDMMC_CMD_WRITE_MULTIPLE_BLOCK;
    uint32_t sector = 0;
    // The checks come before r1, so an address or write-protect error appears in this command's
    // response and no transfer starts.
    bool ok = sector_of(c, arg, &sector);
    if (ok && write && c.cfg.write_protect)
      c.pending |= SDMMC_R1_WP_VIOLATION, ok = false;
    r1(c, r, before);
    if (!ok)
      return SDCARD_BUS_OK;  // the card stays in the transfer state
    c.addr = sector;
    // Reference point for the access time of the first block and for the fill level of the write
    // buffer.
    c.cmd_start = sector;
    c.multi = index == SDMMC_CMD_READ_MULTIPLE_BLOCK || index == SDMMC_CMD_WRITE_MULTIPLE_BLOCK;
    c.over_read = false;
    c.mode = write ? X_WRITE : X_READ;
    c.st = write ? RCV : DATA;
    return SDCARD_BUS_OK;
  }
  case SDMMC_CMD_BUSTEST_W:
    if (!c.mmc || c.st != TRAN)
      return illegal(c);
    r1(c, r, before);
    c.mode = X_BUSTEST_W;
    c.st = BTST;
    return SDCARD_BUS_OK;
  case SDMMC_CMD_SET_BLOCK_COUNT:
  case SDMMC_CMD_ERASE_WR_BLK_START:
  case SDMMC_CMD_ERASE_WR_BLK_END:
  case SDMMC_CMD_ERASE_GROUP_START:
  case SDMMC_CMD_ERASE_GROUP_END:
    // Each of these belongs to one family: the block count and the erase groups to MMC, the erase
    // block range to SD.
    if (c.st != TRAN || (index == SDMMC_CMD_SET_BLOCK_COUNT && !c.mmc) ||
        ((index == SDMMC_CMD_ERASE_WR_BLK_START || index == SDMMC_CMD_ERASE_WR_BLK_END) && c.mmc) ||
        ((index == SDMMC_CMD_ERASE_GROUP_START || index == SDMMC_CMD_ERASE_GROUP_END) && !c.mmc))
      return illegal(c);
    r1(c, r, before);
    return SDCARD_BUS_OK;
  case SDMMC_CMD_APP_CMD:
    if (c.mmc)
      return illegal(c);
    // In the idle state any address is accepted, since the card has none yet.
    if (c.st != IDLE && uint16_t(arg >> SDMMC_RCA_SHIFT) != c.rca)
      return illegal(c);
    // Set before r1, so the response already confirms the prefix with its APP_CMD bit.
    c.app_cmd = true;
    r1(c, r, before);
    return SDCARD_BUS_OK;
  default: return illegal(c);
  }
}

// Uses up one shot of the first matching entry. The entry remains readable at count 0, since it is
// overwritten only when a new fault is registered or the faults are cleared.
cmd_fault *match_cmd_fault(sdcard &c, int index)
{
  for (cmd_fault &f : c.cmd_faults)
    if (f.count > 0 && f.index == index) {
      f.count--;
      return &f;
    }
  return nullptr;
}

sector_fault *match_sector_fault(sdcard &c, uint32_t sector, int write)
{
  for (sector_fault &f : c.sec_faults)
    if (f.count > 0 && f.sector == sector && (f.write != 0) == (write != 0)) {
      f.count--;
      return &f;
    }
  return nullptr;
}

// The lowest of the speed mode's limit, the configured limit and the injected one. Blocks clocked
// faster fail, so an SD card at 50 MHz needs high speed switched on first.
uint32_t data_clock_limit(const sdcard &c)
{
  uint32_t lim = c.mmc ? (c.hs ? 52000000u : 26000000u) : (c.hs ? 50000000u : 25000000u);
  if (c.cfg.max_clock_hz)
    lim = std::min(lim, c.cfg.max_clock_hz);
  if (c.fail_above_hz)
    lim = std::min(lim, c.fail_above_hz);
  return lim;
}

// A data block counts towards a pending removal.
void block_moved(sdcard &c)
{
  // With remove_after at 1 the card leaves with this block. sdcard_remove changes the slot and
  // notifies the host model from here, so callers finish their own bookkeeping first.
  if (c.remove_after && --c.remove_after == 0 && c.slot >= 0)
    sdcard_remove(c.slot);
}

void set_cd(int slot)
{
  // Slot 0 alone has its card detect wired up. The line is low with a card present, and both the
  // pin and the interrupt input follow it.
  if (slot != 0)
    return;
  int level = slots[0] ? 0 : 1;
  gpio_model_set_input(SDHC_CD_GPIO, level);
  intc_set_line(SDHC_CD_IRQ_LINE, level);
}


// Why the last sdcard_open failed.
char open_error[160];

void open_failed(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void open_failed(const char *fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(open_error, sizeof open_error, fmt, ap);
  va_end(ap);
}

}  // namespace

// ---- Public interface ---------------------------------------------------------------------

const char *sdcard_open_error(void) { return open_error; }

sdcard_t *sdcard_open(const sdcard_config_t *cfg)
{
  open_error[0] = '\0';
  sdcard *c = nullptr;
  // The entry is marked in use only at the very end, so each failing return leaves it free for the
  // next call.
  for (int i = 0; i < SDCARD_MAX; i++)
    if (!cards[i].in_use) {
      c = &cards[i];
      memset(c, 0, sizeof *c);
      c->index = i;
      break;
    }
  if (!c) {
    open_failed("%d cards are open already", SDCARD_MAX);
    return nullptr;
  }
  // Copies the structure but not what it points to. The image name is printed when a later write
  // fails, so the caller's string has to outlive the card.
  c->cfg = *cfg;
  c->fd = -1;
  c->slot = -1;
  c->stats.last_index = -1;
  int kind = cfg->kind;
  c->memory = kind != SDCARD_SDIO;
  c->sdio = kind == SDCARD_SDIO || kind == SDCARD_COMBO;
  c->mmc = kind == SDCARD_MMC;
  // 0 selects the default time, so it cannot be used to ask for no delay.
  if (!c->cfg.read_access_ns)
    c->cfg.read_access_ns = 50 * VTIME_US;
  if (!c->cfg.write_busy_ns)
    c->cfg.write_busy_ns = 100 * VTIME_US;
  if (c->memory) {
    if (!cfg->image) {
      open_failed("a memory card needs an image file");
      return nullptr;
    }
    // Opened for writing even for a protected card, because sdcard_set_write_protect can lift the
    // protection later.
    c->fd = open(cfg->image, O_RDWR);
    struct stat sb;
    if (c->fd < 0 || fstat(c->fd, &sb) != 0) {
      open_failed("cannot open it read-write (%s)", strerror(errno));
      if (c->fd >= 0)
        close(c->fd);
      return nullptr;
    }
    uint64_t size = uint64_t(sb.st_size);
    bool too_small = size < 64 * 1024;
    bool too_large = false;
    if (kind == SDCARD_SDSC) {
      too_large = size > SDSC_MAX;
    } else if (kind == SDCARD_SDHC) {
      c->high_capacity = true;
      // build_csd subtracts 1 from the number of units, which would wrap for an image smaller than
      // one.
      too_small = size < SDHC_UNIT;
      too_large = size > (2048ull << 30);
    } else if (kind == SDCARD_COMBO) {
      c->high_capacity = size > (2ull << 30);
    } else if (kind == SDCARD_MMC) {
      c->high_capacity = size > MMC_BYTE_MODE_MAX;
    }
    if (too_small || too_large) {
      open_failed("%llu bytes do not suit %s card", static_cast<unsigned long long>(size),
                  kind == SDCARD_SDSC   ? "an SDSC"
                  : kind == SDCARD_SDHC ? "an SDHC"
                                        : "this kind of");
      close(c->fd);
      return nullptr;
    }
    // Must run before build_ext_csd, which copies the sector count computed here.
    build_csd(*c, size);
    build_cid(*c);
    if (c->mmc)
      build_ext_csd(*c);
  }
  if (c->sdio)
    build_sdio(*c);
  power_on_reset(*c);
  c->in_use = true;
  return c;
}

void sdcard_close(sdcard_t *card)
{
  if (!card || !card->in_use)
    return;
  // The card leaves its slot before the file is closed, so the host side holds no reference to a
  // closed card.
  if (card->slot >= 0)
    sdcard_remove(card->slot);
  if (card->fd >= 0)
    close(card->fd);
  card->in_use = false;
}

int sdcard_insert(int slot, sdcard_t *card)
{
  // A slot takes one card and a card sits in one slot; a second insertion of either is refused
  // without a change.
  if (slot < 0 || slot >= SDCARD_SLOTS || !card || !card->in_use || slots[slot] || card->slot >= 0)
    return -1;
  slots[slot] = card;
  card->slot = slot;
  // An inserted card stays silent until sdcard_bus_power turns it on.
  card->powered = false;
  power_on_reset(*card);
  // Both notices come after the slot and the card are consistent, since the models they reach may
  // look at them.
  set_cd(slot);
  sdhc_model_slot_changed(slot);
  return 0;
}

// Returns the card still open, so it can be inserted again; closing it remains up to the caller.
sdcard_t *sdcard_remove(int slot)
{
  if (slot < 0 || slot >= SDCARD_SLOTS || !slots[slot])
    return nullptr;
  sdcard *c = slots[slot];
  slots[slot] = nullptr;
  c->slot = -1;
  c->powered = false;
  // A planned removal ends with this one and does not strike again after reinsertion.
  c->remove_after = 0;
  set_cd(slot);
  sdhc_model_slot_changed(slot);
  return c;
}

sdcard_t *sdcard_in_slot(int slot) { return slot >= 0 && slot < SDCARD_SLOTS ? slots[slot] : nullptr; }

int sdcard_cd_level(int slot) { return sdcard_in_slot(slot) ? 0 : 1; }

// Drives the present level again without any card change.
void sdcard_wire_cd(void) { set_cd(0); }

uint32_t sdcard_sectors(const sdcard_t *card) { return card && card->memory ? card->sectors : 0; }

void sdcard_set_write_protect(sdcard_t *card, int on)
{
  card->cfg.write_protect = on != 0;
  if (card->memory) {
    // The bit lies inside the CSD, so its CRC has to be renewed along with it.
    put_field(card->csd, CSD_TMP_WRITE_PROTECT, on ? 1 : 0);
    seal(card->csd);
  }
}

int sdcard_write_protected(const sdcard_t *card) { return card->cfg.write_protect; }

void sdcard_set_throughput(sdcard_t *card, uint32_t bytes_per_s) { card->cfg.bytes_per_s = bytes_per_s; }

// For an application command, index needs SDCARD_APP_CMD added. Returns -1 once all 8 entries are
// taken, and a count of 0 leaves the entry free.
int sdcard_fail_command(sdcard_t *card, int index, int fault, uint32_t status, int count)
{
  for (cmd_fault &f : card->cmd_faults)
    if (f.count <= 0) {
      f = {index, fault, status, count};
      return 0;
    }
  return -1;
}

int sdcard_fail_sector(sdcard_t *card, uint32_t sector, int write, int fault, int count)
{
  for (sector_fault &f : card->sec_faults)
    if (f.count <= 0) {
      f = {sector, write, fault, count};
      return 0;
    }
  return -1;
}

void sdcard_fail_above_clock(sdcard_t *card, uint32_t hz) { card->fail_above_hz = hz; }

void sdcard_remove_after(sdcard_t *card, uint32_t blocks) { card->remove_after = blocks; }

void sdcard_clear_faults(sdcard_t *card)
{
  // A count of 0 marks the entries free, so zeroing them is enough.
  memset(card->cmd_faults, 0, sizeof card->cmd_faults);
  memset(card->sec_faults, 0, sizeof card->sec_faults);
  card->fail_above_hz = 0;
  card->remove_after = 0;
}

void sdcard_get_stats(const sdcard_t *card, sdcard_stats_t *out)
{
  *out = card->stats;
  // These three are taken from the live state, not from the collected statistics.
  out->bus_width = card->width;
  out->high_speed = card->hs;
  out->rca = card->rca;
}

// ---- Bus ------------------------------------------------------------------------------------

int sdcard_bus_command(sdcard_t *card, uint32_t index, uint32_t arg, sdcard_resp_t *resp)
{
  sdcard &c = *card;
  memset(resp, 0, sizeof *resp);
  // An inactive card ignores even a reset command; only a power change or a new insertion brings
  // it back.
  if (!c.powered || c.st == INA)
    return SDCARD_BUS_NO_RESPONSE;
  // Worked out before the command runs, because running it clears app_cmd. Statistics and faults
  // thus keep CMD6 and ACMD6 apart.
  bool app = c.app_cmd && !c.mmc && index != SDMMC_CMD_APP_CMD;
  int key = int(index) + (app ? SDCARD_APP_CMD : 0);
  c.stats.commands[key & 127]++;
  c.stats.last_index = key;
  c.stats.last_arg = arg;
  cmd_fault *f = match_cmd_fault(c, key);
  // The command never reaches the state machine, so apart from the lost application prefix the
  // card's state is unchanged.
  if (f && f->fault == SDCARD_FAULT_NO_RESPONSE) {
    c.app_cmd = false;
    return SDCARD_BUS_NO_RESPONSE;
  }
  int rc;
  bool io_cmd = index == SDMMC_CMD_IO_SEND_OP_COND || index == SDMMC_CMD_IO_RW_DIRECT ||
                index == SDMMC_CMD_IO_RW_EXTENDED;
  if (c.sdio && io_cmd) {
    rc = io_command(c, index, arg, resp);
  } else if (c.sdio && !c.memory) {
    // SDIO without memory: CMD3 and CMD7 address the I/O part only.
    if (index == SDMMC_CMD_SEND_RELATIVE_ADDR && c.io_ready) {
      if (c.rca == 0)
        c.rca = uint16_t(0x5d10 + c.index);
      resp->bits[0] = uint32_t(c.rca) << 16;
      rc = SDCARD_BUS_OK;
    } else if (index == SDMMC_CMD_SELECT_CARD && c.rca && uint16_t(arg >> SDMMC_RCA_SHIFT) == c.rca) {
      c.io_selected = true;
      resp->bits[0] = uint32_t(STBY) << SDMMC_R1_STATE_SHIFT;
      rc = SDCARD_BUS_OK;
    } else {
      rc = SDCARD_BUS_NO_RESPONSE;  // memory commands reach no memory
    }
  } else if (!c.memory || (io_cmd && !c.sdio)) {
    rc = illegal(c);
  } else {
    // Combo cards share CMD3's address and CMD7's selection with the I/O part.
    if (c.sdio && index == SDMMC_CMD_SEND_RELATIVE_ADDR && c.io_ready && c.st != IDENT && c.st != STBY) {
      // Reached when the I/O part is ready but the memory part is not yet in identification, as
      // with a host that brings up I/O alone. The address is shared, so it is kept if one exists.
      if (c.rca == 0)
        c.rca = uint16_t(0x5d10 + c.index);
      resp->bits[0] = uint32_t(c.rca) << 16;
      rc = SDCARD_BUS_OK;
    } else if (c.sdio && index == SDMMC_CMD_SELECT_CARD && c.rca &&
               uint16_t(arg >> SDMMC_RCA_SHIFT) == c.rca && c.st != STBY && c.st != TRAN) {
      c.io_selected = true;
      resp->bits[0] = uint32_t(c.st) << SDMMC_R1_STATE_SHIFT;
      rc = SDCARD_BUS_OK;
    } else {
      rc = mem_command(c, index, arg, resp);
      // An OK response to the select command means that this card was addressed, so its I/O part
      // is selected together with the memory.
      if (c.sdio && index == SDMMC_CMD_SELECT_CARD && rc == SDCARD_BUS_OK)
        c.io_selected = true;
    }
  }
  // Applied after the command ran: with a CRC fault the card has already changed state although
  // the host gets no usable response.
  if (f && rc == SDCARD_BUS_OK) {
    if (f->fault == SDCARD_FAULT_CRC)
      return SDCARD_BUS_CRC;
    if (f->fault == SDCARD_FAULT_STATUS)
      resp->bits[0] |= f->status;
  }
  return rc;
}

// Has to be called before the block is moved, because it compares addr with the command's first
// sector to recognise the first block.
vtime_t sdcard_bus_block_time(sdcard_t *card, uint32_t len, const sdcard_bus_t *bus)
{
  uint32_t clk = bus->clock_hz ? bus->clock_hz : 1;
  int width = bus->width ? bus->width : 1;
  // A 512-byte block on 4 lines takes 1024 + 18 = 1042 clocks, or 41.68 us at 25 MHz.
  uint64_t clocks = uint64_t(len) * 8 / uint32_t(width) + 18;
  vtime_t t = clocks * VTIME_S / clk;
  bool read = card->mode == X_READ || card->mode == X_REG_READ || card->mode == X_IO_READ;
  // The access time comes before the first block; a multi-block read
  // streams the blocks after it.
  if (read && (card->mode != X_READ || card->addr == card->cmd_start))
    t += card->cfg.read_access_ns;
  if (card->cfg.bytes_per_s && (card->mode == X_READ || card->mode == X_WRITE)) {
    // 512 bytes at 10000000 bytes per second may take no less than 51.2 us. The limit stretches
    // reads here; sdcard_bus_write turns it into busy time.
    vtime_t limit = uint64_t(len) * VTIME_S / card->cfg.bytes_per_s;
    if (read)
      t = std::max(t, limit);
  }
  return t;
}

int sdcard_bus_read(sdcard_t *card, uint8_t *buf, uint32_t len, const sdcard_bus_t *bus)
{
  sdcard &c = *card;
  if (!c.powered)
    return SDCARD_BUS_NO_RESPONSE;
  switch (c.mode) {
  case X_READ: {
    // Reading past the end yields no data block at all, and the reason waits in pending for the
    // next status.
    if (c.addr >= c.sectors) {
      c.pending |= SDMMC_R1_OUT_OF_RANGE;
      return SDCARD_BUS_NO_RESPONSE;
    }
    if (len != SECTOR_SIZE) {
      c.pending |= SDMMC_R1_BLOCK_LEN_ERROR;
      return SDCARD_BUS_NO_RESPONSE;
    }
    sector_fault *f = match_sector_fault(c, c.addr, 0);
    if (f && f->fault == SDCARD_FAULT_NO_RESPONSE)
      return SDCARD_BUS_NO_RESPONSE;
    if (pread(c.fd, buf, SECTOR_SIZE, off_t(c.addr) * SECTOR_SIZE) != ssize_t(SECTOR_SIZE))
      memset(buf, 0, SECTOR_SIZE);  // a sparse hole past the written end
    // The host's clock and width must suit the card's current mode; otherwise the block counts as
    // damaged.
    bool bad = f || bus->clock_hz > data_clock_limit(c) || bus->width != c.width;
    // Advances for a damaged block too, so a multiple read goes on with the next sector.
    c.addr++;
    c.stats.blocks_read++;
    if (!c.multi) {
      c.mode = X_NONE;
      c.st = TRAN;
    } else if (c.addr == c.sectors) {
      c.over_read = true;  // the card reads ahead past its last sector
    }
    // Comes after the updates of mode, state and counters, as the card may leave its slot in this
    // call.
    block_moved(c);
    if (bad) {
      // The data is changed as well, so a host that overlooks the error code does not get the
      // right sector.
      buf[0] ^= 0xff;
      return SDCARD_BUS_CRC;
    }
    return SDCARD_BUS_OK;
  }
  case X_REG_READ: {
    bool bustest = c.bustest_read;
    // A request longer than the register is filled up with zeros; a shorter one leaves the rest
    // for the next read.
    uint32_t n = std::min(len, c.reglen - c.regpos);
    memcpy(buf, c.regbuf + c.regpos, n);
    memset(buf + n, 0, len - n);
    c.regpos += n;
    if (c.regpos >= c.reglen) {
      c.mode = X_NONE;
      c.st = TRAN;
      c.bustest_read = false;
    }
    if (bustest) {
      // The pattern comes back inverted on the lines the host drives; a card
      // whose upper four lines fail the 8-bit test returns them as sent.
      int bytes = bus->width == 8 ? 2 : 1;
      if (bus->width == 8 && c.cfg.mmc_fail_8bit)
        for (int i = 0; i < bytes; i++)
          buf[i] = uint8_t((buf[i] & 0x0f) | (~buf[i] & 0xf0));
      memset(buf + bytes, 0, len - uint32_t(bytes));
      return SDCARD_BUS_OK;
    }
    // The register transfer is over by now even if the clock or width is wrong, so a retry needs a
    // new command.
    if (bus->clock_hz > data_clock_limit(c) || bus->width != c.width)
      return SDCARD_BUS_CRC;
    return SDCARD_BUS_OK;
  }
  case X_IO_READ:
    // Addresses without a register read as 0. Without the increment flag each byte comes from the
    // same register, and the mode stays open for further blocks.
    for (uint32_t i = 0; i < len; i++) {
      uint8_t v = 0;
      io_read(c, c.io_fn, c.addr, &v);
      buf[i] = v;
      if (c.io_inc)
        c.addr++;
    }
    return SDCARD_BUS_OK;
  default: return SDCARD_BUS_NO_RESPONSE;
  }
}

int sdcard_bus_write(sdcard_t *card, const uint8_t *buf, uint32_t len, const sdcard_bus_t *bus,
                     vtime_t *busy_ns)
{
  sdcard &c = *card;
  *busy_ns = 0;
  if (!c.powered)
    return SDCARD_BUS_NO_RESPONSE;
  switch (c.mode) {
  case X_WRITE: {
    if (c.addr >= c.sectors) {
      c.pending |= SDMMC_R1_OUT_OF_RANGE;
      return SDCARD_BUS_WRITE_ERROR;
    }
    if (len != SECTOR_SIZE) {
      c.pending |= SDMMC_R1_BLOCK_LEN_ERROR;
      return SDCARD_BUS_WRITE_ERROR;
    }
    sector_fault *f = match_sector_fault(c, c.addr, 1);
    bool bad = f || bus->clock_hz > data_clock_limit(c) || bus->width != c.width;
    // Taken while addr still points at this block, and needed below to see how much of the
    // throughput limit is left.
    vtime_t transfer = sdcard_bus_block_time(card, len, bus);
    // Programming time after a single-block write; a multi-block write
    // fills the card's 16 KB buffer, programmed after every 32nd block.
    *busy_ns = !c.multi || (c.addr - c.cmd_start + 1) % WRITE_BUFFER_BLOCKS == 0 ? c.cfg.write_busy_ns : 0;
    if (c.cfg.bytes_per_s) {
      // The busy time is stretched until transfer and busy together reach the limit. For 512 bytes
      // at 5000000 bytes per second that is 102.4 us, so after a 41.68 us transfer 60.72 us
      // remain.
      vtime_t limit = uint64_t(len) * VTIME_S / c.cfg.bytes_per_s;
      if (limit > transfer + *busy_ns)
        *busy_ns = limit - transfer;
    }
    // Nothing is written and addr stays, so the next block of a multiple write goes to the same
    // sector. The block still counts towards a planned removal.
    if (bad) {
      if (!c.multi)
        c.mode = X_NONE, c.st = TRAN;
      block_moved(c);
      return SDCARD_BUS_WRITE_ERROR;
    }
    if (pwrite(c.fd, buf, SECTOR_SIZE, off_t(c.addr) * SECTOR_SIZE) != ssize_t(SECTOR_SIZE)) {
      fprintf(stderr, "sdcard: writing sector %u of %s failed\n", c.addr, c.cfg.image);
      return SDCARD_BUS_WRITE_ERROR;
    }
    c.addr++;
    c.stats.blocks_written++;
    if (!c.multi) {
      c.mode = X_NONE;
      c.st = TRAN;
    }
    block_moved(c);
    return SDCARD_BUS_OK;
  }
  case X_BUSTEST_W:
    memcpy(c.bustest, buf, std::min<uint32_t>(len, sizeof c.bustest));
    // The state remains BTST, which the read half of the bus test requires.
    c.mode = X_NONE;
    return SDCARD_BUS_OK;
  case X_IO_WRITE:
    for (uint32_t i = 0; i < len; i++) {
      // The result is ignored: bytes for addresses without a register are dropped and the transfer
      // goes on.
      io_write(c, c.io_fn, c.addr, buf[i]);
      if (c.io_inc)
        c.addr++;
    }
    return SDCARD_BUS_OK;
  default: return SDCARD_BUS_NO_RESPONSE;
  }
}

void sdcard_bus_abort(sdcard_t *card)
{
  // Ends the data phase and returns the memory part to the transfer state. Pending error bits are
  // kept, so the next status still reports them.
  if (card->mode != X_NONE || card->st == DATA || card->st == RCV || card->st == BTST) {
    card->mode = X_NONE;
    if (card->st == DATA || card->st == RCV || card->st == BTST || card->st == PRG)
      card->st = TRAN;
    card->over_read = false;
  }
}

void sdcard_bus_power(sdcard_t *card, int on)
{
  bool was = card->powered;
  card->powered = on != 0;
  // Only a real change resets the card; repeating the same level keeps its address and state.
  if (card->powered != was)
    power_on_reset(*card);
}
