// Line editor of the session on a VT100 terminal (cursor keys, insertion in
// the middle of the line, backspace, Ctrl-C) and the history of the last
// lines, kept in "a:\.history" on the internal drive.
#include <stdio.h>
#include <string.h>

#include "comsvc/mem/mem.h"
#include "fio/nftl/nftl.h"
#include "shell/core/vexsh.h"

namespace {

// Reads one line at a time from a job's input, echoing edits as terminal escape sequences so that
// the screen follows the buffer. Bytes either edit the line at the cursor or collect into an
// escape sequence, which key_action carries out once it matches the table. Finished lines enter a
// ring of entries that the up and down keys walk through. The ring is filled from the history file
// on first need, and saving is refused until that load has succeeded.
constexpr char HISTORY_FILE[] = "a:\\.history";
constexpr int ESC_MAX = 10;

// Codes start at 1 because 0 means that no key has matched yet.
enum key {
  KEY_UP = 1,
  KEY_DOWN,
  KEY_RIGHT,
  KEY_LEFT,
  KEY_INSERT_MODE,
  KEY_HOME,
  KEY_DELETE,
  KEY_END_READ,
  KEY_END,
  KEY_PAGE_DOWN,
};

struct key_seq {
  const char *seq;
  int len;
  int code;
};

constexpr key_seq KEYS[] = {
    {"\e[A", 3, KEY_UP},         {"\e[B", 3, KEY_DOWN},         {"\e[C", 3, KEY_RIGHT},
    {"\e[D", 3, KEY_LEFT},       {"\e[1~", 4, KEY_INSERT_MODE}, {"\e[2~", 4, KEY_HOME},
    {"\e[3~", 4, KEY_DELETE},    {"\e[4~", 4, KEY_END_READ},    {"\e[5~", 4, KEY_END},
    {"\e[6~", 4, KEY_PAGE_DOWN},
};

int history_loaded;

int wrap(int i) { return (i + 1) % VEXSH_HISTORY_LINES; }

int wrap_back(int i) { return (i + VEXSH_HISTORY_LINES - 1) % VEXSH_HISTORY_LINES; }

// While a line is edited, 0 <= pos <= len <= size - 1 holds and the terminal's cursor stands at
// pos. Each change to pos or len needs the matching output, or screen and buffer drift apart.
struct editor {
  vexsh_job_t *job;
  char *buf;
  int size;
  int len;
  int pos;
  bool echo;
};

void out(editor &e, const char *s, int n)
{
  if (e.echo && n > 0) {
    (void)vexsh_write(e.job, s, n);
    (void)vexsh_flush(e.job);
  }
}

void outs(editor &e, const char *s) { out(e, s, int(strlen(s))); }

void load_once(vexsh_job_t *job)
{
  // A missing file counts as loaded, since vexsh_history_load returns 0 for it. After an error the
  // flag stays 0 and the next call tries again.
  if (!history_loaded && vexsh_history_load(job) >= 0)
    history_loaded = 1;
}

// Shows history entry h->cursor in place of the line.
void show_entry(editor &e, vexsh_history_t *h)
{
  // Each step moves left and deletes one character, so the cursor must already be at the end of
  // the line; key_action calls to_end for that.
  for (int i = 0; i < e.len; i++)
    outs(e, "\e[D\e[P");
  const char *s = h->entries[h->cursor];
  int n = 0;
  // Entries are stored with their newline, which must not get into the line being edited.
  while (n < e.size - 1 && s[n] && s[n] != '\n' && s[n] != '\r')
    n++;
  memcpy(e.buf, s, size_t(n));
  e.buf[n] = 0;
  out(e, e.buf, n);
  e.len = e.pos = n;
}

void to_end(editor &e)
{
  if (e.pos < e.len) {
    char s[16];
    snprintf(s, sizeof s, "\e[%dC", e.len - e.pos);
    outs(e, s);
    e.pos = e.len;
  }
}

// A key of the table: 0 to go on, or the read's result.
int key_action(editor &e, int code)
{
  vexsh_history_t *h = e.job->history;
  switch (code) {
  case KEY_UP:
  case KEY_DOWN:
    if (!h || !h->enabled)
      return 0;
    if (code == KEY_UP && !history_loaded) {
      load_once(e.job);
      // The tail is the empty slot after the newest entry, so the first step back shows the newest
      // line.
      h->cursor = h->tail;
    }
    to_end(e);
    if (code == KEY_UP && h->cursor != h->head) {
      h->cursor = wrap_back(h->cursor);
      show_entry(e, h);
    } else if (code == KEY_DOWN && h->cursor != h->tail) {
      // Stepping onto the tail shows its empty entry, which clears the line.
      h->cursor = wrap(h->cursor);
      show_entry(e, h);
    }
    return 0;
  case KEY_RIGHT:
    if (e.pos < e.len) {
      outs(e, "\e[C");
      e.pos++;
    }
    return 0;
  case KEY_LEFT:
    if (e.pos > 0) {
      outs(e, "\e[D");
      e.pos--;
    }
    return 0;
  case KEY_INSERT_MODE: outs(e, "\e[4h"); return 0;
  case KEY_HOME:
    if (e.pos > 0) {
      char s[16];
      snprintf(s, sizeof s, "\e[%dD", e.pos);
      outs(e, s);
      e.pos = 0;
    }
    return 0;
  case KEY_END: to_end(e); return 0;
  default: return -3;
  }
}

}  // namespace

