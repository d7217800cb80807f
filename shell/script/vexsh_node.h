// The command tree of the shell's script language: one node per simple
// command, parenthesised list, if, while or until, linked into pipelines
// (pipe_next) and lists (seq_next).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VEXSH_NODE_CMD 0
#define VEXSH_NODE_IF 1
#define VEXSH_NODE_WHILE 2
#define VEXSH_NODE_UNTIL 3

#define VEXSH_MAX_WORDS 15  // words kept per command
#define VEXSH_WORD_SIZE 64  // 63 characters and the terminator

// Parts of an if, while or until node, kept in the first words of args.
#define VEXSH_PART_COND 0
#define VEXSH_PART_BODY 1  // then-part or loop body
#define VEXSH_PART_ELSE 2

typedef struct vexsh_node {
  int32_t type;
  char args[16][VEXSH_WORD_SIZE];
  int32_t argc;
  char *argv[16];
  int32_t background;
  char in_path[VEXSH_WORD_SIZE];
  char out_path[VEXSH_WORD_SIZE];
  char append_path[VEXSH_WORD_SIZE];
  struct vexsh_node *subtree;
  struct vexsh_node *pipe_next;
  struct vexsh_node *seq_next;
} vexsh_node_t;
static_assert(sizeof(void *) != 4 || sizeof(vexsh_node_t) == 1304, "a tree node is 1304 bytes");

// A new zero-filled node from the HEAP pool (argv set for a command), or
// NULL when there is no memory or the parse's node list is full.
vexsh_node_t *vexsh_node_new(int type);
int vexsh_node_add_arg(vexsh_node_t *n, const char *text, int len);
int vexsh_node_add_word(vexsh_node_t *n, const char *text, int len);
int vexsh_node_set_in(vexsh_node_t *n, const char *text, int len);
int vexsh_node_set_out(vexsh_node_t *n, const char *text, int len);
int vexsh_node_set_append(vexsh_node_t *n, const char *text, int len);
int vexsh_node_pipe_append(vexsh_node_t *first, vexsh_node_t *n);
int vexsh_node_seq_append(vexsh_node_t *first, vexsh_node_t *n);
vexsh_node_t *vexsh_node_part(const vexsh_node_t *n, int part);
void vexsh_node_set_part(vexsh_node_t *n, int part, vexsh_node_t *child);

// Frees a tree: subtree, pipeline, parts, the rest of the list and the
// node. -1 for NULL, else 0.
int vexsh_free_tree(vexsh_node_t *node);

// Counters of nodes made and freed since start-up.
uint32_t vexsh_nodes_made(void);
uint32_t vexsh_nodes_freed(void);

#ifdef __cplusplus
}
#endif
