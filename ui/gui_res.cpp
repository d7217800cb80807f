// The GUI's resource files and their readers. Headers and records are read
// whole and checked against the file's size before any of them is taken
// over; page data, string tables and bitmaps are read when first needed and
// checked then. Memory comes from the HEAP pool.
#include "ui/gui_res.h"

#include <string.h>

#include "base/byteorder.h"
#include "comsvc/mem/mem.h"
#include "comsvc/print/printk.h"
#include "fio/ff/ff.h"
#include "fio/romfs/romfs.h"
#include "mw/mw_util.h"

namespace {

const char FONTS_FILE[] = "fonts.bin";
const char STRINGS_FILE[] = "strings.bin";
const char BITMAPS_FILE[] = "bitmaps.bin";
constexpr uint32_t FOLDER_LEN = 64;
const uint16_t MODE_R[] = {'r', 0};

// File names are appended directly, so the folder must end with its separator.
uint16_t folder[FOLDER_LEN] = {'d', ':', '\\', 'r', 'e', 's', 'o', 'u', 'r', 'c', 'e', '\\', 0};

// ---- Memory and files ----------------------------------------------------------------------

void *res_alloc(uint32_t size)
{
  // A request for 0 bytes takes 1, so a null result means failure and nothing else.
  void *p = nullptr;
  void *raw = reinterpret_cast<void *>(uintptr_t(-1));
  return mw_mpl_get(HEAP_MPL_ID, &p, &raw, size ? size : 1) == 0 ? p : nullptr;
}

// Null is accepted, so the release loops can pass entries that were never loaded.
void res_free(void *p)
{
  if (p)
    (void)mw_mpl_rel(HEAP_MPL_ID, p);
}

// n keeps counting past room while the copying stops, so the test at the end sees the full length
// and refuses a path that would be cut.
bool folder_path(const char *name, uint16_t *path, uint32_t room)
{
  uint32_t n = 0;
  for (; n < FOLDER_LEN && folder[n]; n++)
    if (n + 1 < room)
      path[n] = folder[n];
  for (const char *s = name; *s; s++, n++)
    if (n + 1 < room)
      path[n] = uint8_t(*s);
  if (n + 1 > room)
    return false;
  path[n] = 0;
  return true;
}

// The size of a resource file, or -1 when it cannot be found.
int64_t file_size(int src, const char *name)
{
  if (src == GUI_SRC_ROMFS)
    return romfs_file_exists(name) ? romfs_get_file_size(name) : -1;
  uint16_t path[FOLDER_LEN + 16];
  ff_stat_t st;
  if (src != GUI_SRC_FOLDER || !folder_path(name, path, FOLDER_LEN + 16) || ff_fstat(path, &st) != 0)
    return -1;
  // Offsets are 32 bits wide here, so a file of 4 GB or more counts as not found.
  return st.size_hi ? -1 : int64_t(st.size_lo);
}

// Reads len bytes at off of a resource file: 0, or -1 for a short read.
int file_read(int src, const char *name, uint32_t off, void *buf, uint32_t len)
{
  if (!len)
    return 0;
  if (src == GUI_SRC_ROMFS)
    return romfs_read_file(name, buf, off, len) == int(len) ? 0 : -1;
  uint16_t path[FOLDER_LEN + 16];
  if (src != GUI_SRC_FOLDER || !folder_path(name, path, FOLDER_LEN + 16))
    return -1;
  // The file is opened and closed for each read, so no handle stays open between a load and the
  // later reads of pages, strings and bitmaps.
  ff_file_t *f = ff_fopen(path, MODE_R);
  if (!f)
    return -1;
  int rc = ff_fseek(f, int32_t(off), 0) == 0 && ff_fread(buf, 1, len, f) == len ? 0 : -1;
  (void)ff_fclose(f);
  return rc;
}

// Whether [off, off + len) lies inside a file of size bytes.
bool inside(uint64_t off, uint64_t len, uint64_t size) { return off <= size && len <= size - off; }

// ---- Fonts ---------------------------------------------------------------------------------

struct font_rec {
  // first_page and last_page are inclusive indices into the page array. Bit 0 of state is set once
  // the font's pages have been linked into a channel's chain.
  uint16_t height, first_page, last_page, first, last, state;
};

// The pages' next pointers point into the same structure's page array, so a plain copy of the
// structure needs its links rebuilt.
struct fonts_state {
  int src;
  uint32_t count, page_count;
  font_rec font[GUI_MAX_FONTS];
  gui_page_t page[GUI_MAX_PAGES];
};

// A file is parsed into fonts_new first, so a refused one leaves the fonts in use as they were.
// gui_fonts_check uses the same staging copy.
fonts_state fonts, fonts_new;
// Each channel has one list of pages, joined through next; new fonts are appended at the tail.
gui_page_t *chain_head[2], *chain_tail[2];
uint16_t replacement = '?';
const uint16_t EMPTY[1] = {0};

int fonts_fail(const char *what)
{
  printk("gui: fonts.bin refused: %s", what);
  return -1;
}

// Parses a font file's header and records (recs holds the bytes after the
// header) into out, checked against the file's size.
int parse_fonts(const uint8_t *hdr, const uint8_t *recs, uint32_t size, fonts_state *out)
{
  // The order of the checks matters: sizes and counts are settled before data_start is computed,
  // and the records are read only once data_start is known to lie inside the file.
  if (get_le16(hdr) != GUI_FONTS_MAGIC || get_le16(hdr + 2) != GUI_RES_VERSION)
    return fonts_fail("magic or version");
  if (get_le16(hdr + 4) != GUI_FONTS_HDR_SIZE || get_le16(hdr + 6) != GUI_FONT_PAGE_SIZE ||
      get_le16(hdr + 130) != GUI_FONT_REC_SIZE)
    return fonts_fail("record sizes");
  uint32_t pages = get_le16(hdr + 128), count = get_le16(hdr + 132);
  if (!count || count > GUI_MAX_FONTS || !pages || pages > GUI_MAX_PAGES)
    return fonts_fail("counts");
  uint32_t data_start = GUI_FONTS_HDR_SIZE + count * GUI_FONT_REC_SIZE + pages * GUI_FONT_PAGE_SIZE;
  if (data_start > size)
    return fonts_fail("records past the end");
  // Clearing also marks each page as not loaded, without data and without a successor.
  memset(out, 0, sizeof *out);
  out->count = count, out->page_count = pages;
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t *r = recs + i * GUI_FONT_REC_SIZE;
    font_rec &f = out->font[i];
    f.height = get_le16(r);          // glyph height
    f.first_page = get_le16(r + 2);  // first page record
    f.last_page = get_le16(r + 4);   // last page record
    f.first = get_le16(r + 6);       // first character
    f.last = get_le16(r + 8);        // last character
    // Later code uses these page numbers as indices without testing them again.
    if (!f.height || f.first_page > f.last_page || f.last_page >= pages || f.first > f.last)
      return fonts_fail("font record");
  }
  for (uint32_t i = 0; i < pages; i++) {
    const uint8_t *r = recs + count * GUI_FONT_REC_SIZE + i * GUI_FONT_PAGE_SIZE;
    gui_page_t &p = out->page[i];
    uint8_t bpp = r[0];           // bits per pixel
    p.height = r[3];              // glyph height
    p.pitch = get_le16(r + 4);    // strip pitch
    p.first = get_le16(r + 6);    // first character
    p.last = get_le16(r + 8);     // last character
    p.offset = get_le32(r + 12);  // page data offset
    p.size = get_le32(r + 20);    // page data size
    // One advance entry per character plus a closing one, then the strip. Characters 32 to 126
    // with height 24 and pitch 200 need 2 * 96 + 4800 = 4992 bytes. A reversed range makes this
    // value meaningless, but the next test refuses it before it is used.
    uint64_t need = 2 * (uint64_t(p.last - p.first) + 2) + uint64_t(p.height) * p.pitch;
    if (bpp != 2 || !p.height || !p.pitch || p.first > p.last)
      return fonts_fail("page record");
    if (p.offset < data_start || !inside(p.offset, p.size, size) || p.size < need)
      return fonts_fail("page data outside the file");
  }
  // Each font's pages follow one another in its chain.
  for (uint32_t i = 0; i < count; i++)
    for (uint32_t k = out->font[i].first_page; k < out->font[i].last_page; k++)
      out->page[k].next = &out->page[k + 1];
  return 0;
}

