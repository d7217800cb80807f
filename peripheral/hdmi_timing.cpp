// The HDMI transmitter's timing table and the VIC lookups over it. Entries
// 0-27 are the CEA-861 formats with VIC 1 to 34; the 59.94 Hz members carry
// their 1000/1001 pixel clocks. Entries 28-77 are computer timings (sizes,
// field rate, totals and polarities only, clock written as 27.00 MHz).
#include <string.h>

#include "peripheral/hdmi.h"

namespace {

// Builds a constant table of video formats at compile time and translates between its entries, CEA
// VIC numbers and the mode slots of an hdmi_state_t. An entry's position in the table is the index
// that hdmi_timing and hdmi_get_timing take; it is not the VIC. hdmi_add_vic copies an entry into
// the first free slot, and hdmi_match_vic goes the other way, from a slot's numbers to a VIC. Both
// stop at the first entry that fits, so the order of the table matters.
constexpr uint8_t HP = HDMI_TIMING_HPOS, VP = HDMI_TIMING_VPOS, IL = HDMI_TIMING_INTERLACED;

// A CEA format from its sizes and porches (vertical values per field).
constexpr hdmi_timing_t cea(uint8_t vic, uint8_t vic2, uint8_t variant, uint16_t clk, uint8_t flags,
                            uint16_t rate, uint16_t ha, uint16_t hf, uint16_t hs, uint16_t hb, uint16_t va,
                            uint16_t vf, uint16_t vs, uint16_t vb, uint16_t v_total)
{
  hdmi_timing_t t{};
  t.vic = vic;
  t.vic2 = vic2;
  t.variant = variant;
  t.pixel_clock = clk;
  t.flags = flags;
  t.field_rate = rate;
  t.h_total = uint16_t(ha + hf + hs + hb);
  // The total cannot be summed from the per-field values of an interlaced format. VIC 5 has 540 +
  // 2 + 5 + 15 = 562 lines in a field, and two fields plus one extra line make 1125.
  t.v_total = v_total;
  t.h_sync_back = uint16_t(hs + hb);
  t.v_sync_back = uint16_t(vs + vb);
  t.h_active = ha;
  t.v_active = va;
  t.h_sync = hs;
  t.v_sync = vs;
  t.v_back = vb;
  t.h_back = hb;
  t.h_front = hf;
  t.v_front = vf;
  // Half a line in pixels, for interlaced formats only: VIC 5 has 1920 + 88 + 44 + 148 = 2200
  // pixels per line, which gives 1100.
  t.half_line = (flags & IL) ? uint16_t(t.h_total / 2) : 0;
  return t;
}

// A computer timing: id, sizes, field rate, totals, polarities.
constexpr hdmi_timing_t pc(uint8_t id, uint16_t ha, uint16_t va, uint16_t rate, uint16_t ht, uint16_t vt,
                           uint8_t flags)
{
  // Value-initialisation leaves the porch and sync fields of a computer timing at zero, so its
  // blanking is known only as total minus active.
  hdmi_timing_t t{};
  t.vic = id;
  t.pixel_clock = 2700;
  t.flags = flags;
  t.field_rate = rate;
  t.h_total = ht;
  t.v_total = vt;
  t.h_active = ha;
  t.v_active = va;
  return t;
}

// Clocks are in units of 10 kHz and rates in hundredths of a hertz. A format with several line
// counts has one entry for each, numbered by its variant: VIC 8 comes first with 262 lines, then
// with 263, and a lookup by VIC returns the 262-line one. A second VIC of 0 means the format has
// no twin code.
constexpr hdmi_timing_t table[HDMI_TIMINGS] = {
    cea(1, 0, 0, 2517, 0, 5994, 640, 16, 96, 48, 480, 10, 2, 33, 525),
    cea(2, 3, 0, 2700, 0, 5994, 720, 16, 62, 60, 480, 9, 6, 30, 525),
    cea(4, 0, 0, 7417, HP | VP, 5994, 1280, 110, 40, 220, 720, 5, 5, 20, 750),
    cea(5, 0, 0, 7417, HP | VP | IL, 5994, 1920, 88, 44, 148, 1080, 2, 5, 15, 1125),
    cea(6, 7, 0, 2700, IL, 5994, 1440, 38, 124, 114, 480, 4, 3, 15, 525),
    cea(8, 9, 1, 2700, 0, 5994, 1440, 38, 124, 114, 240, 4, 3, 15, 262),
    cea(8, 9, 2, 2700, 0, 5994, 1440, 38, 124, 114, 240, 5, 3, 15, 263),
    cea(10, 11, 0, 5400, IL, 5994, 2880, 76, 248, 228, 480, 4, 3, 15, 525),
    cea(12, 13, 1, 5400, 0, 5994, 2880, 76, 248, 228, 240, 4, 3, 15, 262),
    cea(12, 13, 2, 5400, 0, 5994, 2880, 76, 248, 228, 240, 5, 3, 15, 263),
    cea(14, 15, 0, 5400, 0, 5994, 1440, 32, 124, 120, 480, 9, 6, 30, 525),
    cea(16, 0, 0, 14835, HP | VP, 5994, 1920, 88, 44, 148, 1080, 4, 5, 36, 1125),
    cea(17, 18, 0, 2700, 0, 5000, 720, 12, 64, 68, 576, 5, 5, 39, 625),
    cea(19, 0, 0, 7425, HP | VP, 5000, 1280, 440, 40, 220, 720, 5, 5, 20, 750),
    cea(20, 0, 0, 7425, HP | VP | IL, 5000, 1920, 528, 44, 148, 1080, 2, 5, 15, 1125),
    cea(21, 22, 0, 2700, IL, 5000, 1440, 24, 126, 138, 576, 2, 3, 19, 625),
    cea(23, 24, 1, 2700, 0, 5000, 1440, 24, 126, 138, 288, 2, 3, 19, 312),
    cea(23, 24, 2, 2700, 0, 5000, 1440, 24, 126, 138, 288, 3, 3, 19, 313),
    cea(23, 24, 3, 2700, 0, 5000, 1440, 24, 126, 138, 288, 4, 3, 19, 314),
    cea(25, 26, 0, 5400, IL, 5000, 2880, 48, 252, 276, 576, 2, 3, 19, 625),
    cea(27, 28, 1, 5400, 0, 5000, 2880, 48, 252, 276, 288, 2, 3, 19, 312),
    cea(27, 28, 2, 5400, 0, 5000, 2880, 48, 252, 276, 288, 3, 3, 19, 313),
    cea(27, 28, 3, 5400, 0, 5000, 2880, 48, 252, 276, 288, 4, 3, 19, 314),
    cea(29, 30, 0, 5400, 0, 5000, 1440, 24, 128, 136, 576, 5, 5, 39, 625),
    cea(31, 0, 0, 14850, HP | VP, 5000, 1920, 528, 44, 148, 1080, 4, 5, 36, 1125),
    cea(32, 0, 0, 7425, HP | VP, 2400, 1920, 638, 44, 148, 1080, 4, 5, 36, 1125),
    cea(33, 0, 0, 7425, HP | VP, 2500, 1920, 528, 44, 148, 1080, 4, 5, 36, 1125),
    cea(34, 0, 0, 7417, HP | VP, 2997, 1920, 88, 44, 148, 1080, 4, 5, 36, 1125),
    pc(35, 640, 350, 7009, 800, 449, HP),
    pc(36, 640, 350, 8508, 832, 445, HP),
    pc(37, 640, 400, 7009, 800, 449, VP),
    pc(38, 640, 400, 8508, 832, 445, VP),
    pc(39, 720, 400, 7008, 900, 449, VP),
    pc(40, 720, 400, 8504, 936, 446, VP),
    pc(41, 640, 480, 5994, 800, 525, 0),
    pc(42, 640, 480, 6667, 864, 525, 0),
    pc(43, 640, 480, 7280, 832, 520, 0),
    pc(44, 640, 480, 7500, 840, 500, 0),
    pc(45, 640, 480, 8500, 832, 509, 0),
    pc(46, 640, 480, 9003, 832, 510, 0),
    pc(47, 640, 480, 10004, 848, 515, 0),
    pc(48, 640, 480, 12000, 848, 527, 0),
    pc(49, 800, 600, 5625, 1024, 625, HP | VP),
    pc(50, 800, 600, 6031, 1056, 628, HP | VP),
    pc(51, 800, 600, 7219, 1040, 666, HP | VP),
    pc(52, 800, 600, 7500, 1056, 625, HP | VP),
    pc(53, 800, 600, 8506, 1048, 631, HP | VP),
    pc(54, 800, 600, 9000, 1056, 636, HP | VP),
    pc(55, 800, 600, 10000, 1072, 643, HP | VP),
    pc(56, 832, 624, 7455, 1152, 667, 0),
    pc(57, 1024, 768, 4348, 1264, 817, HP | VP | IL),
    pc(58, 1024, 768, 6000, 1344, 806, 0),
    pc(59, 1024, 768, 7007, 1328, 806, 0),
    pc(60, 1024, 768, 7503, 1312, 800, HP | VP),
    pc(61, 1024, 768, 8500, 1376, 808, HP | VP),
    pc(62, 1152, 864, 6005, 1520, 895, HP | VP),
    pc(63, 1152, 864, 7002, 1536, 900, HP | VP),
    pc(64, 1152, 864, 7500, 1600, 900, HP | VP),
    pc(65, 1280, 1024, 6001, 1696, 1066, HP | VP),
    pc(66, 1280, 1024, 6002, 1688, 1066, HP | VP),
    pc(67, 1280, 1024, 7502, 1688, 1066, HP | VP),
    pc(68, 1280, 1024, 8502, 1728, 1072, HP | VP),
    pc(69, 1600, 1200, 4804, 2160, 1250, HP | VP | IL),
    pc(70, 1600, 1200, 6000, 2160, 1250, HP | VP),
    pc(71, 1152, 864, 8506, 1576, 907, HP | VP),
    pc(72, 1152, 870, 7506, 1456, 915, 0),
    pc(73, 1280, 960, 6000, 1800, 1000, HP | VP),
    pc(74, 1280, 960, 7500, 1680, 1000, HP | VP),
    pc(75, 1280, 960, 8500, 1728, 1011, HP | VP),
    pc(76, 1280, 1024, 4344, 1696, 1066, HP | VP | IL),
    pc(77, 1600, 1200, 8500, 2176, 1258, HP | VP),
};

bool slot_free(const hdmi_slot_t &s) { return s.h_active == 0 || s.v_active == 0; }

}  // namespace