extern "C" {

int vexsh_history_loaded(void) { return history_loaded; }

void vexsh_core_init(void) { history_loaded = 0; }

void vexsh_history_add(vexsh_history_t *h, const char *line)
{
  if (!h)
    return;
  snprintf(h->entries[h->tail], VEXSH_LINE_SIZE, "%s", line);
  // The slot at the tail is kept empty, so head == tail means an empty ring. When the tail catches
  // up with the head, the oldest entry is given up: a ring of N slots holds at most N - 1 lines.
  h->tail = wrap(h->tail);
  h->entries[h->tail][0] = 0;
  if (h->tail == h->head)
    h->head = wrap(h->head);
  h->cursor = h->tail;
}

// Returns the length with its newline, or 0 for an empty line or Ctrl-C. Negative results: -1 for
// bad arguments or a failed read, -2 for a byte of 0x80 or above, -3 for an unhandled key, -4 for
// a line that is too long.
int vexsh_readline(vexsh_job_t *job, char *buf, int size, int echo)
{
  if (!job || !buf || size < 2)
    return -1;
  editor e{job, buf, size, 0, 0, echo != 0};
  char esc[ESC_MAX];
  int esc_len = -1;       // not collecting
  bool overlong = false;  // characters were typed past the line's room
  for (;;) {
    char ch;
    if (vexsh_read(job, &ch, 1, 0) != 1)
      return -1;
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80)
      return -2;
    if (esc_len >= 0) {
      if (esc_len >= ESC_MAX)
        esc_len = 0;
      esc[esc_len++] = char(c);
      int code = 0;
      bool longer = false;
      // Compares what has been collected with the table after each byte. "\e[" and "\e[3" are only
      // the start of longer entries, so reading goes on; "\e[3~" matches; "\e[Z" can become
      // nothing in the table and ends the read.
      for (const key_seq &k : KEYS) {
        if (k.len == esc_len && memcmp(k.seq, esc, size_t(esc_len)) == 0)
          code = k.code;
        else if (k.len > esc_len && memcmp(k.seq, esc, size_t(esc_len)) == 0)
          longer = true;
      }
      if (code) {
        esc_len = -1;
        int r = key_action(e, code);
        if (r < 0)
          return r;
      } else if (!longer) {
        return -3;
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      outs(e, "\r\n");
      if (overlong) {
        // Refused whole: what was typed after this line stays unread.
        vexsh_printf(job, "line too long (at most %d characters)!\n", size - 1);
        buf[0] = 0;
        return -4;
      }
      break;
    }
    if (c == 8) {
      if (e.len > 0 && e.pos > 0) {
        outs(e, "\e[D\e[P");
        // Closes the gap in the buffer as the terminal does on screen: backspace at position 2 of
        // "abc" leaves "ac" with the cursor at 1.
        memmove(buf + e.pos - 1, buf + e.pos, size_t(e.len - e.pos));
        e.pos--;
        e.len--;
      }
      continue;
    }
    if (c == 3) {
      outs(e, "\r\n");
      // With the length at 0 the line is returned as empty and stays out of the history.
      e.len = 0;
      break;
    }
    if (c == 27) {
      esc[0] = char(c);
      esc_len = 1;
      continue;
    }
    if (c >= 0x20) {
      if (e.len >= size - 1) {
        // Backspace does not clear this flag, because a dropped character is missing from the
        // buffer even when there is room again.
        overlong = true;
        continue;
      }
      out(e, &ch, 1);
      // Opens a gap at the cursor: "b" typed at position 1 of "ac" gives "abc". On screen the rest
      // moves aside only if the terminal is in insert mode.
      memmove(buf + e.pos + 1, buf + e.pos, size_t(e.len - e.pos));
      buf[e.pos++] = ch;
      e.len++;
    }
  }
  if (e.len > 0)
    buf[e.len++] = '\n';
  buf[e.len] = 0;
  vexsh_history_t *h = job->history;
  if (h && h->enabled && e.len > 0) {
    // Loading comes before adding so that the older lines from the file precede this one in the
    // ring.
    load_once(job);
    vexsh_history_add(h, buf);
  }
  return e.len;
}

int vexsh_history_load(vexsh_job_t *job)
{
  nftl_part_t *stg = nftl_get_part(NFTL_PART_STG);
  if (!job || !job->history || !stg || !stg->initialised)
    return -1;
  ff_stat_t st;
  if (ff_fstat(HISTORY_FILE, &st) != 0)
    return 0;
  ff_file_t *f = ff_fopen(HISTORY_FILE, "r");
  if (!f)
    return -3;
  uint32_t size = st.size_lo;
  VP blk = nullptr;
  if (size > 0 && pget_mpl(HEAP_MPL_ID, size, &blk) != E_OK) {
    (void)ff_fclose(f);
    return -3;
  }
  char *data = static_cast<char *>(blk);
  uint32_t got = size > 0 ? ff_fread(data, 1, size, f) : 0;
  char line[VEXSH_LINE_SIZE];
  uint32_t at = 0;
  while (at < got) {
    const char *nl = static_cast<const char *>(memchr(data + at, '\n', got - at));
    if (!nl)
      break;  // a last line without its newline is dropped
    // The count includes the newline: for "ls\ncd", n is 3 and "ls\n" is added, while "cd" is
    // dropped.
    uint32_t n = uint32_t(nl - (data + at)) + 1;
    // A line that would leave no room for the terminator is skipped whole, not cut.
    if (n < VEXSH_LINE_SIZE) {
      memcpy(line, data + at, n);
      line[n] = 0;
      vexsh_history_add(job->history, line);
    }
    at += n;
  }
  if (blk)
    (void)rel_mpl(HEAP_MPL_ID, blk);
  return ff_fclose(f) == 0 ? 0 : -6;
}

int vexsh_history_save(vexsh_job_t *job)
{
  vexsh_history_t *h = job ? job->history : nullptr;
  // Until the file could be loaded nothing is written, so that the lines
  // already on the drive are not overwritten or duplicated.
  if (!h || !history_loaded)
    return -1;
  ff_file_t *f = ff_fopen(HISTORY_FILE, "w");
  if (!f)
    return -1;
  // Goes from oldest to newest, so that a later load rebuilds the same order. The entries bring
  // their own newlines.
  for (int i = h->head; i != h->tail; i = wrap(i)) {
    uint32_t n = uint32_t(strlen(h->entries[i]));
    if (ff_fwrite(h->entries[i], 1, n, f) != n)
      break;
  }
  (void)ff_fclose(f);
  return 0;
}

int vexsh_cmd_history(vexsh_job_t *job, int argc, char **argv)
{
  // The command runs as a job of its own, so the history it shows or switches is its parent's.
  vexsh_history_t *h = (job && job->parent) ? job->parent->history : nullptr;
  if (!h) {
    vexsh_printf(job, "no history\n");
    return 0;
  }
  if (argc == 1) {
    int k = 0;
    for (int i = h->head; i != h->tail; i = wrap(i))
      vexsh_printf(job, "%3d %s", k++, h->entries[i]);
  } else if (argc == 2) {
    if (strcmp(argv[1], "on") == 0)
      h->enabled = 1;
    else if (strcmp(argv[1], "off") == 0)
      h->enabled = 0;
  } else {
    vexsh_printf(job, "Usage:\t%s [on|off]\n", argv[0]);
  }
  return 0;
}

}  // extern "C"