// Only the data is released; loaded and strip keep their old values, so the caller must replace or
// clear the whole state right afterwards.
void free_pages(fonts_state &s)
{
  for (uint32_t i = 0; i < s.page_count; i++) {
    res_free(s.page[i].data);
    s.page[i].data = nullptr;
  }
}

int load_fonts(int src, const char *who)
{
  int64_t size = file_size(src, FONTS_FILE);
  uint8_t hdr[GUI_FONTS_HDR_SIZE];
  if (size < GUI_FONTS_HDR_SIZE || file_read(src, FONTS_FILE, 0, hdr, sizeof hdr) != 0)
    return fonts_fail("cannot read the header");
  // The counts come from a header that is not checked yet, so the length is held against the
  // file's size before it decides an allocation.
  uint32_t len = uint32_t(get_le16(hdr + 132)) * GUI_FONT_REC_SIZE +
                 uint32_t(get_le16(hdr + 128)) * GUI_FONT_PAGE_SIZE;
  if (!inside(GUI_FONTS_HDR_SIZE, len, uint64_t(size)))
    return fonts_fail("records past the end");
  uint8_t *recs = static_cast<uint8_t *>(res_alloc(len));
  if (!recs) {
    printk("%s: allocate fail", who);
    return -1;
  }
  int rc = file_read(src, FONTS_FILE, GUI_FONTS_HDR_SIZE, recs, len);
  if (rc == 0)
    rc = parse_fonts(hdr, recs, uint32_t(size), &fonts_new);
  res_free(recs);
  if (rc != 0)
    return -1;
  // From here on nothing can fail, so the old pages are released only when their replacement is
  // ready.
  free_pages(fonts);
  fonts = fonts_new;
  // The copied next pointers still lead into fonts_new, which the next parse overwrites.
  for (uint32_t i = 0; i < fonts.count; i++)
    for (uint32_t k = fonts.font[i].first_page; k < fonts.font[i].last_page; k++)
      fonts.page[k].next = &fonts.page[k + 1];
  fonts.src = src;
  // The chains pointed at the previous pages. The new fonts have state 0, so each must be linked
  // again before it appears in a chain.
  chain_head[0] = chain_head[1] = chain_tail[0] = chain_tail[1] = nullptr;
  return 0;
}

// Reads a page's data and checks its advance table: the glyph columns
// never go back and stay inside the strip.
void load_page(gui_page_t &p, int src)
{
  // A failure leaves the page unloaded: glyph_width then reports 0 for its characters, and the
  // next request tries the read again.
  if (p.loaded || (src != GUI_SRC_ROMFS && src != GUI_SRC_FOLDER))
    return;
  uint8_t *d = static_cast<uint8_t *>(res_alloc(p.size));
  if (!d) {
    printk(src == GUI_SRC_ROMFS ? "load_one_page_rom: allocate fail" : "load_one_page_pack: allocate fail");
    return;
  }
  if (file_read(src, FONTS_FILE, p.offset, d, p.size) != 0) {
    printk("gui: font page at %u cannot be read", unsigned(p.offset));
    res_free(d);
    return;
  }
  // With 2 bits per pixel a byte holds four columns, so a pitch of 200 bytes allows columns up to
  // 800.
  uint32_t n = uint32_t(p.last - p.first) + 2, width = uint32_t(p.pitch) * 4;
  for (uint32_t k = 0; k < n; k++) {
    uint32_t x = get_le16(d + 2 * k);
    if (x > width || (k && x < get_le16(d + 2 * (k - 1)))) {
      printk("gui: font page at %u has a bad advance table", unsigned(p.offset));
      res_free(d);
      return;
    }
  }
  p.data = d;
  p.strip = d + 2 * n;
  // Set last, after data and strip are valid. The height is never 0 for a parsed page, so the
  // field also serves as the loaded flag.
  p.loaded = p.height;
}

