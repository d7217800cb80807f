// SDIO card information: the tuple reader (CMD52 byte reads from a
// function's CIS pointer) and the tuple parser.
#include "fio/sd/sdio_cis.h"

#include <string.h>

#include "base/byteorder.h"
#include "fio/sd/sdmmc.h"

namespace {

// Finds a tuple in a card function's chain, fetches its body with single-byte reads and decodes it
// into the union member its code selects. sdio_cis_get_tuple locates the header, sdio_cis_get_data
// copies the body and sdio_cis_parse decodes it without touching the card. The request record
// carries offset, link and body from one to the next, so they run in that order, as
// sdio_cis_read_tuple does. The helper parsers share a cursor whose bad flag stays set once
// raised, so they can read several fields and test for a short body at the end.
constexpr uint32_t CIS_LIMIT = 0x20000;  // the common register space

// Mantissas in tenths and the powers of ten of the metaformat's codes.
constexpr uint32_t MANTISSA[16] = {10, 12, 13, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 70, 80, 90};
// The largest product formed with a mantissa, 90 * 10000000 = 900000000, still fits in 32 bits.
constexpr uint32_t EXPONENT[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Bits 3-6 choose the mantissa and bits 0-2 the power of ten. Mantissa code 0 yields 0, so codes
// 1-15 index one lower than in parse_power. For 0x2a the code is 5 and the exponent 100, giving 20
// * 100 / 10 = 200.
uint32_t speed_of(uint8_t v)
{
  uint32_t m = (v >> 3) & 15;
  return m ? MANTISSA[m - 1] * EXPONENT[v & 7] / 10 : 0;
}

// A cursor over a tuple body; every read past the end makes it bad.
struct cursor {
  const uint8_t *p, *q;
  bool bad = false;
  bool end() const { return p >= q; }
  uint8_t peek()
  {
    if (p >= q) {
      bad = true;
      return 0;
    }
    return *p;
  }
  // Past the end this returns 0 and leaves p where it is, so p does not overtake q and q - p
  // remains a valid count of unread bytes.
  uint8_t get()
  {
    uint8_t v = peek();
    if (!bad)
      p++;
    return v;
  }
  // Little-endian. A count of 0 reads nothing and returns 0, which parse_io and parse_mem use for
  // fields whose size code says they are absent.
  uint32_t le(int bytes)
  {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
      v |= uint32_t(get()) << (8 * i);
    return v;
  }
};

// The read goes to function 0 whichever function's chain is wanted, because the chains lie in the
// common register space. An address beyond it fails before any command is sent.
int read_byte(sdvex_host_t *host, sdmmc_card_t *card, uint32_t addr, uint8_t *out)
{
  if (addr >= CIS_LIMIT)
    return -1;
  return sdmmc_io_rw_direct(host, card, 0, 0, 0, addr, 0, out);
}

// Up to max zero-terminated strings ended by 0xff; false when malformed.
bool parse_strings(cursor &c, int max, char *s, size_t size, uint8_t *ofs, uint8_t *found)
{
  if (c.end())
    return false;
  size_t j = 0;
  int ns = 0;
  for (int i = 0; i < max; i++) {
    // A 0xff where a string would start ends the list without counting a string, so a body holding
    // just 0xff is valid with none found.
    if (c.peek() == 0xff)
      break;
    ofs[i] = uint8_t(j);
    ns++;
    for (;;) {
      uint8_t b = c.peek();
      if (c.bad || j >= size)
        return false;
      // A 0xff inside a string closes it with a zero in the copy. The byte is left unread so that
      // the test after this loop sees it and ends the list.
      s[j++] = b == 0xff ? '\0' : char(b);
      if (b == '\0' || b == 0xff)
        break;
      c.get();
    }
    if (c.peek() == 0xff)
      break;
    c.get();
    if (c.end())
      break;
  }
  *found = uint8_t(ns);
  return true;
}

// An entry is a type byte, an optional extended speed and a size byte. ndev rises only after the
// size has been accepted, so an entry cut short by a 0xff size is not counted.
bool parse_device(cursor &c, cistpl_device_t *d)
{
  static const uint32_t speeds[5] = {0, 250, 200, 150, 100};
  memset(d, 0, sizeof *d);
  while (d->ndev < CISTPL_MAX_DEVICES && !c.end()) {
    uint8_t b = c.get();
    if (b == 0xff)
      break;
    auto &dev = d->dev[d->ndev];
    dev.type = b >> 4;
    dev.wp = (b & 0x08) ? 1 : 0;
    uint32_t code = b & 7;
    // Codes 0-4 come from the table, 7 announces an extended speed byte and 5 and 6 are rejected.
    if (code <= 4) {
      dev.speed = speeds[code];
    } else if (code == 7) {
      uint8_t v = c.get();
      dev.speed = speed_of(v);
      // Bit 7 says another extension byte follows; these are skipped so that the next read lands
      // on the size byte.
      while (!c.bad && (v & 0x80))
        v = c.get();
    } else {
      return false;
    }
    uint8_t sz = c.get();  // a device without its size byte is malformed
    if (c.bad)
      return false;
    if (sz == 0xff)
      break;
    if ((sz & 7) == 7)
      return false;
    // The upper five bits hold the unit count less one, the lower three the unit as a power of
    // four times 512. For 0x0a that is 2 units of 8192, or 16384 bytes.
    dev.size = ((sz >> 3) + 1u) * (512u << (2 * (sz & 7)));
    d->ndev++;
  }
  return !c.bad;
}

// Parameters follow in bit order with nothing stored for clear bits, and param keeps its old
// content there. The callers clear the whole entry first.
bool parse_power(cursor &c, cistpl_power_t *pw)
{
  pw->present = c.get();
  pw->flags = 0;
  for (int i = 0; i < 7 && !c.bad; i++) {
    if (!(pw->present & (1u << i)))
      continue;
    uint8_t v = c.peek();
    if (c.bad)
      return false;
    // For 0x55 the mantissa is 50 and the exponent 100000, giving 500000, which is 5 V in the
    // record's unit.
    pw->param[i] = MANTISSA[(v >> 3) & 15] * EXPONENT[v & 7] / 10;
    uint32_t scale = EXPONENT[v & 7];
    // Bit 7 of the current byte announces an extension byte. Values below 100 add hundredths of
    // the scale: 0xb5 gives 300000 and a following 0x1e adds 30 * 100000 / 100, making 330000. The
    // last byte is only peeked at here and is consumed after the loop.
    while (c.peek() & 0x80) {
      c.get();
      uint8_t x = c.peek() & 0x7f;
      if (c.bad)
        return false;
      if (x < 100)
        pw->param[i] += x * scale / 100;
      else if (x == 125)
        pw->flags |= CISTPL_POWER_HIGHZ_OK;
      else if (x == 126)
        pw->param[i] = 0;
      else if (x == 127)
        pw->flags |= CISTPL_POWER_HIGHZ_REQ;
      else
        return false;
    }
    c.get();
  }
  return !c.bad;
}

// One byte packs three scale codes: bits 0-1, 2-4 and 5-7. A field with all bits set has no time
// byte, so 0xfc is followed by the wait time alone.
bool parse_timing(cursor &c, cistpl_timing_t *t)
{
  memset(t, 0, sizeof *t);
  uint8_t scale = c.get();
  if ((scale & 3) != 3) {
    t->wait = speed_of(c.get());
    t->waitscale = EXPONENT[scale & 3];
  }
  scale >>= 2;
  if ((scale & 7) != 7) {
    t->ready = speed_of(c.get());
    t->rdyscale = EXPONENT[scale & 7];
  }
  scale >>= 3;
  if (scale != 7) {
    t->reserved = speed_of(c.get());
    t->rsvscale = EXPONENT[scale & 7];
  }
  return !c.bad;
}

bool parse_io(cursor &c, cistpl_io_t *io)
{
  memset(io, 0, sizeof *io);
  io->flags = c.get();
  if (c.bad)
    return false;
  // Without range descriptions the low five bits give the number of address lines, so a value of 5
  // there means one window of 32 bytes at base 0.
  if (!(io->flags & 0x80)) {
    io->nwin = 1;
    io->win[0].len = 1u << (io->flags & 0x1f);
    return true;
  }
  uint8_t d = c.get();
  io->nwin = uint8_t((d & 0x0f) + 1);
  // Size codes 0, 1 and 2 are byte counts, while 3 stands for four bytes. Lengths are stored less
  // one, so an absent length becomes 1.
  int bsz = (d & 0x30) >> 4, lsz = (d & 0xc0) >> 6;
  if (bsz == 3)
    bsz = 4;
  if (lsz == 3)
    lsz = 4;
  for (int i = 0; i < io->nwin && !c.bad; i++) {
    io->win[i].base = c.le(bsz);
    io->win[i].len = c.le(lsz) + 1;
  }
  return !c.bad;
}

bool parse_irq(cursor &c, cistpl_irq_t *irq)
{
  irq->irq_info1 = c.get();
  irq->irq_mask = (irq->irq_info1 & 0x10) ? c.le(2) : 0;
  return !c.bad;
}

// Lengths and addresses are coded in units of 256 bytes, so a coded 0x10 becomes 0x1000. The
// window count is stored less one and reaches at most 8, the size of win.
bool parse_mem(cursor &c, cistpl_mem_t *mem)
{
  memset(mem, 0, sizeof *mem);
  uint8_t d = c.get();
  mem->nwin = uint8_t((d & 0x07) + 1);
  int lsz = (d & 0x18) >> 3, asz = (d & 0x60) >> 5;
  bool has_ha = d & 0x80;
  for (int i = 0; i < mem->nwin && !c.bad; i++) {
    mem->win[i].len = c.le(lsz) << 8;
    mem->win[i].card_addr = c.le(asz) << 8;
    mem->win[i].host_addr = has_ha ? c.le(asz) << 8 : 0;
  }
  return !c.bad;
}

bool parse_config(cursor &c, uint32_t len, cistpl_config_t *cfg)
{
  memset(cfg, 0, sizeof *cfg);
  uint8_t sizes = c.get();
  int rasz = sizes & 0x03, rmsz = (sizes & 0x3c) >> 2;
  // The fixed part is the size byte, the last index, rasz + 1 address bytes and rmsz + 1 mask
  // bytes, which add up to rasz + rmsz + 4.
  if (len < uint32_t(rasz + rmsz + 4))
    return false;
  cfg->last_idx = c.get();
  cfg->base = c.le(rasz + 1);
  for (int i = 0; i <= rmsz; i++)
    cfg->rmask[i >> 2] |= uint32_t(c.get()) << (8 * (i % 4));
  cfg->subtuples = uint8_t(c.q - c.p);
  return !c.bad;
}

// The start both entry formats share: the index byte with the default
// entry flag. The index byte, for the 16-bit format's interface flag.
template <class E>
uint8_t parse_entry_index(cursor &c, E *e)
{
  memset(e, 0, sizeof *e);
  uint8_t b = c.get();
  e->index = b & 0x3f;
  if (b & 0x40)
    e->flags |= 0x01;  // default entry
  return b;
}

// The power descriptions the features byte announces: Vcc, Vpp1, Vpp2.
template <class E>
bool parse_entry_power(cursor &c, uint8_t features, E *e)
{
  cistpl_power_t *pw[3] = {&e->vcc, &e->vpp1, &e->vpp2};
  // The low two bits are a count and not a mask: 2 means Vcc and Vpp1 follow.
  for (int i = 0; i < (features & 3); i++)
    if (!parse_power(c, pw[i]))
      return false;
  return true;
}

// The end both entry formats share: the misc bytes (features bit 7), whose
// first one holds flags 8..15, then what is left of the body as subtuples.
template <class E>
bool parse_entry_end(cursor &c, uint8_t features, E *e)
{
  if (features & 0x80) {
    e->flags |= uint16_t(c.peek() << 8);
    while (!c.bad && (c.peek() & 0x80))
      c.get();
    c.get();
  }
  e->subtuples = uint8_t(c.q > c.p ? c.q - c.p : 0);
  return !c.bad;
}

bool parse_cftable_entry(cursor &c, cistpl_cftable_entry_t *e)
{
  if (parse_entry_index(c, e) & 0x80) {
    uint8_t i = c.get();
    // Shifting by 3 puts bits 4-7 into flags 1-4, leaving flag 0 to the default-entry mark.
    e->flags |= uint16_t((i & 0xf0) >> 3);  // BVDs, WP, READY/BUSY, wait
    e->interface = i & 0x0f;
  }
  uint8_t features = c.get();
  if (c.bad || !parse_entry_power(c, features, e))
    return false;
  if ((features & 0x04) && !parse_timing(c, &e->timing))
    return false;
  if ((features & 0x08) && !parse_io(c, &e->io))
    return false;
  if ((features & 0x10) && !parse_irq(c, &e->irq))
    return false;
  // The two bits form one selector for the memory description: length only, length with card
  // address, or a full window list. Short reads in the first two cases are caught by
  // parse_entry_end, which tests the cursor.
  switch (features & 0x60) {
  case 0x20:
    e->mem.nwin = 1;
    e->mem.win[0].len = c.le(2) << 8;
    break;
  case 0x40:
    e->mem.nwin = 1;
    e->mem.win[0].len = c.le(2) << 8;
    e->mem.win[0].card_addr = c.le(2) << 8;
    break;
  case 0x60:
    if (!parse_mem(c, &e->mem))
      return false;
    break;
  default: break;
  }
  return parse_entry_end(c, features, e);
}

bool parse_cftable_entry_cb(cursor &c, cistpl_cftable_entry_cb_t *e)
{
  (void)parse_entry_index(c, e);
  uint8_t features = c.get();
  if (c.bad || !parse_entry_power(c, features, e))
    return false;
  if (features & 0x08)
    e->io = c.get();
  if ((features & 0x10) && !parse_irq(c, &e->irq))
    return false;
  if (features & 0x20)
    e->mem = c.get();
  return parse_entry_end(c, features, e);
}

}  // namespace

// On success req->offset still points at the found tuple, because sdio_cis_get_data needs it
// there. To continue the search, the caller must first add 2 + link, or the same tuple is found
// again.
int sdio_cis_get_tuple(sdvex_host_t *host, sdmmc_card_t *card, int fn, sdio_tuple_t *req)
{
  if (fn < 0 || fn > 7)
    return SDIO_CIS_END;
  uint32_t base = card->sdio_cis_ptr[fn];
  for (;;) {
    uint8_t code = 0, link = 0;
    if (base + req->offset >= CIS_LIMIT || read_byte(host, card, base + req->offset, &code) != 0 ||
        code == CISTPL_END)
      return SDIO_CIS_END;
    if (read_byte(host, card, base + req->offset + 1, &link) != 0)
      return SDIO_CIS_END;
    // The match comes before the link test, so a matching tuple with an empty body is still
    // returned as found.
    if (req->desired == CISTPL_ANY || code == req->desired) {
      req->code = code;
      req->link = link;
      return SDIO_CIS_OK;
    }
    if (link == 0)
      return SDIO_CIS_NO_MORE;
    // The 2 covers the code and link bytes. As link is at least 1 here, each pass moves on by 3 or
    // more and the limit test ends a chain that has no end tuple.
    req->offset += 2u + link;
  }
}

int sdio_cis_get_data(sdvex_host_t *host, sdmmc_card_t *card, int fn, sdio_tuple_t *req)
{
  uint32_t base = card->sdio_cis_ptr[fn & 7];
  uint32_t n = req->link < req->max_body ? req->link : req->max_body;
  req->body_len = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (read_byte(host, card, base + req->offset + 2 + i, &req->body[i]) != 0)
      return SDIO_CIS_END;
    // Updated after each byte, so after a failed read it tells how many bytes of the body are
    // valid.
    req->body_len = uint8_t(i + 1);
  }
  return SDIO_CIS_OK;
}

