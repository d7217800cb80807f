// Parser of the script language. The grammar:
//
//   script       : newline* command_list terminator
//   command_list : pipeline "&"? (terminator pipeline "&"?)*
//   pipeline     : command ("|" command)*
//   command      : WORD+ redirection*
//                | "(" command_list ")" redirection*
//                | IF script THEN script (ELSE script)? FI
//                | WHILE script DO script DONE | UNTIL script DO script DONE
//   redirection  : "<" WORD | ">" WORD | ">>" WORD
//   terminator   : ";" | newline+
//
// parsed by recursive descent; the first syntax error ends the parse. A text
// must end with a terminator. The grammar's actions build the command tree;
// "current" is the node most recently made, which redirections and "&" mark.
#include <stdio.h>
#include <string.h>

#include "comsvc/irq/cpu_lock.h"
#include "comsvc/mem/mem.h"
#include "fio/ff/ff.h"
#include "fio/romfs/romfs.h"
#include "shell/script/vexsh_parse.h"
#include "shell/script/vexsh_parse_internal.h"

namespace vexsh_parse_detail {
namespace {

constexpr int STATUS_SIZE = 256;

char status_text[STATUS_SIZE] = "ok";
int last_result;
int last_lines;
char *source;  // HEAP buffer of the loaded text
ID parse_mtx;

struct parser {
  scanner sc;
  token la;  // lookahead
  vexsh_node_t *current;
  int depth;
  int result;  // VEXSH_PARSE_*
};

void fail(parser &p, int result, const char *msg)
{
  if (p.result != VEXSH_PARSE_OK)
    return;
  p.result = result;
  record_error(p.sc.line, msg, p.la.text, p.la.len);
}

// A word longer than a command word holds fails the parse: nothing may act on
// a cut name (a cut path can name another, existing file).
void advance(parser &p)
{
  p.la = scan_next(p.sc);
  if (p.la.code != VEXSH_TOK_WORD || p.result != VEXSH_PARSE_OK)
    return;
  const char *w;
  int n;
  word_text(p.la.text, p.la.len, &w, &n);
  if (n > VEXSH_WORD_SIZE - 1) {
    char msg[64];
    snprintf(msg, sizeof msg, "word too long (%d characters, at most %d)", n, VEXSH_WORD_SIZE - 1);
    p.result = VEXSH_PARSE_SYNTAX;
    // The word itself would not fit the error text: show its start.
    record_error(p.sc.line, msg, w, n > 40 ? 40 : n);
  }
}

bool ok(const parser &p) { return p.result == VEXSH_PARSE_OK; }

bool starts_pipeline(int code)
{
  return code == VEXSH_TOK_WORD || code == '(' || code == VEXSH_TOK_IF || code == VEXSH_TOK_WHILE ||
         code == VEXSH_TOK_UNTIL;
}

vexsh_node_t *new_node(parser &p, int type)
{
  if (nodes_full()) {
    fail(p, VEXSH_PARSE_TOO_BIG, "script too large (more than 1024 commands)");
    return nullptr;
  }
  return vexsh_node_new(type);  // NULL without memory: the command is lost
}

vexsh_node_t *command_list(parser &p);
vexsh_node_t *script(parser &p);

void redirections(parser &p)
{
  while (ok(p)) {
    int code = p.la.code;
    if (code != '<' && code != '>' && code != VEXSH_TOK_APPEND)
      return;
    advance(p);
    if (p.la.code != VEXSH_TOK_WORD)
      return fail(p, VEXSH_PARSE_SYNTAX, "syntax error");
    if (code == '<')
      (void)vexsh_node_set_in(p.current, p.la.text, p.la.len);
    else if (code == '>')
      (void)vexsh_node_set_out(p.current, p.la.text, p.la.len);
    else
      (void)vexsh_node_set_append(p.current, p.la.text, p.la.len);
    advance(p);
  }
}

void expect(parser &p, int code)
{
  if (ok(p) && p.la.code != code)
    fail(p, VEXSH_PARSE_SYNTAX, "syntax error");
  if (ok(p))
    advance(p);
}

vexsh_node_t *compound(parser &p, int kw)
{
  int type = kw == VEXSH_TOK_IF ? VEXSH_NODE_IF : kw == VEXSH_TOK_WHILE ? VEXSH_NODE_WHILE : VEXSH_NODE_UNTIL;
  advance(p);
  vexsh_node_t *cond = script(p);
  vexsh_node_t *body = nullptr, *alt = nullptr;
  expect(p, type == VEXSH_NODE_IF ? VEXSH_TOK_THEN : VEXSH_TOK_DO);
  if (ok(p))
    body = script(p);
  if (ok(p) && type == VEXSH_NODE_IF && p.la.code == VEXSH_TOK_ELSE) {
    advance(p);
    alt = script(p);
  }
  expect(p, type == VEXSH_NODE_IF ? VEXSH_TOK_FI : VEXSH_TOK_DONE);
  if (!ok(p))
    return nullptr;
  vexsh_node_t *n = new_node(p, type);
  vexsh_node_set_part(n, VEXSH_PART_COND, cond);
  vexsh_node_set_part(n, VEXSH_PART_BODY, body);
  vexsh_node_set_part(n, VEXSH_PART_ELSE, alt);
  p.current = n;
  return n;
}

vexsh_node_t *command(parser &p)
{
  if (!ok(p))
    return nullptr;
  switch (p.la.code) {
  case VEXSH_TOK_WORD: {
    vexsh_node_t *n = new_node(p, VEXSH_NODE_CMD);
    while (ok(p) && p.la.code == VEXSH_TOK_WORD) {
      (void)vexsh_node_add_word(n, p.la.text, p.la.len);
      p.current = n;
      advance(p);
    }
    redirections(p);
    return n;
  }
  case '(': {
    if (++p.depth > VEXSH_PARSE_MAX_DEPTH) {
      fail(p, VEXSH_PARSE_STACK, "parser stack overflow");
      return nullptr;
    }
    advance(p);
    vexsh_node_t *list = command_list(p);
    expect(p, ')');
    p.depth--;
    if (!ok(p))
      return nullptr;
    vexsh_node_t *n = new_node(p, VEXSH_NODE_CMD);
    if (n)
      n->subtree = list;
    p.current = n;
    redirections(p);
    return n;
  }
  case VEXSH_TOK_IF:
  case VEXSH_TOK_WHILE:
  case VEXSH_TOK_UNTIL: {
    if (++p.depth > VEXSH_PARSE_MAX_DEPTH) {
      fail(p, VEXSH_PARSE_STACK, "parser stack overflow");
      return nullptr;
    }
    vexsh_node_t *n = compound(p, p.la.code);
    p.depth--;
    return n;
  }
  default: fail(p, VEXSH_PARSE_SYNTAX, "syntax error"); return nullptr;
  }
}

vexsh_node_t *pipeline(parser &p)
{
  vexsh_node_t *first = command(p);
  while (ok(p) && p.la.code == '|') {
    advance(p);
    vexsh_node_t *n = command(p);
    if (!first)
      first = n;
    else
      (void)vexsh_node_pipe_append(first, n);
  }
  return first;
}

void background(parser &p)
{
  if (ok(p) && p.la.code == '&') {
    if (p.current)
      p.current->background = 1;
    advance(p);
  }
}

// ";" or one or more newlines; false (and an error) when there is none.
bool terminator(parser &p)
{
  if (!ok(p))
    return false;
  if (p.la.code == ';') {
    advance(p);
    return true;
  }
  if (p.la.code != '\n') {
    fail(p, VEXSH_PARSE_SYNTAX, "syntax error");
    return false;
  }
  while (p.la.code == '\n')
    advance(p);
  return true;
}

void append(vexsh_node_t *&list, vexsh_node_t *n)
{
  if (!list)
    list = n;
  else
    (void)vexsh_node_seq_append(list, n);
}

// pipeline & (terminator pipeline &)*; stops in front of the terminator
// that no pipeline follows, which is left to the caller.
vexsh_node_t *command_list_until(parser &p, bool script_end)
{
  vexsh_node_t *list = pipeline(p);
  background(p);
  while (ok(p)) {
    if (!script_end) {
      // Inside a parenthesised list a terminator must be followed by a
      // pipeline.
      if (p.la.code != ';' && p.la.code != '\n')
        break;
      if (!terminator(p))
        break;
    } else {
      if (!terminator(p))
        break;
      if (!starts_pipeline(p.la.code))
        return list;
    }
    vexsh_node_t *n = pipeline(p);
    background(p);
    append(list, n);
  }
  return list;
}

vexsh_node_t *command_list(parser &p) { return command_list_until(p, false); }

vexsh_node_t *script(parser &p)
{
  while (ok(p) && p.la.code == '\n')
    advance(p);
  return command_list_until(p, true);
}

vexsh_node_t *run_parse(const char *text, int len)
{
  parser p{};
  scan_start(p.sc, text, len);
  snprintf(status_text, sizeof status_text, "ok");
  nodes_begin();
  advance(p);
  vexsh_node_t *root = script(p);
  if (ok(p) && p.la.code != VEXSH_TOK_END)
    fail(p, VEXSH_PARSE_SYNTAX, "syntax error");
  last_result = p.result;
  last_lines = p.sc.line;
  if (!ok(p)) {
    nodes_abort();
    return nullptr;
  }
  nodes_end();
  snprintf(status_text, sizeof status_text, "ok");
  return root;
}

// Replaces the source buffer with a HEAP block of size bytes.
char *new_source(int size)
{
  if (source)
    (void)rel_mpl(HEAP_MPL_ID, source);
  source = nullptr;
  VP blk = nullptr;
  if (pget_mpl(HEAP_MPL_ID, UINT(size > 0 ? size : 1), &blk) != E_OK)
    return nullptr;
  source = static_cast<char *>(blk);
  return source;
}

// The end of a file ends its last line (buf has room for one more byte).
int end_last_line(char *buf, int size)
{
  if (size > 0 && buf[size - 1] != '\n')
    buf[size++] = '\n';
  return size;
}

int load_file(const char *path)
{
  ff_stat_t st;
  if (ff_fstat(path, &st) != 0 || st.size_hi != 0 || st.size_lo > 0x7fffffffu)
    return -1;
  int size = int(st.size_lo);
  char *buf = new_source(size + 1);
  if (!buf)
    return -1;
  ff_file_t *f = ff_fopen(path, "r");
  if (!f)
    return -1;
  int got = 0;
  while (got < size) {
    uint32_t n = ff_fread(buf + got, 1, uint32_t(size - got), f);
    if (n == 0)
      break;
    got += int(n);
  }
  (void)ff_fclose(f);
  return got == size ? end_last_line(buf, size) : -1;
}

int load_romfs(const char *path)
{
  if (!romfs_file_exists(path))
    return -1;
  int size = romfs_get_file_size(path);
  if (size < 0)
    return -1;
  char *buf = new_source(size + 1);
  if (!buf || romfs_read_file(path, buf, 0, uint32_t(size)) != size)
    return -1;
  return end_last_line(buf, size);
}

}  // namespace

void record_error(int line, const char *msg, const char *text, int len)
{
  snprintf(status_text, sizeof status_text, "line %d: %s '%.*s'", line, msg, len, text);
}

}  // namespace vexsh_parse_detail