// The font and page for c in height h: the first font of that height whose
// range holds c, its first page whose last character is at least c; else
// font 0 and its first page.
void find_page(uint16_t c, int h, font_rec **fo, gui_page_t **pg)
{
  // The page found may begin after c, or belong to the fallback font, so callers still have to ask
  // glyph_width whether c is there. Without fonts both results are null.
  for (uint32_t i = 0; i < fonts.count; i++) {
    font_rec &f = fonts.font[i];
    if (f.height != h || c < f.first || c > f.last)
      continue;
    for (uint32_t k = f.first_page; k <= f.last_page; k++)
      if (fonts.page[k].last >= c) {
        *fo = &f, *pg = &fonts.page[k];
        return;
      }
  }
  *fo = fonts.count ? &fonts.font[0] : nullptr;
  *pg = fonts.count ? &fonts.page[fonts.font[0].first_page] : nullptr;
}

int glyph_width(const gui_page_t &p, uint16_t c, int *column)
{
  if (!p.loaded || c < p.first || c > p.last)
    return 0;
  // Entry k + 1 exists even for the last character because of the closing entry. Entries 10 and 18
  // mean a glyph at column 10 that is 8 wide.
  uint32_t k = uint32_t(c - p.first);
  uint16_t x0 = get_le16(p.data + 2 * k), x1 = get_le16(p.data + 2 * (k + 1));
  if (column)
    *column = x0;
  return x1 - x0;
}

// ---- Strings -------------------------------------------------------------------------------

struct strings_state {
  // area holds the start of each language's allocation and is null until that language is loaded.
  // The str pointers lead into it, or into language 0's text for strings a language leaves out, so
  // they are never released themselves.
  int src;
  uint32_t langs, per;
  uint32_t text_size[GUI_MAX_LANGS];
  uint32_t block[GUI_MAX_LANGS];
  uint16_t *area[GUI_MAX_LANGS];
  uint16_t *str[GUI_MAX_LANGS][GUI_MAX_STRINGS];
  uint16_t cap[GUI_MAX_LANGS][GUI_MAX_STRINGS];  // characters each stored string holds
};

strings_state strs, strs_new;
int cur_lang;

int strings_fail(const char *what)
{
  printk("gui: strings.bin refused: %s", what);
  return -1;
}

// Parses the header and its two tables (tables holds the bytes after it).
int parse_strings(const uint8_t *hdr, const uint8_t *tables, uint32_t size, strings_state *out)
{
  if (get_le16(hdr) != GUI_STRINGS_MAGIC || get_le16(hdr + 2) != GUI_RES_VERSION ||
      get_le16(hdr + 4) != GUI_STRINGS_HDR_SIZE)
    return strings_fail("magic, version or header size");
  uint32_t langs = get_le16(hdr + 6), per = get_le16(hdr + 8);
  if (!langs || langs > GUI_MAX_LANGS || !per || per > GUI_MAX_STRINGS)
    return strings_fail("counts");
  // Two tables of 4-byte values follow the header, the text sizes and then the block offsets, with
  // one value per language in each.
  uint32_t first_block = GUI_STRINGS_HDR_SIZE + 8 * langs;
  if (first_block > size)
    return strings_fail("tables past the end");
  memset(out, 0, sizeof *out);
  out->langs = langs, out->per = per;
  for (uint32_t l = 0; l < langs; l++) {
    out->text_size[l] = get_le32(tables + 4 * l);        // text area size
    out->block[l] = get_le32(tables + 4 * (langs + l));  // block offset
    // A block is per offsets of 4 bytes followed by its text, and both parts must lie in the file.
    // The text needs at least one 16-bit terminator and a whole number of characters.
    if (out->text_size[l] < 2 || out->text_size[l] % 2 || out->block[l] < first_block ||
        !inside(uint64_t(out->block[l]) + 4ull * per, out->text_size[l], size) ||
        !inside(out->block[l], 4ull * per, size))
      return strings_fail("language block outside the file");
  }
  return 0;
}

// The str entries are left pointing at released memory, so the state must be replaced or cleared
// next.
void free_tables(strings_state &s)
{
  for (uint32_t l = 0; l < s.langs; l++) {
    res_free(s.area[l]);
    s.area[l] = nullptr;
  }
}

int load_strings(int src, const char *who)
{
  int64_t size = file_size(src, STRINGS_FILE);
  uint8_t hdr[GUI_STRINGS_HDR_SIZE];
  if (size < GUI_STRINGS_HDR_SIZE || file_read(src, STRINGS_FILE, 0, hdr, sizeof hdr) != 0)
    return strings_fail("cannot read the header");
  uint8_t tables[8 * GUI_MAX_LANGS];
  uint32_t langs = get_le16(hdr + 6);
  // The local tables have room for GUI_MAX_LANGS languages, so the count has to be checked before
  // the read fills them.
  if (langs > GUI_MAX_LANGS)
    return strings_fail("counts");
  if (!inside(GUI_STRINGS_HDR_SIZE, 8 * langs, uint64_t(size)) ||
      file_read(src, STRINGS_FILE, GUI_STRINGS_HDR_SIZE, tables, 8 * langs) != 0)
    return strings_fail("tables past the end");
  if (parse_strings(hdr, tables, uint32_t(size), &strs_new) != 0)
    return -1;
  (void)who;
  free_tables(strs);
  strs = strs_new;
  strs.src = src;
  cur_lang = 0;
  // Language 0 is read at once. The old tables are already gone by now, so a failure here leaves
  // the new file selected but without text.
  return gobj_set_language(0);
}

