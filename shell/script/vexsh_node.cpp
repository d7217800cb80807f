// Command tree nodes: made from the HEAP pool and listed for the running
// parse (so that a failed parse can give them all back), filled by the
// grammar's actions, freed by their owner with vexsh_free_tree.
#include <string.h>

#include "comsvc/mem/mem.h"
#include "shell/script/vexsh_parse.h"
#include "shell/script/vexsh_parse_internal.h"

namespace vexsh_parse_detail {
namespace {

// Makes, links and releases the nodes of command trees. While a parse runs, each new node is also
// entered in a list shared by the whole module, so nodes_begin must come first and either
// nodes_end or nodes_abort must close the parse. nodes_end leaves the nodes to whoever holds the
// tree, while nodes_abort releases them one by one. Nothing here takes a lock; the parser's entry
// points hold a mutex around a parse.
vexsh_node_t *node_list[VEXSH_PARSE_MAX_NODES];
int node_count;
bool listing;  // a parse is running
uint32_t made, freed;

}  // namespace

void nodes_begin()
{
  node_count = 0;
  listing = true;
}

bool nodes_full() { return listing && node_count >= VEXSH_PARSE_MAX_NODES; }

void nodes_abort()
{
  // Linked nodes have their own places in the list. If the links were left in place,
  // vexsh_free_tree would follow them and release those nodes a second time.
  for (int i = 0; i < node_count; i++) {
    vexsh_node_t *n = node_list[i];
    memset(n, 0, sizeof *n);  // cleared first: only this node is released
    (void)vexsh_free_tree(n);
  }
  node_count = 0;
  listing = false;
}

void nodes_end()
{
  // Forgets the nodes without releasing them: from here on the tree's holder must free it.
  node_count = 0;
  listing = false;
}

void word_text(const char *text, int len, const char **out, int *out_len)
{
  // Only a quote at the start counts: 'a b' with its quotes gives the 3 characters a b, and
  // without a closing quote the rest of the text is taken. The result points into text and is not
  // terminated.
  if (len > 0 && text[0] == '\'') {
    const char *q = static_cast<const char *>(memchr(text + 1, '\'', size_t(len - 1)));
    *out = text + 1;
    *out_len = q ? int(q - (text + 1)) : len - 1;
    return;
  }
  *out = text;
  *out_len = len;
}

}  // namespace vexsh_parse_detail

using namespace vexsh_parse_detail;

namespace {

// Stores at most 63 characters of a word, quotes removed.
void store(char *dst, const char *text, int len)
{
  const char *w;
  int n;
  word_text(text, len, &w, &n);
  if (n > VEXSH_WORD_SIZE - 1)
    n = VEXSH_WORD_SIZE - 1;
  if (n < 0)
    n = 0;
  memcpy(dst, w, size_t(n));
  dst[n] = 0;
}

int set_path(vexsh_node_t *n, char *field, const char *text, int len)
{
  // The first redirection of a kind stays; a second one is refused with -1.
  if (!n || field[0])
    return -1;
  store(field, text, len);
  return 0;
}

}  // namespace

extern "C" {

vexsh_node_t *vexsh_node_new(int type)
{
  if (nodes_full())
    return nullptr;
  VP blk = nullptr;
  if (pget_mpl(HEAP_MPL_ID, sizeof(vexsh_node_t), &blk) != E_OK || !blk)
    return nullptr;
  vexsh_node_t *n = static_cast<vexsh_node_t *>(blk);
  memset(n, 0, sizeof *n);
  n->type = type;
  // argv points into the node's own args, so a node must not be copied byte by byte. At most 15
  // words are stored, which leaves argv[15] an empty string, not a null pointer. Other node types
  // keep child pointers in args and get no argv.
  if (type == VEXSH_NODE_CMD)
    for (int i = 0; i < 16; i++)
      n->argv[i] = n->args[i];
  if (listing)
    node_list[node_count++] = n;
  made++;
  return n;
}

int vexsh_node_add_word(vexsh_node_t *n, const char *text, int len)
{
  if (!n || n->type != VEXSH_NODE_CMD)
    return -1;
  if (n->argc >= VEXSH_MAX_WORDS)
    return 0;  // the 16th and later words are ignored
  store(n->args[n->argc], text, len);
  n->argc++;
  return 0;
}

int vexsh_node_add_arg(vexsh_node_t *n, const char *text, int len)
{
  return vexsh_node_add_word(n, text, len);
}

int vexsh_node_set_in(vexsh_node_t *n, const char *text, int len)
{
  return n ? set_path(n, n->in_path, text, len) : -1;
}

int vexsh_node_set_out(vexsh_node_t *n, const char *text, int len)
{
  return n ? set_path(n, n->out_path, text, len) : -1;
}

int vexsh_node_set_append(vexsh_node_t *n, const char *text, int len)
{
  return n ? set_path(n, n->append_path, text, len) : -1;
}

int vexsh_node_pipe_append(vexsh_node_t *first, vexsh_node_t *n)
{
  if (!first || !n)
    return -1;
  // Walks to the end of the chain, so stages keep the order in which they are added.
  while (first->pipe_next)
    first = first->pipe_next;
  first->pipe_next = n;
  return 0;
}

int vexsh_node_seq_append(vexsh_node_t *first, vexsh_node_t *n)
{
  if (!first || !n)
    return -1;
  while (first->seq_next)
    first = first->seq_next;
  first->seq_next = n;
  return 0;
}

vexsh_node_t *vexsh_node_part(const vexsh_node_t *n, int part)
{
  vexsh_node_t *p = nullptr;
  // The pointer lies as raw bytes in a char array, hence memcpy in place of a cast. A part that
  // was never set reads as null because new nodes are zero-filled.
  if (n && n->type != VEXSH_NODE_CMD && part >= 0 && part < 3)
    memcpy(&p, n->args[part], sizeof p);
  return p;
}

void vexsh_node_set_part(vexsh_node_t *n, int part, vexsh_node_t *child)
{
  if (n && n->type != VEXSH_NODE_CMD && part >= 0 && part < 3)
    memcpy(n->args[part], &child, sizeof child);
}

int vexsh_free_tree(vexsh_node_t *node)
{
  if (!node)
    return -1;
  // The list is followed in a loop, so a long script does not deepen the stack; subtrees, parts
  // and pipelines recurse.
  while (node) {
    // The type must be checked first: a command's args hold text, which must not be read as
    // pointers.
    if (node->type == VEXSH_NODE_CMD) {
      if (node->subtree)
        (void)vexsh_free_tree(node->subtree);
    } else {
      for (int i = 0; i < 3; i++)
        if (vexsh_node_t *p = vexsh_node_part(node, i))
          (void)vexsh_free_tree(p);
    }
    if (node->pipe_next)
      (void)vexsh_free_tree(node->pipe_next);
    // Read before the release, after which the node must not be touched.
    vexsh_node_t *next = node->seq_next;
    (void)rel_mpl(HEAP_MPL_ID, node);
    freed++;
    node = next;
  }
  return 0;
}

uint32_t vexsh_nodes_made(void) { return made; }
uint32_t vexsh_nodes_freed(void) { return freed; }

}  // extern "C"
