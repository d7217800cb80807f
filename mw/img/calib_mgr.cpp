// The calibration manager's site table and sections. Section 0 holds the
// table (13 entries) and the 13 result records; sections 1..3 the sites'
// data areas; section 4 nothing. Every section is saved and loaded whole.
#include "mw/img/calib_mgr.h"
#include "mw/img/calib_proc.h"
#include "mw/img/img_black.h"
#include "mw/img/img_bpc.h"
#include "mw/img/img_mgr.h"
#include "mw/img/img_vignette.h"
#include "mw/img/lens_cal.h"

#include <stdio.h>
#include <string.h>

#include "comsvc/print/printk.h"
#include "fio/nvd/nvd.h"
#include "mw/img/img_sensor_proc.h"

// These two arrays are the live calibration state, indexed by site number, while the measured data
// lie in the section buffers below. calib_start fills both, calib_rebuild brings in one data
// section at a time, and calib_init_site then checks a site and hands its data to the image layer.
// calib_start has to come first, because a reset inside calib_rebuild writes these arrays back
// over the stored table. After that calib_execute runs commands: a procedure writes its area, the
// whole section is saved, then status and result go in here and the table is saved.
calib_site_t calib_sites[CALIB_SITES];
calib_result_t calib_results[CALIB_SITES];

