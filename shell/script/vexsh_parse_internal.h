// Shared state of the scanner, the parser and the node helpers.
#pragma once

#include <stdint.h>

#include "shell/script/vexsh_node.h"

namespace vexsh_parse_detail {

struct token {
  int code;
  const char *text;  // into the source buffer (or a fixed text)
  int len;
};

struct scanner {
  const char *src;
  int size;
  int pos;
  int line;  // line counter, from 1
  bool newline_pending;
};

void scan_start(scanner &s, const char *src, int size);
token scan_next(scanner &s);

// Records "line %d: %s '%s'" with the current line and token.
void record_error(int line, const char *msg, const char *text, int len);

// The node list of the running parse.
void nodes_begin();
bool nodes_full();
void nodes_abort();  // frees every node made by the running parse
void nodes_end();    // the parse succeeded: the nodes belong to the tree

// Quote removal: the stored form of a word or redirection target.
void word_text(const char *text, int len, const char **out, int *out_len);

}  // namespace vexsh_parse_detail
