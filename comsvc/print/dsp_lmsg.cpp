// Text of a DSP debug record: a header naming the source image, the thread
// and the sequence number, then the DSP's printf format applied to the
// record's five argument words.
//
// The format and every %s argument are addresses in the DSP's address space
// that the DSP wrote; they are read only when they fall inside DSP memory,
// and never past its end, so that a corrupt record cannot make the daemon
// read outside the DSP's memory.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "comsvc/mmu/memmap.h"
#include "comsvc/print/printk.h"

namespace {

constexpr uint32_t kDspToArm = 0x10000000u;  // DSP address + image base + this = ARM address

// Output of one record, bounded by the text limit of a line.
struct text_out {
  char *buf;
  uint32_t len;
  uint32_t cap;

  void put(const char *s, uint32_t n)
  {
    if (n > cap - len)
      n = cap - len;
    memcpy(buf + len, s, n);
    len += n;
    buf[len] = '\0';
  }
  void put(const char *s) { put(s, uint32_t(strlen(s))); }

  // snprintf straight into the rest of the buffer.
  template <typename... A>
  void print(const char *fmt, A... a)
  {
    uint32_t room = cap - len + 1;
    int n = snprintf(buf + len, room, fmt, a...);
    if (n > 0)
      len += uint32_t(n) < room ? uint32_t(n) : room - 1;
  }
};

// Bytes of DSP memory from an ARM address to the end of DSP memory; 0 for
// an address outside it. Nothing of a record's strings is read past that.
uint32_t dsp_room(uint32_t addr)
{
  if (addr < MEMMAP_DSP_START || addr > MEMMAP_DSP_END)
    return 0;
  return MEMMAP_DSP_END - addr + 1;
}

// The record's argument words, taken in order by the conversions; a
// conversion beyond the fifth word gets 0.
struct arg_words {
  const uint32_t *word;
  unsigned next = 0;

  uint32_t take() { return next < 5 ? word[next++] : (next++, 0u); }
  uint64_t take64()
  {
    uint64_t lo = take();
    uint64_t hi = take();
    return lo | hi << 32;
  }
};

// Longest width or precision passed on to snprintf.
constexpr int kFieldMax = PRINTK_LINE_TEXT_MAX;

// The format as it lies in DSP memory: read up to its terminator or its
// end, whichever comes first (it need not be terminated).
struct fmt_cursor {
  const char *p;
  const char *end;