// Reads one language's block and points its table at its strings; every
// offset must start a NUL-terminated string inside the text area.
int load_table(int lang, int src, const char *who)
{
  if (lang < 0 || uint32_t(lang) >= strs.langs)
    return -1;
  // A language is read once; later calls succeed without touching the file.
  if (strs.area[lang])
    return 0;
  // Language 0 has to be in memory first, because strings that this language leaves out point at
  // its text. The nested call goes one level deep at most.
  if (lang && !strs.area[0] && load_table(0, src, who) != 0)
    return -1;
  uint32_t tsize = strs.text_size[lang], osize = 4 * strs.per;
  // One allocation holds the offsets and, right behind them, the text.
  uint8_t *mem = static_cast<uint8_t *>(res_alloc(osize + tsize));
  if (!mem) {
    printk("%s: allocate fail", who);
    return -1;
  }
  uint16_t *area = reinterpret_cast<uint16_t *>(mem + osize);
  if (file_read(src, STRINGS_FILE, strs.block[lang], mem, osize + tsize) != 0) {
    res_free(mem);
    return strings_fail("language block cannot be read");
  }
  uint32_t chars = tsize / 2;
  for (uint32_t i = 0; i < strs.per; i++) {
    uint32_t off = get_le32(mem + 4 * i);
    // Offset 0 means the string is shared with language 0, so a change to its characters shows in
    // both languages. In language 0 itself, offset 0 is simply the first string.
    if (lang && !off) {
      strs.str[lang][i] = strs.str[0][i];
      strs.cap[lang][i] = strs.cap[0][i];
      continue;
    }
    // Offsets count bytes while area is indexed in 16-bit characters, so offset 6 is character 3.
    uint32_t k = off / 2, n = 0;
    if (off % 2 || k >= chars) {
      res_free(mem);
      // Entries before i already point into the released block and must not survive; area stays
      // null, so the language counts as not loaded.
      for (uint32_t j = 0; j < i; j++)
        strs.str[lang][j] = nullptr;
      return strings_fail("string offset outside its text area");
    }
    while (k + n < chars && area[k + n])
      n++;
    if (k + n == chars) {
      res_free(mem);
      for (uint32_t j = 0; j < i; j++)
        strs.str[lang][j] = nullptr;
      return strings_fail("string without its terminator");
    }
    strs.str[lang][i] = area + k;
    // The terminator is not counted, so a string stored with cap 5 occupies six characters.
    strs.cap[lang][i] = uint16_t(n > 0xffff ? 0xffff : n);
  }
  // The block starts at the offsets, which are not kept: the area's
  // address is that of the whole allocation for the release.
  strs.area[lang] = reinterpret_cast<uint16_t *>(mem);
  return 0;
}

// ---- Bitmaps -------------------------------------------------------------------------------

struct bmp_entry {
  // rec is null until the record is read. Only a load that reads the file raises count, so it is 0
  // or 1.
  uint32_t offset, size;
  uint16_t loaded, count;
  gui_bmp_t *rec;
};

struct bitmaps_state {
  int src;
  uint32_t sets, per;
  bmp_entry e[GUI_MAX_BMP_SETS][GUI_MAX_BMP_ENTRIES];
};

bitmaps_state bmps, bmps_new;
// The chosen set may be higher than the file holds; entry resolves that at each use.
int chan_set[2];

int bitmaps_fail(const char *what)
{
  printk("gui: bitmaps.bin refused: %s", what);
  return -1;
}

// Only the header is judged here and the entries stay zero. load_bitmaps fills them in, while
// gui_bitmaps_check tests them one at a time.
int parse_bitmaps(const uint8_t *hdr, uint32_t size, bitmaps_state *out)
{
  if (get_le16(hdr) != GUI_BITMAPS_MAGIC || get_le16(hdr + 2) != GUI_RES_VERSION ||
      get_le16(hdr + 4) != GUI_BITMAPS_HDR_SIZE || get_le16(hdr + 6) != GUI_BMP_ENTRY_SIZE)
    return bitmaps_fail("magic, version or sizes");
  uint32_t sets = get_le16(hdr + 8), per = get_le16(hdr + 10);
  if (!sets || sets > GUI_MAX_BMP_SETS || !per || per > GUI_MAX_BMP_ENTRIES)
    return bitmaps_fail("counts");
  if (!inside(GUI_BITMAPS_HDR_SIZE, uint64_t(sets) * per * GUI_BMP_ENTRY_SIZE, size))
    return bitmaps_fail("entries past the end");
  memset(out, 0, sizeof *out);
  out->sets = sets, out->per = per;
  return 0;
}

int check_entry(const uint8_t *r, uint32_t table_end, uint32_t size, bmp_entry *e)
{
  // A record has to start behind the whole entry table and be at least a header long, which keeps
  // the later subtraction of the header size from wrapping.
  e->offset = get_le32(r);    // record offset
  e->size = get_le32(r + 4);  // record size
  if (e->size < GUI_BMP_HDR_SIZE || e->offset < table_end || !inside(e->offset, e->size, size))
    return bitmaps_fail("bitmap record outside the file");
  return 0;
}

// Records are released whatever their count, so pointers handed out by load_bmp end here.
void free_bitmaps(bitmaps_state &s)
{
  for (uint32_t k = 0; k < s.sets; k++)
    for (uint32_t i = 0; i < s.per; i++)
      res_free(s.e[k][i].rec);
}