using namespace vexsh_parse_detail;

extern "C" {

void vexsh_parse_init(void)
{
  snprintf(status_text, sizeof status_text, "ok");
  last_result = VEXSH_PARSE_OK;
  last_lines = 0;
  source = nullptr;
  parse_mtx = 0;
  if (!sns_ctx()) {
    T_CMTX c = {TA_TPRI, 0};
    ER_ID id = acre_mtx(&c);
    if (id > 0)
      parse_mtx = id;
  }
}

vexsh_node_t *vexsh_parse_file(const char *path)
{
  mtx_guard g(parse_mtx);
  int size = load_file(path);
  if (size < 0) {
    snprintf(status_text, sizeof status_text, "cannot load file '%s'!", path);
    last_result = VEXSH_PARSE_SYNTAX;
    return nullptr;
  }
  return run_parse(source, size);
}

vexsh_node_t *vexsh_parse_romfs(const char *path)
{
  mtx_guard g(parse_mtx);
  int size = load_romfs(path);
  if (size < 0) {
    snprintf(status_text, sizeof status_text, "cannot load file '%s'!", path);
    last_result = VEXSH_PARSE_SYNTAX;
    return nullptr;
  }
  return run_parse(source, size);
}

vexsh_node_t *vexsh_parse_text(const char *text, int len)
{
  mtx_guard g(parse_mtx);
  char *buf = (text && len >= 0) ? new_source(len) : nullptr;
  if (!buf) {
    snprintf(status_text, sizeof status_text, "cannot load text!");
    last_result = VEXSH_PARSE_SYNTAX;
    return nullptr;
  }
  memcpy(buf, text, size_t(len));
  return run_parse(buf, len);
}

const char *vexsh_parse_error(void) { return status_text; }

int vexsh_parse_result(void) { return last_result; }

int vexsh_parse_lines(void) { return last_lines; }

}  // extern "C"