  char peek(uint32_t k = 0) const { return k < uint32_t(end - p) ? p[k] : '\0'; }
  uint32_t left() const { return uint32_t(end - p); }
};

// A width or precision at the cursor: '*' takes the next argument word, else
// the digits are read (none: 0). Clamped to low..kFieldMax (a negative width
// left-justifies; a negative precision counts as none).
int field_size(fmt_cursor &c, arg_words &args, int low)
{
  int64_t v = 0;
  if (c.peek() == '*') {
    c.p++;
    v = int32_t(args.take());
  } else {
    while (isdigit(uint8_t(c.peek()))) {
      if (v <= kFieldMax)
        v = v * 10 + (c.peek() - '0');
      c.p++;
    }
  }
  if (v > kFieldMax)
    return kFieldMax;
  return v < low ? low : int(v);
}

enum length_mod { LEN_NONE, LEN_HH, LEN_H, LEN_LL, LEN_LONG_DOUBLE };

// Formats the DSP format [fmt, end) with the record's arguments into out.
// Follows printf's own reading of the format (flags, width, precision,
// length, conversion) so that each argument goes to the conversion that
// consumes it. Strings are read in place in DSP memory, so the formatting
// needs no buffer of its own beyond the output line.
void apply_format(text_out &out, const char *fmt, const char *end, const dsp_lmsg_t *rec, uint32_t base)
{
  arg_words args{rec->arg};
  fmt_cursor c{fmt, end};
  while (c.peek() != '\0' && out.len < out.cap) {
    if (c.peek() != '%') {
      uint32_t n = 0;
      while (n < c.left() && c.p[n] != '%' && c.p[n] != '\0')
        n++;
      out.put(c.p, n);
      c.p += n;
      continue;
    }
    const char *start = c.p++;
    if (c.peek() == '%') {
      out.put("%", 1);
      c.p++;
      continue;
    }
    // A conversion: flags, width, precision, length, conversion. Width
    // and precision, written or taken by '*', go to snprintf as '*'
    // arguments clamped to the line: a corrupt record must not ask for a
    // field of millions of characters, which snprintf would spend seconds
    // padding out with the CPU held.
    char conv_spec[32];
    uint32_t cl = 0;
    conv_spec[cl++] = '%';
    int star[2];
    int nstar = 0;
    int prec = -1;  // index in star of the precision
    while (c.peek() != '\0' && strchr("-+ #0", c.peek()) != nullptr && cl < 16)
      conv_spec[cl++] = *c.p++;
    if (c.peek() == '*' || isdigit(uint8_t(c.peek()))) {
      conv_spec[cl++] = '*';
      star[nstar++] = field_size(c, args, -kFieldMax);
    }
    if (c.peek() == '.') {
      c.p++;
      conv_spec[cl++] = '.';
      conv_spec[cl++] = '*';
      prec = nstar;
      star[nstar++] = field_size(c, args, -1);
    }
    length_mod len = LEN_NONE;
    if (c.peek() == 'h' && c.peek(1) == 'h') {
      len = LEN_HH;
      c.p += 2;
    } else if (c.peek() == 'l' && c.peek(1) == 'l') {
      len = LEN_LL;
      c.p += 2;
    } else if (c.peek() == 'h') {
      len = LEN_H;
      c.p++;
    } else if (c.peek() == 'L') {
      len = LEN_LONG_DOUBLE;
      c.p++;
    } else if (c.peek() == 'l' || c.peek() == 'z' || c.peek() == 't' || c.peek() == 'j') {
      c.p++;  // 32-bit on the DSP, as without a length
    }
    char conv = c.peek();
    if (conv == '\0' || isdigit(uint8_t(conv)) || strchr("-+ #0.*", conv) != nullptr) {
      out.put(start, uint32_t(c.end - start));  // malformed or cut-off conversion: shown as written
      break;
    }
    c.p++;

    auto fmt_int = [&](const char *mod, auto value) {
      memcpy(conv_spec + cl, mod, strlen(mod));
      uint32_t e = cl + uint32_t(strlen(mod));
      conv_spec[e++] = conv;
      conv_spec[e] = '\0';
      if (nstar == 2)
        out.print(conv_spec, star[0], star[1], value);
      else if (nstar == 1)
        out.print(conv_spec, star[0], value);
      else
        out.print(conv_spec, value);
    };

    switch (conv) {
    case 'd':
    case 'i':
      if (len == LEN_LL)
        fmt_int("ll", static_cast<long long>(args.take64()));
      else if (len == LEN_HH)
        fmt_int("", int(int8_t(args.take())));
      else if (len == LEN_H)
        fmt_int("", int(int16_t(args.take())));
      else
        fmt_int("", int32_t(args.take()));
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (len == LEN_LL)
        fmt_int("ll", static_cast<unsigned long long>(args.take64()));
      else if (len == LEN_HH)
        fmt_int("", unsigned(uint8_t(args.take())));
      else if (len == LEN_H)
        fmt_int("", unsigned(uint16_t(args.take())));
      else
        fmt_int("", unsigned(args.take()));
      break;
    case 'c': fmt_int("", int(uint8_t(args.take()))); break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
      uint64_t bits = args.take64();
      double d;
      memcpy(&d, &bits, sizeof(d));
      fmt_int("", d);
      break;
    }
    case 'p': out.print("0x%x", unsigned(args.take())); break;
    case 's': {
      // The string is read in place, never past the end of DSP memory: a
      // precision no larger than what is left there bounds the read.
      uint32_t a = args.take();
      uint32_t addr = base + a + kDspToArm;
      uint32_t room = a != 0 && base != 0 ? dsp_room(addr) : 0;
      const char *str = reinterpret_cast<const char *>(uintptr_t(addr));
      int bound = kFieldMax;
      if (a == 0) {
        str = "(null)";
      } else if (room == 0) {
        str = "(bad address)";
      } else if (room < uint32_t(kFieldMax)) {
        bound = int(room);
      }
      if (prec < 0) {
        conv_spec[cl++] = '.';
        conv_spec[cl++] = '*';
        prec = nstar++;
        star[prec] = bound;
      } else if (star[prec] < 0 || star[prec] > bound) {
        star[prec] = bound;
      }
      fmt_int("", str);
      break;
    }
    case 'n':
      (void)args.take();  // never written back
      break;
    default: out.put(start, uint32_t(c.p - start)); break;
    }
  }
}

}  // namespace

int printk_format_dsp_lmsg(char *buf, const dsp_lmsg_t *rec, uint32_t code, uint32_t memd, uint32_t mdxf)
{
  if (buf == nullptr)
    return 0;
  buf[0] = '\0';
  if (rec == nullptr || rec->fmt == 0)
    return 0;

  const char *name;
  uint32_t base;
  switch (rec->src) {
  case DSP_LMSG_SRC_CODE:
    name = "code";
    base = code;
    break;
  case DSP_LMSG_SRC_MDXF:
    name = "mdxf";
    base = mdxf;
    break;
  default:
    name = "memd";
    base = memd;
    break;
  }

  text_out out{buf, 0, PRINTK_LINE_TEXT_MAX};
  char head[64];
  if (rec->thread != 0)
    snprintf(head, sizeof(head), "[%s:th%d:%d] ", name, int(rec->thread) - 1, int(rec->seq));
  else
    snprintf(head, sizeof(head), "[%s::%d] ", name, int(rec->seq));
  out.put(head);

  uint32_t fmt_addr = base + rec->fmt + kDspToArm;
  uint32_t room = dsp_room(fmt_addr);
  if (base == 0) {
    out.put("???");
  } else if (room == 0) {
    out.print("??? (format at 0x%08x outside DSP memory)", unsigned(fmt_addr));
  } else {
    // A format longer than a line is cut to one.
    const char *fmt = reinterpret_cast<const char *>(uintptr_t(fmt_addr));
    uint32_t n = room < PRINTK_LINE_SIZE - 1 ? room : PRINTK_LINE_SIZE - 1;
    apply_format(out, fmt, fmt + strnlen(fmt, n), rec, base);
  }
  return int(out.len);
}