int load_bitmaps(int src, const char *who)
{
  int64_t size = file_size(src, BITMAPS_FILE);
  uint8_t hdr[GUI_BITMAPS_HDR_SIZE];
  if (size < GUI_BITMAPS_HDR_SIZE || file_read(src, BITMAPS_FILE, 0, hdr, sizeof hdr) != 0)
    return bitmaps_fail("cannot read the header");
  if (parse_bitmaps(hdr, uint32_t(size), &bmps_new) != 0)
    return -1;
  uint32_t per = bmps_new.per, len = per * GUI_BMP_ENTRY_SIZE;
  uint32_t table_end = GUI_BITMAPS_HDR_SIZE + bmps_new.sets * len;
  // The buffer has room for the entries of one set and is reused for each set in turn.
  uint8_t *tab = static_cast<uint8_t *>(res_alloc(len));
  if (!tab) {
    printk("%s: allocate fail", who);
    return -1;
  }
  for (uint32_t s = 0; s < bmps_new.sets; s++) {
    if (file_read(src, BITMAPS_FILE, GUI_BITMAPS_HDR_SIZE + s * len, tab, len) != 0) {
      res_free(tab);
      return bitmaps_fail("entries cannot be read");
    }
    for (uint32_t i = 0; i < per; i++)
      if (check_entry(tab + i * GUI_BMP_ENTRY_SIZE, table_end, uint32_t(size), &bmps_new.e[s][i]) != 0) {
        res_free(tab);
        return -1;
      }
  }
  res_free(tab);
  // All entries have passed by now, so a refused file never costs the bitmaps already in use.
  free_bitmaps(bmps);
  bmps = bmps_new;
  bmps.src = src;
  chan_set[0] = chan_set[1] = 0;
  return 0;
}

// A layout whose bitmap set the file does not hold draws from set 0.
bmp_entry *entry(int chan, int index)
{
  if (chan < 0 || chan > 1 || index < 0 || uint32_t(index) >= bmps.per || !bmps.sets)
    return nullptr;
  uint32_t set = uint32_t(chan_set[chan]) < bmps.sets ? uint32_t(chan_set[chan]) : 0;
  return &bmps.e[set][index];
}

const gui_bmp_t *load_bmp(int chan, int index, int src, const char *who)
{
  bmp_entry *e = entry(chan, index);
  // The request must name the source the entries came from, since their offsets apply to that file
  // alone.
  if (!e || bmps.src != src)
    return nullptr;
  // A repeated request returns the record already held and does not raise the count, so a single
  // release frees it for everyone who asked.
  if (e->loaded)
    return e->rec;
  gui_bmp_t *r = static_cast<gui_bmp_t *>(res_alloc(e->size));
  if (!r) {
    printk("%s: allocate fail", who);
    return nullptr;
  }
  // The record is read straight over the structure, with its coded pixels following the header in
  // the same allocation.
  const uint8_t *coded = reinterpret_cast<const uint8_t *>(r) + GUI_BMP_HDR_SIZE;
  // The read comes first in the chain of tests because the fields are undefined until it succeeds.
  // Checking the coding here lets gui_bmp_row decode without bounds tests.
  if (file_read(src, BITMAPS_FILE, e->offset, r, e->size) != 0 || !r->width || !r->height ||
      r->coded != e->size - GUI_BMP_HDR_SIZE || gui_rle_check(coded, r->coded, r->width, r->height) != 0) {
    printk("gui: bitmap %d refused: its record does not code its size", index);
    res_free(r);
    return nullptr;
  }
  e->rec = r;
  e->loaded = 1;
  e->count++;
  return r;
}

}  // namespace

// ---- Folder --------------------------------------------------------------------------------

int gobj_set_resource_folder(const uint16_t *f)
{
  // At most 63 characters and the terminator fit; a refused folder leaves the old one set. Records
  // already parsed are kept, so pages, strings and bitmaps read later combine their offsets with
  // the file in the new folder.
  uint32_t n = 0;
  while (f && f[n] && n < FOLDER_LEN)
    n++;
  if (!f || n >= FOLDER_LEN) {
    printk("gui: resource folder too long");
    return -1;
  }
  memcpy(folder, f, (n + 1) * 2);
  return 0;
}

int gobj_set_resource_drive(uint16_t letter)
{
  // Only the first character changes, so the folder must be a path that starts with a drive
  // letter.
  folder[0] = letter;
  return 0;
}

void gobj_res_reset(void)
{
  // The release functions walk the counts and pointers held in the states, so they must run before
  // the states are cleared. The folder and the memory bitmap tables are not reset.
  free_pages(fonts);
  free_tables(strs);
  free_bitmaps(bmps);
  memset(&fonts, 0, sizeof fonts);
  memset(&strs, 0, sizeof strs);
  memset(&bmps, 0, sizeof bmps);
  chain_head[0] = chain_head[1] = chain_tail[0] = chain_tail[1] = nullptr;
  chan_set[0] = chan_set[1] = 0;
  cur_lang = 0;
  replacement = '?';
}

// ---- Checks of whole images ----------------------------------------------------------------

int gui_fonts_check(const uint8_t *img, uint32_t size)
{
  if (!img || size < GUI_FONTS_HDR_SIZE)
    return fonts_fail("shorter than its header");
  // The staging copy is overwritten, but the fonts in use are not touched.
  if (parse_fonts(img, img + GUI_FONTS_HDR_SIZE, size, &fonts_new) != 0)
    return -1;
  for (uint32_t i = 0; i < fonts_new.page_count; i++) {
    const gui_page_t &p = fonts_new.page[i];
    const uint8_t *d = img + p.offset;
    // The same rule as in load_page, applied to each page at once instead of when a page is first
    // needed.
    for (uint32_t k = 0, n = uint32_t(p.last - p.first) + 2; k < n; k++)
      if (get_le16(d + 2 * k) > uint32_t(p.pitch) * 4 || (k && get_le16(d + 2 * k) < get_le16(d + 2 * k - 2)))
        return fonts_fail("advance table");
  }
  return 0;
}