const hdmi_timing_t *hdmi_timing(uint32_t index) { return index < HDMI_TIMINGS ? &table[index] : nullptr; }

// Copies the entry out, so the caller may change its copy. An index past the table or a null
// pointer gives -1 and writes nothing.
int hdmi_get_timing(uint32_t index, hdmi_timing_t *out)
{
  if (index >= HDMI_TIMINGS || !out)
    return -1;
  memcpy(out, &table[index], sizeof *out);
  return 0;
}

// Looks for a slot whose four values all match exactly and returns its index or -1. It also
// overwrites edid_status with the outcome, so an earlier EDID error is lost after this call. The
// interlaced argument has to be 0 or 1, as hdmi_add_vic stores it.
int hdmi_find_slot(hdmi_state_t *s, uint32_t h_active, uint32_t v_active, uint32_t h_front,
                   uint32_t interlaced)
{
  s->edid_status = EDID_OK;
  for (int i = 0; i < HDMI_SLOTS; i++) {
    const hdmi_slot_t &t = s->slots[i];
    if (t.h_active == h_active && t.v_active == v_active && t.h_front == h_front &&
        t.interlaced == interlaced)
      return i;
  }
  s->edid_status = EDID_NO_SLOT;
  return -1;
}

// Fills the first free slot from the table. With no free slot, or a VIC outside the searched
// entries, the call changes nothing and reports nothing. Duplicates are not detected: adding the
// same VIC twice takes two slots.
void hdmi_add_vic(hdmi_state_t *s, uint32_t vic)
{
  hdmi_slot_t *slot = nullptr;
  for (hdmi_slot_t &t : s->slots) {
    if (slot_free(t)) {
      slot = &t;
      break;
    }
  }
  // VIC 0 has to be turned away here, because entries without a twin code hold 0 in vic2 and the
  // search would match the first of them, VIC 1.
  if (!slot || vic == 0)
    return;
  for (int i = 0; i < HDMI_VIC_SEARCH; i++) {
    const hdmi_timing_t &e = table[i];
    if (e.vic != vic && e.vic2 != vic)
      continue;
    slot->pixel_clock = e.pixel_clock;
    slot->h_active = e.h_active;
    // Interlaced formats keep the full frame height here, 1080 for VIC 5, while the vertical
    // blanking below counts one field: 15 + 2 + 5 = 22 lines.
    slot->v_active = e.v_active;
    slot->h_blank = uint16_t(e.h_sync + e.h_back + e.h_front);
    slot->v_blank = uint16_t(e.v_back + e.v_front + e.v_sync);
    slot->h_front = e.h_front;
    slot->v_front = e.v_front;
    slot->h_sync = e.h_sync;
    slot->v_sync = e.v_sync;
    slot->interlaced = (e.flags & IL) ? 1 : 0;
    // Stores the code that was asked for, not the entry's first one, so VIC 3 stays 3 although it
    // shares its entry with VIC 2.
    slot->vic = uint8_t(vic);
    return;
  }
}