int sdio_cis_parse(const sdio_tuple_t *req, sdio_cisparse_t *out)
{
  // A body cut to max_body or left incomplete is refused here, so the cases below need to check
  // only the link length.
  if (req->link > req->max_body || req->body_len < req->link)
    return SDIO_CIS_BAD_TUPLE;
  cursor c{req->body, req->body + req->link};
  uint32_t len = req->link;
  memset(out, 0, sizeof *out);
  bool ok = true;
  switch (req->code) {
  case CISTPL_DEVICE:
  case CISTPL_DEVICE_A: ok = parse_device(c, &out->device); break;
  case CISTPL_CONFIG:
  case CISTPL_CONFIG_CB: ok = parse_config(c, len, &out->config); break;
  case CISTPL_CFTABLE_ENTRY: ok = parse_cftable_entry(c, &out->cftable_entry); break;
  case CISTPL_CFTABLE_ENTRY_CB: ok = parse_cftable_entry_cb(c, &out->cftable_entry_cb); break;
  case CISTPL_LONGLINK_MFC:
    out->longlink_mfc.nfn = c.get();
    // Each function entry takes five bytes: one for the space and four for the address.
    if (out->longlink_mfc.nfn > 8 || len < 1u + 5u * out->longlink_mfc.nfn)
      return SDIO_CIS_BAD_TUPLE;
    for (int i = 0; i < out->longlink_mfc.nfn; i++) {
      out->longlink_mfc.fn[i].space = c.get();
      out->longlink_mfc.fn[i].addr = c.le(4);
    }
    break;
  case CISTPL_BAR:
    if (len < 6)
      return SDIO_CIS_BAD_TUPLE;
    out->bar.attr = req->body[0];
    out->bar.size = get_le32(req->body + 2);
    break;
  case CISTPL_CHECKSUM:
    if (len < 5)
      return SDIO_CIS_BAD_TUPLE;
    out->checksum.addr = get_le16(req->body);
    out->checksum.len = get_le16(req->body + 2);
    out->checksum.sum = req->body[4];
    break;
  case CISTPL_LONGLINK_A:
  case CISTPL_LONGLINK_C:
    if (len < 4)
      return SDIO_CIS_BAD_TUPLE;
    out->longlink.addr = get_le32(req->body);
    break;
  case CISTPL_LINKTARGET:
  case CISTPL_NO_LINK: return SDIO_CIS_OK;
  case CISTPL_VERS_1: {
    cistpl_vers_1_t &v = out->version_1;
    v.major = c.get();
    v.minor = c.get();
    ok = !c.bad && parse_strings(c, CISTPL_VERS_1_MAX_PROD_STRINGS, v.str, sizeof v.str, v.ofs, &v.ns);
    break;
  }
  case CISTPL_ALTSTR: {
    cistpl_altstr_t &a = out->altstr;
    ok = parse_strings(c, CISTPL_VERS_1_MAX_PROD_STRINGS, a.str, sizeof a.str, a.ofs, &a.ns);
    break;
  }
  case CISTPL_JEDEC_C:
  case CISTPL_JEDEC_A:
    for (out->jedec.nid = 0; out->jedec.nid < CISTPL_MAX_DEVICES && c.q - c.p >= 2; out->jedec.nid++) {
      if (c.peek() == 0xff)
        break;
      out->jedec.id[out->jedec.nid].mfr = c.get();
      out->jedec.id[out->jedec.nid].info = c.get();
    }
    break;
  case CISTPL_DEVICE_GEO:
  case CISTPL_DEVICE_GEO_A: {
    cistpl_device_geo_t &g = out->device_geo;
    // Code 0 yields 0 and code n yields 2 to the power n - 1, so 10 gives 512. The mask keeps the
    // shift below 32.
    auto pow2 = [](uint8_t v) { return v ? 1u << ((v - 1) & 31) : 0u; };
    for (g.ngeo = 0; g.ngeo < CISTPL_MAX_DEVICES && c.q - c.p >= 6; g.ngeo++) {
      auto &d = g.geo[g.ngeo];
      d.buswidth = c.get();
      d.erase_block = pow2(c.get());
      d.read_block = pow2(c.get());
      d.write_block = pow2(c.get());
      d.partition = pow2(c.get());
      d.interleave = pow2(c.get());
    }
    break;
  }
  case CISTPL_MANFID:
    if (len < 4)
      return SDIO_CIS_BAD_TUPLE;
    out->manfid.manf = get_le16(req->body);
    out->manfid.card = get_le16(req->body + 2);
    break;
  case CISTPL_FUNCID:
    if (len < 2)
      return SDIO_CIS_BAD_TUPLE;
    out->funcid.func = req->body[0];
    out->funcid.sysinit = req->body[1];
    break;
  case CISTPL_FUNCE:
    if (len < 1)
      return SDIO_CIS_BAD_TUPLE;
    out->funce.type = req->body[0];
    // This length includes the type byte, so data holds one byte fewer.
    out->funce.len = uint8_t(len);
    memcpy(out->funce.data, req->body + 1, len - 1);
    break;
  case CISTPL_VERS_2: {
    if (len < 10)
      return SDIO_CIS_BAD_TUPLE;
    cistpl_vers_2_t &v = out->vers_2;
    const uint8_t *b = req->body;
    v.vers = b[0];
    v.comply = b[1];
    v.dindex = get_le16(b + 2);
    v.vspec8 = b[6];
    v.vspec9 = b[7];
    v.nhdr = b[8];
    cursor s{b + 9, b + len};
    uint8_t ofs[2] = {0, 0}, found = 0;
    // Both strings must be present. They share str, and vendor and info are their starting offsets
    // in it.
    ok = parse_strings(s, 2, v.str, sizeof v.str, ofs, &found) && found == 2;
    v.vendor = ofs[0];
    v.info = ofs[1];
    break;
  }
  case CISTPL_FORMAT:
  case CISTPL_FORMAT_A:
    if (len < 10)
      return SDIO_CIS_BAD_TUPLE;
    out->format.type = req->body[0];
    out->format.edc = req->body[1];
    out->format.offset = get_le32(req->body + 2);
    out->format.length = get_le32(req->body + 6);
    break;
  case CISTPL_ORG: {
    if (len < 10)
      return SDIO_CIS_BAD_TUPLE;
    out->org.data_org = c.get();
    int i = 0;
    for (; i < 30; i++) {
      uint8_t ch = c.get();
      if (c.bad)
        return SDIO_CIS_BAD_TUPLE;
      out->org.desc[i] = char(ch);
      if (ch == 0)
        break;
    }
    // With no zero among 30 characters, the last one gives way to the terminator.
    if (i == 30)
      out->org.desc[29] = '\0';
    break;
  }
  default: return SDIO_CIS_UNSUPPORTED;
  }
  return ok ? SDIO_CIS_OK : SDIO_CIS_BAD_TUPLE;
}

// Clearing the request sets the offset to 0, so the search starts at the head of the chain. If
// finding or reading fails, out is not written.
int sdio_cis_read_tuple(sdvex_host_t *host, sdmmc_card_t *card, int fn, uint8_t code, sdio_tuple_t *req,
                        sdio_cisparse_t *out)
{
  memset(req, 0, sizeof *req);
  req->function = uint8_t(fn);
  req->desired = code;
  req->max_body = SDIO_CIS_MAX_BODY;
  int rc = sdio_cis_get_tuple(host, card, fn, req);
  if (rc == SDIO_CIS_OK)
    rc = sdio_cis_get_data(host, card, fn, req);
  if (rc == SDIO_CIS_OK)
    rc = sdio_cis_parse(req, out);
  return rc;
}