int gui_strings_check(const uint8_t *img, uint32_t size)
{
  if (!img || size < GUI_STRINGS_HDR_SIZE)
    return strings_fail("shorter than its header");
  uint32_t langs = get_le16(img + 6);
  if (!inside(GUI_STRINGS_HDR_SIZE, 8ull * langs, size))
    return strings_fail("tables past the end");
  if (parse_strings(img, img + GUI_STRINGS_HDR_SIZE, size, &strs_new) != 0)
    return -1;
  for (uint32_t l = 0; l < strs_new.langs; l++) {
    const uint8_t *offs = img + strs_new.block[l];
    const uint8_t *area = offs + 4 * strs_new.per;
    uint32_t tsize = strs_new.text_size[l];
    for (uint32_t i = 0; i < strs_new.per; i++) {
      uint32_t off = get_le32(offs + 4 * i);
      // The string is taken from language 0, whose own offsets were checked in the first round.
      if (l && !off)
        continue;
      if (off % 2 || off >= tsize)
        return strings_fail("string offset outside its text area");
      // Both off and tsize are even, so steps of 2 end exactly at tsize when no terminator is
      // found.
      while (off < tsize && get_le16(area + off))
        off += 2;
      if (off >= tsize)
        return strings_fail("string without its terminator");
    }
  }
  return 0;
}

int gui_bitmaps_check(const uint8_t *img, uint32_t size)
{
  if (!img || size < GUI_BITMAPS_HDR_SIZE)
    return bitmaps_fail("shorter than its header");
  if (parse_bitmaps(img, size, &bmps_new) != 0)
    return -1;
  uint32_t n = bmps_new.sets * bmps_new.per;
  uint32_t table_end = GUI_BITMAPS_HDR_SIZE + n * GUI_BMP_ENTRY_SIZE;
  for (uint32_t i = 0; i < n; i++) {
    bmp_entry e;
    if (check_entry(img + GUI_BITMAPS_HDR_SIZE + i * GUI_BMP_ENTRY_SIZE, table_end, size, &e) != 0)
      return -1;
    const uint8_t *r = img + e.offset;
    // These byte positions are those of the width, height and coded fields that load_bmp reads
    // through the structure.
    uint32_t w = get_le16(r + 2), h = get_le16(r + 4), coded = get_le32(r + 12);
    if (!w || !h || coded != e.size - GUI_BMP_HDR_SIZE ||
        gui_rle_check(r + GUI_BMP_HDR_SIZE, coded, w, h) != 0)
      return bitmaps_fail("bitmap record does not code its size");
  }
  return 0;
}

// A code byte gives a run of its low 7 bits plus 1, so 1 to 128 pixels. With the high bit set that
// many pixel bytes follow, otherwise one byte is repeated: 0x83 precedes four separate pixels, and
// 0x03 0x05 stands for four pixels of value 5.
int gui_rle_check(const uint8_t *coded, uint32_t size, uint32_t width, uint32_t height)
{
  uint32_t pos = 0;
  for (uint32_t y = 0; y < height; y++)
    for (uint32_t x = 0; x < width;) {
      if (pos >= size)
        return -1;
      uint8_t b = coded[pos++];
      uint32_t n = (b & 0x7fu) + 1, bytes = b & 0x80 ? n : 1;
      // A run must end within its row, which lets gui_bmp_row decode each row on its own without
      // splitting runs.
      if (x + n > width || bytes > size - pos)
        return -1;
      pos += bytes;
      x += n;
    }
  // Bytes left over after the last row are refused too.
  return pos == size ? 0 : -1;
}

// Rows have no index, so each call decodes from the start and takes longer the higher y is. row
// must have room for width bytes, and the bitmap must have passed gui_rle_check, because pos is
// not tested here.
int gui_bmp_row(const gui_bmp_t *bmp, uint32_t y, uint8_t *row)
{
  if (!bmp || y >= bmp->height)
    return -1;
  const uint8_t *c = reinterpret_cast<const uint8_t *>(bmp) + GUI_BMP_HDR_SIZE;
  uint32_t pos = 0;
  for (uint32_t r = 0; r <= y; r++)
    for (uint32_t x = 0; x < bmp->width;) {
      uint8_t b = c[pos++];
      uint32_t n = (b & 0x7fu) + 1;
      // Rows above y are only stepped over to find where y begins.
      if (r == y) {
        if (b & 0x80)
          memcpy(row + x, c + pos, n);
        else
          memset(row + x, c[pos], n);
      }
      pos += b & 0x80 ? n : 1;
      x += n;
    }
  return 0;
}

// ---- Fonts ---------------------------------------------------------------------------------

int gobj_load_fonts_rom(void) { return load_fonts(GUI_SRC_ROMFS, "gobj_load_fonts_rom"); }
int gobj_load_fonts_pack(void) { return load_fonts(GUI_SRC_FOLDER, "gobj_load_fonts_pack"); }

// Starts the channel's chain with the font that find_page gives for repl and loads the page of
// that character. The result is 0 even when nothing was done.
int gobj_load_font_page(int chan, int source, int height, uint16_t repl)
{
  if (chan < 0 || chan > 1 || !fonts.count)
    return 0;
  // The replacement character is common to both channels, so the latest call decides it.
  replacement = repl;
  font_rec *f;
  gui_page_t *p;
  find_page(repl, height, &f, &p);
  gui_page_t *first = &fonts.page[f->first_page], *last = &fonts.page[f->last_page];
  if (f->state & 1) {
    chain_head[chan] = first;
    // Other fonts may have been appended behind this one, so the tail is found by following the
    // links. The guard bounds the walk by the number of pages there can be.
    gui_page_t *t = last;
    for (uint32_t guard = 0; t->next && guard < GUI_MAX_PAGES; guard++)
      t = t->next;
    chain_tail[chan] = t;
    return 0;
  }
  f->state = 3;
  chain_head[chan] = first;
  chain_tail[chan] = last;
  // Ends the chain at this font; gobj_prepare_string appends others when a text needs them.
  last->next = nullptr;
  load_page(*p, source);
  return 0;
}