// Finds the VIC for a slot by its pixel clock, width, front porch, height and interlacing. The
// result is the entry's first code, so a twin such as VIC 3 comes back as 2.
uint8_t hdmi_match_vic(const hdmi_slot_t *slot)
{
  for (int i = 0; i < HDMI_VIC_SEARCH; i++) {
    const hdmi_timing_t &e = table[i];
    // The slot's clock may exceed the entry's by up to 99 units but may not be lower. A 74.25 MHz
    // mode therefore still matches a 59.94 Hz entry: 7425 - 7417 = 8. The front porch then
    // separates the field rates, 110 pixels for VIC 4 against 440 for VIC 19.
    int diff = int(slot->pixel_clock) - int(e.pixel_clock);
    if (e.h_active != slot->h_active || e.h_front != slot->h_front || diff < 0 || diff > 99)
      continue;
    bool il = (e.flags & IL) != 0;
    // An interlaced slot may give its height per frame or per field: 1080 and 540 both match VIC
    // 5. Progressive heights must be equal.
    if (slot->interlaced ? (il && (e.v_active == slot->v_active || e.v_active == 2 * slot->v_active))
                         : (!il && e.v_active == slot->v_active))
      return e.vic;
  }
  // No match also yields 1, so a caller cannot tell it from a real VIC 1.
  return 1;
}