namespace {

// Indexed by id - 1. A stored item of any other size counts as unusable and is not loaded, so
// changing a number here discards what a device has stored under that id.
constexpr uint32_t SECTION_SIZE[CALIB_IDS] = {CALIB_TABLE_SIZE, 4096, 204800, 2048, 256};

// Field order is device_id, version, status, enable, size. calib_check_site compares the first two
// with the stored entry, so raising a site's version makes calib_init_site reset that site's data.
// The empty entries belong to numbers without a data area.
const calib_site_t DEFAULTS[CALIB_SITES] = {
    {},
    {0x80, 0, 0, 1, 2048, {}},  // af
    {0, 0, 0, 1, 256, {}},      // gyro
    {0, 0, 0, 1, 256, {}},      // mshutter
    {0, 0, 0, 1, 256, {}},      // iris
    {0, 0, 0, 1, 512, {}},      // lsc
    {0, 0, 0, 1, 71680, {}},    // vignette
    {0, 0, 0, 1, 133120, {}},   // badpixel
    {0, 0, 0, 1, 256, {}},      // wb
    {0, 0, 0, 1, 256, {}},      // iso
    {0, 0, 0, 1, 256, {}},      // blc
    {},
    {},
};

// The data sections of ids 2..5. The vignette area (512, 71680 bytes) and
// the bad-pixel area (from 71680) share 512 bytes of section 3 by their
// stored offsets; the vignette data end at 512 + 2 + 5 x 12314 = 62084.
uint8_t sec2[4096], sec3[204800], sec4[2048], sec5[256];
// Id 1 has no buffer here because the table goes through table_image; save_section and
// calib_rebuild therefore only work for ids 2 to 5.
uint8_t *const SECTION[CALIB_IDS] = {nullptr, sec2, sec3, sec4, sec5};

// The id counts from 1 as in SECTION, and 0 marks a site without data. Offset plus default size
// has to stay inside the section: the bad-pixel area ends at 71680 + 133120 = 204800, exactly the
// size of id 3.
struct area {
  uint8_t id;
  uint32_t offset;
};
// Site 1..10: id and offset of its data area.
constexpr area AREA[CALIB_SITES] = {{0, 0},     {2, 0}, {2, 2048}, {2, 2304}, {2, 2560}, {3, 0}, {3, 512},
                                    {3, 71680}, {4, 0}, {4, 256},  {4, 512},  {0, 0},    {0, 0}};

// The texts by the codes the procedures set: 5-7 and 8-10 the dark and
// bright pixel counts of the 1x, 2x and 4x binned video passes, 17 the
// still pass's gray pixels, 18 and 19 the mechanical shutter's failures.
const char *const RESULT_TEXT[] = {"Result",
                                   "Normal error",
                                   "Invalid parameters",
                                   "Not supported",
                                   "No Gyro device",
                                   "Exceed threshold for dark pixel(video)",
                                   "Exceed threshold for dark pixel(video)",
                                   "Exceed threshold for dark pixel(video)",
                                   "Exceed threshold for bright pixel(video)",
                                   "Exceed threshold for bright pixel(video)",
                                   "Exceed threshold for bright pixel(video)",
                                   "Compress badpixel map error",
                                   "Zoom step must be increasing",
                                   "Lighting is too strong",
                                   "Exceed threshold for vignette gain",
                                   "Exceed threshold for WB",
                                   "Exceed threshold for BLC",
                                   "Exceed threshold for gray pixel(still)",
                                   "Mshutter delay time cannot converge",
                                   "Mshutter lighting is abnormal"};

// Staging copy of section 0, used for both loading and saving, so its content is only meaningful
// right after to_image or a successful load.
uint8_t table_image[CALIB_TABLE_SIZE];

int stored_size(uint32_t id) { return nvd_obj_get_size(CALIB_NVD_OBJ, int(id) - 1); }

// The 13 entries take 208 bytes and the results start at 256; zeroing first keeps the gap and the
// tail of the stored image at 0.
void to_image()
{
  memset(table_image, 0, sizeof table_image);
  memcpy(table_image, calib_sites, sizeof calib_sites);
  memcpy(table_image + CALIB_RESULTS_AT, calib_results, sizeof calib_results);
}

void from_image()
{
  memcpy(calib_sites, table_image, sizeof calib_sites);
  memcpy(calib_results, table_image + CALIB_RESULTS_AT, sizeof calib_results);
}

void fill_defaults()
{
  memcpy(calib_sites, DEFAULTS, sizeof calib_sites);
  memset(calib_results, 0, sizeof calib_results);
}

// A site's area back to its reset content.
void clear_area(uint32_t site)
{
  // Null for sites 0, 11 and 12, which lets calib_reset walk over all sites without sorting them
  // out first.
  uint8_t *a = calib_site_area(site);
  if (a == nullptr)
    return;
  // The length comes from the defaults, not from the loaded table, so a stored size field has no
  // influence on how much is cleared.
  memset(a, 0, DEFAULTS[site].size);
  // Each value is a little-endian 16-bit word: bytes 0x00, 0x04 give 0x0400 = 1024, which is 1.0
  // here. Zeros would not do, since apply_wb rejects a reference of 0.
  if (site == 8) {  // the twelve white-balance values at 1.0
    for (int i = 0; i < 12; i++)
      a[2 * i] = 0x00, a[2 * i + 1] = 0x04;
  }
}

// The blc area's twenty levels as the calibrated black-level offsets.
void apply_blc()
{
  // Copied out because the area is a plain byte buffer, while the setter takes an array of 16-bit
  // levels.
  int16_t lv[IMG_BLC_LEVELS];
  memcpy(lv, SECTION[AREA[10].id - 1] + AREA[10].offset, sizeof lv);
  (void)img_set_black_level_cal(lv);
}

int save_section(uint32_t id)
{
  int item = int(id) - 1;
  int rc = nvd_obj_save(CALIB_NVD_OBJ, item, SECTION[id - 1], SECTION_SIZE[id - 1]);
  // The store writes the new copy before it frees the old one; the
  // object's flash has no room for two copies of the largest section. The
  // stored copy goes first then (the section is in memory whole).
  if (rc == NVD_ERR_FULL && nvd_obj_erase(CALIB_NVD_OBJ, item) == 0) {
    printk("[CAL]no room for a second copy of calib ID:%d: the stored one is replaced", int(id));
    rc = nvd_obj_save(CALIB_NVD_OBJ, item, SECTION[id - 1], SECTION_SIZE[id - 1]);
  }
  // When the retry after the erase fails as well, the old copy is already gone and the data exist
  // only in memory.
  if (rc != 0)
    printk("ERR: [CAL]save of calib ID:%d failed (%d)", int(id), rc);
  return rc == 0 ? 0 : -1;
}

}  // namespace