// Makes a string ready to draw: each character's font joins the channel's chain and its page is
// loaded, after which gobj_glyph can find it.
const uint16_t *gobj_prepare_string(int chan, int index, int height, int source)
{
  uint16_t *text = const_cast<uint16_t *>(gobj_get_string(index));
  // A missing string yields an empty text, so the caller always gets something it can walk
  // through.
  if (!text || chan < 0 || chan > 1)
    return text ? text : EMPTY;
  // find_page gives null results without fonts, and the loop below would follow them.
  if (!fonts.count)
    return text;
  for (uint16_t *c = text; *c; c++) {
    font_rec *f;
    gui_page_t *p;
    find_page(*c, height, &f, &p);
    if (!(f->state & 1)) {
      f->state |= 1;
      gui_page_t *first = &fonts.page[f->first_page], *last = &fonts.page[f->last_page];
      if (chain_tail[chan])
        chain_tail[chan]->next = first;
      else
        chain_head[chan] = first;
      chain_tail[chan] = last;
      last->next = nullptr;
    }
    load_page(*p, source);
    // The stored text itself is changed. A width of 0 also comes from a page that failed to load,
    // so its characters stay replaced until the string is set or loaded again.
    if (!glyph_width(*p, *c, nullptr))
      *c = replacement;
  }
  return text;
}

const gui_page_t *gobj_page_chain(int chan) { return chan < 0 || chan > 1 ? nullptr : chain_head[chan]; }
int gobj_page_height(const gui_page_t *page) { return page ? page->height : 0; }
uint16_t gobj_replacement_char(void) { return replacement; }

// Uses the same search as find_page, but gives null instead of falling back to font 0. It loads
// nothing, and it returns the font's first page so that gobj_glyph can walk from there.
const gui_page_t *gobj_font_chain(int h, uint16_t c)
{
  for (uint32_t i = 0; i < fonts.count; i++) {
    const font_rec &f = fonts.font[i];
    if (f.height != h || c < f.first || c > f.last)
      continue;
    for (uint32_t k = f.first_page; k <= f.last_page; k++)
      if (fonts.page[k].last >= c)
        return &fonts.page[f.first_page];
  }
  return nullptr;
}

const gui_page_t *gobj_glyph(const gui_page_t *chain, uint16_t c, int *advance, int *column)
{
  // The first page whose range covers c decides, even if its glyph has no width; later pages are
  // not tried.
  for (uint32_t guard = 0; chain && guard < GUI_MAX_PAGES; chain = chain->next, guard++)
    if (c >= chain->first && c <= chain->last) {
      int w = glyph_width(*chain, c, column);
      if (advance)
        *advance = w;
      return w ? chain : nullptr;
    }
  if (advance)
    *advance = 0;
  return nullptr;
}

// Stops at the terminator or after count characters; characters without a glyph add nothing.
int gobj_text_width(const gui_page_t *chain, const uint16_t *text, int count)
{
  int sum = 0;
  for (int i = 0; text && i < count && text[i]; i++) {
    int w = 0;
    (void)gobj_glyph(chain, text[i], &w, nullptr);
    sum += w;
  }
  return sum;
}

// Returns where the next line starts, or null when the text ends first. With a width of 8 per
// glyph and max_width 30, "ab cd" reaches 32 at the c and breaks after the blank, so the result
// points at the c.
const uint16_t *gobj_find_line_end(const gui_page_t *chain, const uint16_t *line_start, const uint16_t *pos,
                                   int max_width, int step)
{
  if (!pos || !*pos)
    return nullptr;
  int sum = 0;
  const uint16_t *brk = nullptr;
  for (const uint16_t *p = pos;; p += step) {
    uint16_t c = *p;
    if (!c)
      return nullptr;
    // A carriage return and the line feed after it count as one break.
    if (c == '\r')
      return p[1] == '\n' ? p + 2 : p + 1;
    if (c == '\n')
      return p[1] ? p + 1 : nullptr;
    // Walking backwards must not go past the start of the line.
    if (step < 0 && p == line_start)
      return line_start;
    int w = 0;
    (void)gobj_glyph(chain, c, &w, nullptr);
    sum += w;
    if (sum >= max_width) {
      if (brk)
        return brk + step;
      // When even the first character is too wide the result still moves on by one, so a caller
      // that loops over lines makes progress.
      return p == pos ? pos + 1 : p;
    }
    // Noted only after the width test, so a blank that itself reaches the limit is not used as the
    // break.
    if (c == ' ' || c == ',' || c == '-')
      brk = p;
  }
}

// ---- Strings -------------------------------------------------------------------------------

int gobj_load_strings_rom(void) { return load_strings(GUI_SRC_ROMFS, "gobj_load_strings_rom"); }
int gobj_load_strings_pack(void) { return load_strings(GUI_SRC_FOLDER, "gobj_load_strings_pack"); }
int gobj_load_one_strtable_rom(int lang)
{
  return load_table(lang, GUI_SRC_ROMFS, "gobj_load_one_strtable_rom");
}
int gobj_load_one_strtable_pack(int lang)
{
  return load_table(lang, GUI_SRC_FOLDER, "gobj_load_one_strtable_pack");
}

