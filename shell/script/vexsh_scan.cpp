// Scanner of the script language: keywords, ">>", words, single-quoted
// words, comments and newlines; every other character is a token of its own.
// Longest match wins, and among equal lengths the keyword.
#include <string.h>

#include "shell/script/vexsh_parse.h"
#include "shell/script/vexsh_parse_internal.h"

namespace vexsh_parse_detail {
namespace {

struct keyword {
  const char *text;
  int code;
};

constexpr keyword KEYWORDS[] = {
    {"if", VEXSH_TOK_IF}, {"then", VEXSH_TOK_THEN},   {"else", VEXSH_TOK_ELSE},
    {"fi", VEXSH_TOK_FI}, {"while", VEXSH_TOK_WHILE}, {"until", VEXSH_TOK_UNTIL},
    {"do", VEXSH_TOK_DO}, {"done", VEXSH_TOK_DONE},
};

bool word_first(unsigned char c)
{
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c != 0 && strchr("!$%*+,-./:=?@\\_~", c) != nullptr);
}

bool word_rest(unsigned char c) { return word_first(c) || c == '#'; }

// A quoted string from s.pos (at a quote): its length with both quotes, or
// -1 when a newline or the end comes first.
int quoted_len(const scanner &s, int at)
{
  for (int i = at + 1; i < s.size; i++) {
    if (s.src[i] == '\'')
      return i - at + 1;
    if (s.src[i] == '\n')
      return -1;
  }
  return -1;
}

}  // namespace

void scan_start(scanner &s, const char *src, int size)
{
  s.src = src;
  s.size = size;
  s.pos = 0;
  s.line = 1;
  s.newline_pending = false;
}

token scan_next(scanner &s)
{
  // A newline counts once the token after it is asked for, so that an error
  // at a newline names the line it ends.
  if (s.newline_pending) {
    s.newline_pending = false;
    s.line++;
  }
  for (;;) {
    if (s.pos >= s.size)
      return {VEXSH_TOK_END, "", 0};
    int at = s.pos;
    unsigned char c = static_cast<unsigned char>(s.src[at]);
    if (c == ' ' || c == '\t') {
      while (s.pos < s.size && (s.src[s.pos] == ' ' || s.src[s.pos] == '\t'))
        s.pos++;
      continue;
    }
    if (c == '#') {
      while (s.pos < s.size && s.src[s.pos] != '\n')
        s.pos++;
      continue;
    }
    if (c == '\n') {
      s.pos++;
      s.newline_pending = true;
      return {'\n', s.src + at, 1};
    }
    if (c == '\'') {
      int n = quoted_len(s, at);
      if (n < 0) {
        // Unterminated: dropped up to the newline, the message recorded.
        int end = at;
        while (end < s.size && s.src[end] != '\n')
          end++;
        record_error(s.line, "unterminated string", s.src + at, end - at);
        s.pos = end;
        continue;
      }
      s.pos = at + n;
      // A quoted word directly followed by a quote takes the next one in.
      while (s.pos < s.size && s.src[s.pos] == '\'') {
        int m = quoted_len(s, s.pos);
        if (m < 0)
          break;
        s.pos += m;
      }
      return {VEXSH_TOK_WORD, s.src + at, s.pos - at};
    }
    if (word_first(c)) {
      while (s.pos < s.size && word_rest(static_cast<unsigned char>(s.src[s.pos])))
        s.pos++;
      int len = s.pos - at;
      for (const keyword &k : KEYWORDS)
        if (int(strlen(k.text)) == len && memcmp(k.text, s.src + at, size_t(len)) == 0)
          return {k.code, s.src + at, len};
      return {VEXSH_TOK_WORD, s.src + at, len};
    }
    if (c == '>' && at + 1 < s.size && s.src[at + 1] == '>') {
      s.pos += 2;
      return {VEXSH_TOK_APPEND, s.src + at, 2};
    }
    s.pos++;
    return {int(c), s.src + at, 1};
  }
}

}  // namespace vexsh_parse_detail