extern "C" {

uint32_t calib_section_size(uint32_t id) { return id >= 1 && id <= CALIB_IDS ? SECTION_SIZE[id - 1] : 0; }

uint32_t calib_site_id(uint32_t site) { return site < CALIB_SITES ? AREA[site].id : 0; }

uint8_t *calib_site_area(uint32_t site)
{
  if (site >= CALIB_SITES || AREA[site].id == 0)
    return nullptr;
  return SECTION[AREA[site].id - 1] + AREA[site].offset;
}

const char *calib_result_text(uint32_t code)
{
  return code < sizeof RESULT_TEXT / sizeof RESULT_TEXT[0] ? RESULT_TEXT[code] : "Unknown error";
}

// Only replaces a table that is already stored at the right size; creating one is left to
// calib_start.
int calib_save_table(void)
{
  if (stored_size(1) != int(CALIB_TABLE_SIZE))
    return -1;
  to_image();
  return nvd_obj_save(CALIB_NVD_OBJ, 0, table_image, CALIB_TABLE_SIZE) == 0 ? 0 : -1;
}

int calib_start(void)
{
  int size = stored_size(1);
  if (size == int(CALIB_TABLE_SIZE) && nvd_obj_load(CALIB_NVD_OBJ, 0, table_image, CALIB_TABLE_SIZE) == 0) {
    from_image();
    return 0;
  }
  fill_defaults();
  // A stored table of the wrong size, or one that failed to load, is only erased in this run. The
  // defaults serve from memory, calib_save_table refuses meanwhile, and the next calib_start finds
  // nothing stored and writes them.
  if (size > 0) {
    (void)nvd_obj_erase(CALIB_NVD_OBJ, 0);
    return stored_size(1) > 0 ? -1 : 0;
  }
  to_image();
  return nvd_obj_save(CALIB_NVD_OBJ, 0, table_image, CALIB_TABLE_SIZE) == 0 ? 0 : -1;
}

int calib_rebuild(uint32_t id)
{
  if (id < 2 || id > CALIB_IDS) {
    printk("Error: unsupported calibration ID");
    return -1;
  }
  uint32_t want = SECTION_SIZE[id - 1];
  int size = stored_size(id);
  int rc = 0;
  if (size == int(want) && nvd_obj_load(CALIB_NVD_OBJ, int(id) - 1, SECTION[id - 1], want) == 0) {
    // loaded
  } else {
    // The zeroing comes before the site resets, because calib_reset puts non-zero defaults such as
    // the white-balance 1.0 values into the section. For id 5 no site matches and the zeros are
    // all there is.
    memset(SECTION[id - 1], 0, want);
    for (uint32_t s = 1; s <= 10; s++)
      if (AREA[s].id == id)
        (void)calib_reset(s);
    // Also reached when the size was right but the load failed, so the two sizes printed can be
    // equal.
    printk("[CAL]rebuild calib ID:%d size mismatched:%d/%d", int(id), size, int(want));
    if (size > 0) {
      (void)nvd_obj_erase(CALIB_NVD_OBJ, int(id) - 1);
      // The section in memory is usable although -1 is returned. With the stored item erased, a
      // later call takes the other branch and saves a fresh one.
      rc = -1;
    } else {
      rc = save_section(id);
    }
  }
  printk("[CAL]load calib ID:%d size:%d", int(id), int(want));
  return rc;
}

// Works on memory and, if one is stored, on the table; the data section itself is not saved, so a
// caller that wants the reset to last calls calib_save next. The enable and size fields keep their
// values.
int calib_reset(uint32_t site)
{
  if (site > 10) {
    printk("Error: undefined cal_id");
    return -1;
  }
  // Site 0 expands to 1..12, although a single site above 10 is refused.
  uint32_t first = site == 0 ? 1 : site, last = site == 0 ? CALIB_SITES - 1 : site;
  for (uint32_t s = first; s <= last; s++) {
    clear_area(s);
    calib_sites[s].device_id = DEFAULTS[s].device_id;
    calib_sites[s].version = DEFAULTS[s].version;
    calib_sites[s].status = 0;
    if (s == 10) {
      calib_results[s] = {};
      // The cleared levels are the calibrated offsets from now on.
      apply_blc();
    }
  }
  if (stored_size(1) == int(CALIB_TABLE_SIZE))
    (void)calib_save_table();
  return 0;
}

int calib_save(uint32_t site)
{
  if (site > 10) {
    printk("Error: undefined cal_id");
    return -1;
  }
  // Sections without a right-sized stored copy are skipped, and the return is 0 even if one of the
  // saves fails; save_section prints the failure. Id 5 is left out as no site uses it.
  if (site == 0) {
    for (uint32_t id = 2; id <= 4; id++)
      if (stored_size(id) == int(SECTION_SIZE[id - 1]))
        (void)save_section(id);
    printk("[CAL]save all calib ID");
    return 0;
  }
  // The unit of saving is the section, so the neighbours go along: saving site 8 also writes the
  // current areas of sites 9 and 10.
  uint32_t id = AREA[site].id;
  // A section has to be in the store at its right size already, which calib_rebuild takes care of;
  // otherwise the save is refused.
  if (stored_size(id) != int(SECTION_SIZE[id - 1]))
    return -1;
  printk("[CAL]save calib ID:%d size:%d", int(id), int(SECTION_SIZE[id - 1]));
  return save_section(id);
}

void calib_get_default_sites(void *out256)
{
  if (out256 == nullptr)
    return;
  memset(out256, 0, 16 * sizeof(calib_site_t));
  memcpy(out256, DEFAULTS, sizeof DEFAULTS);
}

// Changes memory only; calib_execute follows it with calib_save_table.
void calib_store_result(uint32_t site, uint8_t status, const calib_result_t *r)
{
  if (site >= CALIB_SITES || r == nullptr)
    return;
  calib_sites[site].status = status;
  calib_results[site] = *r;
}

int calib_sys_command(uint8_t code, const int16_t *param, calib_result_t *r)
{
  // Returns before r is touched, which is how calib_execute learns that the code may be a site
  // number instead.
  if ((code & 0xf0) != 0xf0)
    return -1;
  // A negative parameter becomes a large number, -1 for example 65535, and fails the range checks
  // below. Without parameters the site is 0, which for a reset means every site.
  uint32_t site = param ? uint32_t(uint16_t(param[0])) : 0;
  *r = {};
  if (code == CALIB_SYS_RESET) {
    if (calib_reset(site) != 0)
      return -1;
    // Only a single site's section is written here; for site 0 the stored sections stay as they
    // are and just the table is saved.
    if (site != 0)
      (void)calib_save(site);
    (void)calib_save_table();
    // calib_format_result reads the site from value[0] to name it in the text.
    r->value[0] = int32_t(site);
    return 0;
  }
  if (code == CALIB_SYS_STATUS) {
    if (site >= CALIB_SITES)
      return -1;
    r->count = 2;
    r->value[0] = int32_t(site);
    r->value[1] = calib_sites[site].status;
    return 0;
  }
  printk("[CAL]Unknown sys command");
  return -1;
}

// The af site: the script's two parameters into the area, then the lens
// layer's calibration; a lens without one marks the area unsupported.
static int cal_af(const int16_t *param, calib_result_t *r)
{
  uint8_t *a = calib_site_area(1);
  if (a == nullptr)
    return -1;
  uint16_t p[2] = {uint16_t(param ? param[0] : 0), uint16_t(param ? param[1] : 0)};
  // The area serves as the mailbox to the lens layer: the parameters go in at its start, and the
  // descriptor passes its size and its address as 32 bits.
  memcpy(a, p, sizeof p);
  calib_desc_t d = {uint16_t(DEFAULTS[1].size), uint32_t(reinterpret_cast<uintptr_t>(a))};
  r->count = 0;
  if (lens_cal_dispatch(1, &d) == 0) {
    r->status = 1;
    r->code = CALIB_OK;
    r->value[0] = 0;
    return 0;
  }
  // After a failure the first byte of the area tells a lens without this calibration from one
  // whose calibration went wrong.
  r->code = a[0] == LENS_CAL_UNSUPPORTED ? CALIB_ERR_NOT_SUPPORTED : CALIB_ERR_NORMAL;
  return -1;
}

// The site's procedure; tilt succeeds without measuring, and the sites
// whose procedure this board lacks answer "Not supported".
int calib_run_site(uint8_t code, const int16_t *param, calib_result_t *r)
{
  if (code >= CALIB_SITES)
    return -1;
  // Procedures build on the stored status, so this has to come before the dispatch. White balance
  // needs two runs: the first may leave 0x02, the second adds 0x04, and the resulting 6 is turned
  // into 1. The gyro's rest measurement likewise requires the bit of an earlier shaker run.
  r->status = calib_sites[code].status;
  if (code == 0) {
    printk("[CAL]Unknown cal_id");
    return -1;
  }
  if (code == 12)
    return 0;
  switch (code) {
  case 1: return cal_af(param, r);
  case 2: return cal_gyro(param, r);
  case 3: return cal_mshutter(param, r);
  case 4: return cal_iris(param, r);
  case 6: return cal_vignette(param, r);
  case 7: return cal_bad_pixel(param, r);
  case 8: return cal_wb(param, r);
  case 10: return cal_blc(param, r);
  case 11: return cal_fixed_lens(param, r);
  case 5:
  case 9: return cal_not_supported(param, r);
  default: break;
  }
  r->code = CALIB_ERR_NOT_SUPPORTED;
  r->count = 0;
  return -1;
}

void calib_show_status(int, const char *text)
{
  if (text)
    printk("%s", text);
}

void calib_format_result(uint8_t code, int rc, calib_result_t *r, char *out, uint32_t out_size)
{
  if (out == nullptr || out_size == 0 || r == nullptr)
    return;
  // A failed system command may have left no site in value[0], so the text is built from the
  // command code alone.
  if ((code == CALIB_SYS_STATUS || code == CALIB_SYS_RESET) && rc != 0) {
    snprintf(out, out_size, "NG:%s", calib_site_name(code));
    return;
  }
  if (code == CALIB_SYS_STATUS || code == CALIB_SYS_RESET) {
    const char *name = calib_site_name(uint32_t(r->value[0]));
    if (code == CALIB_SYS_STATUS)
      snprintf(out, out_size, "[STATUS]%s: 0x%x", name ? name : "", unsigned(r->value[1]));
    else
      snprintf(out, out_size, "[RESET]%s", name ? name : "");
    return;
  }
  // Four values are what the buffer below can hold: the longest is "  -2147483648  " with 15
  // characters, and 4 x 15 plus the terminator is 61 of 64 bytes. This changes the caller's
  // record, so calib_execute stores its result beforehand.
  if (r->count > 4)
    r->count = 4;
  char values[64] = "";
  size_t n = 0;
  for (int i = 0; i < r->count; i++)
    n += size_t(snprintf(values + n, sizeof values - n, rc == 0 ? "  %d  " : " %d ", int(r->value[i])));
  const char *name = calib_site_name(code);
  if (rc == 0)
    snprintf(out, out_size, "OK:%s calibration: %s", name ? name : "", values);
  else
    snprintf(out, out_size, "NG:%s calibration: %s %s", name ? name : "", calib_result_text(r->code), values);
}

int calib_check_site(uint32_t site)
{
  if (site >= CALIB_SITES)
    return -1;
  // Only device id and version decide; size, enable and status may differ without a mismatch.
  const calib_site_t &e = calib_sites[site], &d = DEFAULTS[site];
  const char *name = calib_site_name(site);
  int rc = 0;
  if (e.device_id != d.device_id) {
    printk("[CAL]check site %d: device ID mismatched:%d/%d (%s)", int(site), int(e.device_id),
           int(d.device_id), name);
    rc = -1;
  }
  if (e.version != d.version) {
    printk("[CAL]check site %d: version mismatched:%d/%d (%s)", int(site), int(e.version), int(d.version),
           name);
    rc = -1;
  }
  return rc;
}

// The white-balance values in force from the wb area: each target over its
// reference within 0.5..2.0 (and no reference 0), else all at 1.0.
void apply_wb(const uint8_t *a)
{
  // The first six words are the targets, the last six the references in the same order, each
  // little-endian.
  uint16_t v[12];
  for (int i = 0; i < 12; i++)
    v[i] = uint16_t(a[2 * i] | a[2 * i + 1] << 8);
  bool ok = true;
  for (int i = 0; i < 6; i++) {
    // Target 1500 over reference 1000 gives 1536 and passes; 2100 over 1000 gives 2150, above
    // 2048, and fails. One bad pair discards all twelve values, so that calibrated and neutral
    // ones are never mixed.
    uint32_t tgt = v[i], ref = v[6 + i];
    if (ref == 0 || tgt * 1024 / ref < 512 || tgt * 1024 / ref > 2048)
      ok = false;
  }
  if (!ok) {
    printk("wb compensation values has error, reset it");
    for (uint16_t &x : v)
      x = 1024;
  }
  // cal_wb copies this same structure into the area, so its layout is also the stored format. The
  // area itself is not corrected when the values were replaced by 1024.
  memcpy(&img_wb_cal, v, sizeof img_wb_cal);
}

int calib_apply_vignette_table(uint32_t n)
{
  // Byte 1 of the area is the number of steps cal_vignette was asked to measure, and the records
  // follow the header back to back. A step counted there can still be unmeasured, hence the
  // separate valid check.
  const uint8_t *a = calib_site_area(6);
  if (a == nullptr || n >= CAL_VIG_STEPS_MAX || n >= a[1])
    return -1;
  const vig_cal_out_t *t = reinterpret_cast<const vig_cal_out_t *>(a + CAL_VIG_HEADER +
                                                                   n * sizeof(vig_cal_out_t));
  if (!t->valid)
    return -1;
  vig_comp_t c;
  img_vig_comp_of(t, &c);
  // The calibrated table has to load before the compensation is applied for video; a failure here
  // leaves the apply step out.
  if (img_vig_load_calibrated(&c, t->window) != 0)
    return -1;
  return img_apply_vignette(IMG_MODE_VIDEO, &c);
}

int calib_init_site(uint32_t site)
{
  if (site == 0 || site > 10) {
    printk("Error: undefined cal_id");
    return -1;
  }
  // Runs before anything is applied, so a mismatched site goes on with its reset data instead of
  // data made for another device id or version.
  if (calib_check_site(site) != 0) {
    (void)calib_reset(site);
    (void)calib_save(site);
  }
  if (site == 8)
    apply_wb(calib_site_area(8));
  if (site == 6) {
    // The enable byte switches the compensation; table 0 goes in when valid.
    const uint8_t *a = calib_site_area(6);
    (void)img_set_vignette_enable(a[0]);
    if (a[0])
      (void)calib_apply_vignette_table(0);
  }
  if (site == 7 && img_bpc_map_init(calib_site_area(7), DEFAULTS[7].size) == 0 &&
      img_bpc_store.page[0].packed)
    (void)img_bpc_unpack_mask(IMG_MODE_STILL);
  // Levels count only after a successful calibration. If the check above reset the site,
  // calib_reset has already applied the cleared levels and set the status to 0.
  if (site == 10 && calib_sites[10].status == 1)
    apply_blc();
  const calib_site_t &e = calib_sites[site];
  printk("[CAL]init site %02d: enable:%d status:0x%02x size:%d(%s)", int(site), int(e.enable),
         unsigned(e.status), int(e.size), calib_site_name(site));
  return 0;
}

int calib_execute(const calib_script_t *cmd, char *out, uint32_t out_size)
{
  if (cmd == nullptr)
    return -1;
  calib_result_t r{};
  // System commands are tried first. Their codes lie at 0xf0 and above, beyond the site numbers,
  // so a failed one does not fall through to a site procedure.
  int rc = calib_sys_command(cmd->code, cmd->param, &r);
  if (rc != 0 && cmd->code < CALIB_SITES) {
    rc = calib_run_site(cmd->code, cmd->param, &r);
    if (rc == 0) {
      // The result counts once its data are stored: a failed save is a
      // failed calibration, the stored result left as it was.
      if (cmd->code != 12 && calib_save(cmd->code) != 0) {
        printk("[CAL]save of site %d(%s) failed", int(cmd->code), calib_site_name(cmd->code));
        r.code = CALIB_ERR_NORMAL;
        rc = -1;
      } else {
        // The table follows the section, so a stored status never claims data that were not
        // written before it.
        calib_store_result(cmd->code, r.status, &r);
        (void)calib_save_table();
      }
    }
    if (rc != 0) {
      // Prints the table's entry rather than r, because a failed run leaves the site's previous
      // status in force.
      const calib_site_t &e = calib_sites[cmd->code];
      printk("[CAL]NG site %d(%s): status:%d enable:%d", int(cmd->code), calib_site_name(cmd->code),
             int(e.status), int(e.enable));
    }
  }
  calib_format_result(cmd->code, rc, &r, out, out_size);
  printk("%s", out);
  printk("Calibration site %s is finished", calib_site_name(cmd->code) ? calib_site_name(cmd->code) : "");
  return rc;
}

}  // extern "C"