int gobj_set_language(int lang)
{
  if (lang < 0 || uint32_t(lang) >= strs.langs) {
    printk("gui: no language %d", lang);
    return -1;
  }
  // The language is switched before its table is read; if that fails, gobj_get_string returns null
  // until a load succeeds.
  cur_lang = lang;
  return load_table(lang, strs.src,
                    strs.src == GUI_SRC_ROMFS ? "gobj_load_one_strtable_rom" : "gobj_load_one_strtable_pack");
}

int gobj_get_language(void) { return cur_lang; }

const uint16_t *gobj_get_string(int index)
{
  // The pointer returned leads into the loaded table and ends with the next gobj_load_strings call
  // or reset.
  if (index < 0 || uint32_t(index) >= strs.per || uint32_t(cur_lang) >= strs.langs || !strs.area[cur_lang])
    return nullptr;
  return strs.str[cur_lang][index];
}

// The text is cut to the stored string's length, so that a longer run-time
// text never writes past it.
int gobj_set_string(int lang, int index, const uint16_t *text)
{
  if (!text || lang < 0 || uint32_t(lang) >= strs.langs || index < 0 || uint32_t(index) >= strs.per)
    return -1;
  // The table has to be loaded first, since it supplies both the destination and its capacity.
  if (load_table(lang, strs.src, "gobj_set_string") != 0)
    return -1;
  uint16_t *dst = strs.str[lang][index];
  // cap remains the length found at load time, so after a short text a longer one still fits. With
  // cap 5, a text of 8 characters keeps its first 5.
  uint32_t cap = strs.cap[lang][index], n = 0;
  for (; n < cap && text[n]; n++)
    dst[n] = text[n];
  dst[n] = 0;
  return 0;
}

// ---- Bitmaps -------------------------------------------------------------------------------

int gobj_load_bitmaps_rom(void) { return load_bitmaps(GUI_SRC_ROMFS, "gobj_load_bitmaps_rom"); }
int gobj_load_bitmaps_pack(void) { return load_bitmaps(GUI_SRC_FOLDER, "gobj_load_bitmaps_pack"); }

int gobj_select_bitmap_set(int chan, int set)
{
  // The set is not compared with the loaded file. Loading a bitmap file puts both channels back to
  // set 0, so the choice has to follow the load.
  if (chan < 0 || chan > 1 || set < 0 || set >= GUI_MAX_BMP_SETS)
    return -1;
  chan_set[chan] = set;
  return 0;
}

namespace {

// One list of bitmap pointers per layout, each closed by a null pointer. The tables are referenced
// and not copied, so they must outlive their use here.
const gui_bmp_t *const *const *mem_tables;
int mem_count;
// A value of -1 means that no layout has been chosen for the channel.
int mem_layout[2] = {-1, -1};

bool mem_bmp_ok(const gui_bmp_t *b)
{
  // The length of the coded data comes from the bitmap's own header, as there is no file size to
  // compare it with.
  const uint8_t *coded = reinterpret_cast<const uint8_t *>(b) + GUI_BMP_HDR_SIZE;
  return b->width && b->height && gui_rle_check(coded, b->coded, b->width, b->height) == 0;
}

}  // namespace

int gobj_set_bitmap_source(const gui_bmp_t *const *const *tables, int count)
{
  if (count < 0 || (count && !tables))
    return -1;
  // All bitmaps are checked before the tables are taken over, so a refusal keeps the previous
  // source. A layout may have a null list, and a count of 0 removes the source.
  for (int l = 0; l < count; l++)
    for (int i = 0; tables[l] && tables[l][i]; i++)
      if (!mem_bmp_ok(tables[l][i])) {
        printk("gobj_set_bitmap_source: bitmap %d of layout %d is not a whole coded picture", i, l);
        return -1;
      }
  mem_tables = count ? tables : nullptr;
  mem_count = count;
  return 0;
}

int gobj_select_memory_bitmaps(int chan, int layout)
{
  if (chan < 0 || chan > 1)
    return -1;
  // Stored without a range test, so a layout can be chosen before its tables are set;
  // gobj_memory_bmp does the test at each lookup.
  mem_layout[chan] = layout;
  return 0;
}

const gui_bmp_t *gobj_memory_bmp(int chan, int index)
{
  if (chan < 0 || chan > 1 || index < 0 || !mem_tables || mem_layout[chan] < 0 ||
      mem_layout[chan] >= mem_count)
    return nullptr;
  const gui_bmp_t *const *t = mem_tables[mem_layout[chan]];
  // The list's length is known only from its closing null, so it is walked up to index rather than
  // indexed directly.
  for (int i = 0; t && t[i]; i++)
    if (i == index)
      return t[i];
  return nullptr;
}

const gui_bmp_t *gobj_load_one_bmp_rom(int chan, int index)
{
  return load_bmp(chan, index, GUI_SRC_ROMFS, "gobj_load_one_bmp_rom");
}
const gui_bmp_t *gobj_load_one_bmp_pack(int chan, int index)
{
  return load_bmp(chan, index, GUI_SRC_FOLDER, "gobj_load_one_bmp_pack");
}

// A release without a load is refused: the count stays 0 and nothing is
// freed twice.
int gobj_release_one_bmp(int chan, int index)
{
  // The entry is looked up in the channel's current set, so a bitmap has to be released before the
  // channel changes to another set.
  bmp_entry *e = entry(chan, index);
  if (!e || !e->count)
    return -1;
  if (--e->count == 0) {
    res_free(e->rec);
    // Clearing both fields makes the next load read the record from the file again.
    e->rec = nullptr;
    e->loaded = 0;
  }
  return 0;
}

int gobj_bmp_load_count(int chan, int index)
{
  bmp_entry *e = entry(chan, index);
  // -1 means there is no such entry, while 0 means an entry whose bitmap is not held.
  return e ? e->count : -1;
}
