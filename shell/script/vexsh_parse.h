// Parsing a text of the shell's script language into a command tree, from a
// file, a ROMFS file or a text. One parse runs at a time.
#pragma once

#include "shell/script/vexsh_node.h"

#ifdef __cplusplus
extern "C" {
#endif

// Token codes of the scanner.
#define VEXSH_TOK_END 0
#define VEXSH_TOK_IF 258
#define VEXSH_TOK_THEN 259
#define VEXSH_TOK_ELSE 260
#define VEXSH_TOK_FI 261
#define VEXSH_TOK_WHILE 262
#define VEXSH_TOK_UNTIL 263
#define VEXSH_TOK_DO 264
#define VEXSH_TOK_DONE 265
#define VEXSH_TOK_APPEND 266
#define VEXSH_TOK_WORD 267

// Results of the last parse.
#define VEXSH_PARSE_OK 0
#define VEXSH_PARSE_SYNTAX 1
#define VEXSH_PARSE_STACK 2
#define VEXSH_PARSE_TOO_BIG 3

#define VEXSH_PARSE_MAX_NODES 1024  // nodes one parse may make
#define VEXSH_PARSE_MAX_DEPTH 200   // nesting of compound commands

// Resets the scanner and parser to their first-use state and creates the
// lock that serialises the parses (kernel running) .
void vexsh_parse_init(void);

vexsh_node_t *vexsh_parse_file(const char *path);
vexsh_node_t *vexsh_parse_romfs(const char *path);
vexsh_node_t *vexsh_parse_text(const char *text, int len);
// "ok" after a successful parse, else the error text.
const char *vexsh_parse_error(void);
// Result code of the last parse (VEXSH_PARSE_*).
int vexsh_parse_result(void);
// Lines counted by the last parse.
int vexsh_parse_lines(void);

#ifdef __cplusplus
}
#endif
